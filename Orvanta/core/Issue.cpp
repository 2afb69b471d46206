/*
 * Reads a task from JSON, writes it back and hashes it. Both fromJson() overloads end in read(),
 * which throws Json::DecodeError at the first bad field, except that status and priority fall back
 * to defaults. toJson() uses the same keys but leaves empty optionals out, so a null that was read
 * in comes back as an absent key. A new field needs its own line in read() and in toJson(), or it
 * is lost on the way.
 */
#include "core/Issue.h"

namespace {

using namespace Qt::StringLiterals;

// Equal doubles must hash alike, and +0 == -0.
double hashable(double d)
{
    // The test is true for -0.0 as well, so the literal +0.0 replaces it; other values, NaN
    // included, pass unchanged.
    return d == 0.0 ? 0.0 : d;
}

// Folds values one after another into a running seed, so the order of the add() calls shapes the
// result.
struct Hasher
{
    size_t seed;

    template<typename T>
    void add(const T &value)
    {
        seed = QtPrivate::QHashCombine{}(seed, value);
    }
    // For a double this overload wins over the template, which is what routes lat and lng through
    // hashable().
    void add(double value) { seed = QtPrivate::QHashCombine{}(seed, hashable(value)); }
    template<typename T>
    void add(const std::optional<T> &value)
    {
        // The presence flag goes in first, so an empty optional and one holding 0 or an empty text
        // feed different input.
        add(value.has_value());
        if (value)
            add(*value);
    }
};

} // namespace

// The template can stay in this file because it is private and only the two overloads below
// instantiate it.
template<typename V>
Issue Issue::read(const V &value)
{
    const auto o = Json::object(value);
    Issue issue;
    issue.id = Json::required<qint64>(o, "id"_L1);
    issue.title = Json::required<QString>(o, "title"_L1);
    issue.category = Json::required<QString>(o, "category"_L1);
    // Missing or null gives an empty text, whereas a number or a list here still fails the record.
    issue.description = Json::optional<QString>(o, "description"_L1, QString());
    issue.lat = Json::optional<double>(o, "lat"_L1);
    issue.lng = Json::optional<double>(o, "lng"_L1);
    issue.photoURL = Json::optional<QString>(o, "photo_url"_L1);
    issue.thumbURL = Json::optional<QString>(o, "thumb_url"_L1);
    issue.textURL = Json::optional<QString>(o, "text_url"_L1);
    issue.resolutionPhotoURL = Json::optional<QString>(o, "resolution_photo_url"_L1);
    issue.resolutionThumbURL = Json::optional<QString>(o, "resolution_thumb_url"_L1);
    issue.resolutionTextURL = Json::optional<QString>(o, "resolution_text_url"_L1);
    // Lenient: anything but a known wire value keeps the default.
    const auto status = o.value("status"_L1);
    // A missing, null or numeric status skips the lookup and leaves the member's initial value; a
    // text such as "closed" reaches value_or() and gives open too.
    if (status.isString())
        issue.status = issueStatusFromWire(status.toString()).value_or(IssueStatus::open);
    const auto priority = o.value("priority"_L1);
    if (priority.isString())
        issue.priority = priorityFromWire(priority.toString()).value_or(Priority::medium);
    issue.dueDate = Json::optional<QString>(o, "due_date"_L1);
    issue.createdAt = Json::optional<QString>(o, "created_at"_L1, QString());
    issue.createdBy = Json::optional<qint64>(o, "created_by"_L1);
    issue.createdByUsername = Json::optional<QString>(o, "created_by_username"_L1);
    issue.mapID = Json::optional<qint64>(o, "map_id"_L1);
    issue.assignedTo = Json::optional<qint64>(o, "assigned_to"_L1);
    issue.assignedToUsername = Json::optional<QString>(o, "assigned_to_username"_L1);
    return issue;
}

Issue Issue::fromJson(const QJsonValue &value)
{
    return read(value);
}

Issue Issue::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject Issue::toJson() const
{
    QJsonObject o;
    o.insert("id"_L1, id);
    o.insert("title"_L1, title);
    o.insert("category"_L1, category);
    o.insert("description"_L1, description);
    Json::put(o, "lat"_L1, lat);
    Json::put(o, "lng"_L1, lng);
    o.insert("status"_L1, wireValue(status));
    o.insert("priority"_L1, wireValue(priority));
    Json::put(o, "photo_url"_L1, photoURL);
    Json::put(o, "thumb_url"_L1, thumbURL);
    Json::put(o, "text_url"_L1, textURL);
    Json::put(o, "resolution_photo_url"_L1, resolutionPhotoURL);
    Json::put(o, "resolution_thumb_url"_L1, resolutionThumbURL);
    Json::put(o, "resolution_text_url"_L1, resolutionTextURL);
    Json::put(o, "due_date"_L1, dueDate);
    o.insert("created_at"_L1, createdAt);
    Json::put(o, "created_by"_L1, createdBy);
    Json::put(o, "created_by_username"_L1, createdByUsername);
    Json::put(o, "map_id"_L1, mapID);
    Json::put(o, "assigned_to"_L1, assignedTo);
    Json::put(o, "assigned_to_username"_L1, assignedToUsername);
    return o;
}

size_t qHash(const Issue &issue, size_t seed) noexcept
{
    Hasher h{seed};
    h.add(issue.id);
    h.add(issue.title);
    h.add(issue.category);
    h.add(issue.description);
    h.add(issue.lat);
    h.add(issue.lng);
    h.add(issue.photoURL);
    h.add(issue.thumbURL);
    h.add(issue.textURL);
    h.add(issue.resolutionPhotoURL);
    h.add(issue.resolutionThumbURL);
    h.add(issue.resolutionTextURL);
    // The status is hashed through its wire text, see qHash() in IssueStatus.h.
    h.add(issue.status);
    h.add(issue.priority);
    h.add(issue.dueDate);
    h.add(issue.createdAt);
    h.add(issue.createdBy);
    h.add(issue.createdByUsername);
    h.add(issue.mapID);
    h.add(issue.assignedTo);
    h.add(issue.assignedToUsername);
    return h.seed;
}
