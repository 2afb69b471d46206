// Every operation of the catalogue against the recording server: the exact request it sends, the
// record its reply decodes into, and the decoding error for replies that do not fit.
// (Raw strings here hold no backslash and no "//": moc misreads both inside a raw string.)

#include "core/IssueDraft.h"
#include "core/IssueFilter.h"
#include "core/NetworkAccess.h"
#include "core/OrvantaAPI.h"
#include "support/FakeTokenProvider.h"
#include "support/FormParts.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestData.h"

#include <QTest>

#include <functional>

namespace {

// The malformed-reply test compares this user-facing text in full, so a change of wording in the
// client must be repeated here.
const QString decodingText = QStringLiteral("La respuesta del servidor tiene un formato inesperado.");
// The fake token provider hands this out, and authorized operations must send it as "Bearer
// tok-123".
const QByteArray storedToken = "tok-123";

// How a call ended, and whether its result was the one the reply describes.
struct Outcome
{
    bool finished = false;
    // Stays empty when the call succeeded, so the success test requires it to be empty and the
    // malformed-reply test requires it to be set.
    std::optional<APIError> error;
    bool resultMatches = false;
};

// Runs the task to its end and reduces its typed result to a yes or no, so operations with
// different result types fit one table. The check runs only when a value exists; a failed call
// therefore leaves resultMatches false without dereferencing an empty optional.
template<typename T, typename Check>
Outcome outcomeOf(QCoro::Task<T> task, Check check)
{
    const TaskOutcome<T> o = runTask(std::move(task));
    return {o.finished, o.error, o.value && check(*o.value)};
}

// A task without a result has nothing to check: runTask reports its success as a plain bool in
// value, which becomes resultMatches directly.
Outcome outcomeOf(QCoro::Task<> task)
{
    const TaskOutcome<void> o = runTask(std::move(task));
    return {o.finished, o.error, o.value};
}

// A marker for the table, not a header value: it selects the form branch in everyOperation, where
// the boundary is read from the request itself. The json constant, by contrast, is compared with
// the header as it stands.
const QByteArray multipart = "multipart";
const QByteArray json = "application/json";

// One row of the catalogue: the call, the request it must produce and the replies to feed it. Rows
// are written as positional aggregates, so reordering or inserting a field shifts the meaning of
// each row in operations().
struct Operation
{
    // Labels the test rows, and is also used as a key: the malformed-reply data looks for "health"
    // by name, so renaming that row changes which cases are generated.
    QString name;
    // Makes the call with its fixed arguments, waits for it and judges the result. It can run more
    // than once, since the same row serves good and malformed replies.
    std::function<Outcome(OrvantaAPI &)> call;
    QByteArray method;
    QString path;
    // Compared as a list, so the order of the items counts as well as their values.
    QList<URLQueryItem> query;
    // When false, the request must carry no Authorization header, even though the client has a
    // token provider with a stored token.
    bool authorized = true;
    QByteArray contentType; // empty: no body and no Content-Type; "multipart": form with {B}
    QByteArray body;
    QByteArray reply;       // empty: an empty 200 reply (the operation ignores the body)
    QList<QByteArray> malformed; // replies that must fail with the decoding error
};

// Deliberately untidy input for the create form. The title must arrive trimmed as "Fuga en baño",
// the coordinate " 12,5 " as "12.5" and "300" as "300.0"; the upper-case extension of the photo
// must still give image/jpeg.
IssueDraft createDraft()
{
    IssueDraft draft;
    draft.title = QStringLiteral("  Fuga en baño\n");
    draft.category = QStringLiteral("Fontanería");
    draft.details = QStringLiteral("Gotea el grifo");
    draft.priority = Priority::high;
    draft.mapID = 7;
    draft.assignedTo = 5;
    draft.hasDueDate = true;
    draft.dueDate = QDate(2024, 6, 1);
    draft.x = QStringLiteral(" 12,5 ");
    draft.y = QStringLiteral("300");
    draft.photo = attachment(QStringLiteral("foto.JPG"), QByteArray("\xff\xd8\xff\xe0jpeg", 8));
    return draft;
}

// The form is built without a content type for the file and without a closing line; the expected
// request has image/png for the .png name and one closing part at the end.
MultipartForm updateForm()
{
    MultipartForm form;
    form.addField(QStringLiteral("status"), QStringLiteral("resolved"));
    form.addFile(QStringLiteral("resolution_photo"), QStringLiteral("hecho.png"), QByteArray("png-bytes"));
    return form;
}

// Sets each filter that the "issues" row expects in the query. The surrounding blanks and the
// newline in the text must be gone from q, which arrives as "baño roto".
IssueFilter listFilter()
{
    IssueFilter filter;
    filter.query = QStringLiteral("  baño roto\n");
    filter.status = IssueStatus::inProgress;
    filter.category = QStringLiteral("Fontanería");
    filter.order = IssueFilter::Order::dueDate;
    filter.scope = IssueFilter::Scope::createdByMe;
    filter.mapID = 7;
    filter.assignedTo = 5;
    filter.fromDate = QDate(2024, 5, 1);
    filter.toDate = QDate(2024, 5, 31);
    return filter;
}

// Gives a value to each setting that the "change every setting" row expects in the body.
SettingsPatch fullPatch()
{
    SettingsPatch patch;
    patch.maxUploadBytes = 8388608;
    patch.rateLimitEnabled = true;
    patch.rateLimitWindowMs = 60000;
    patch.rateLimitMax = 100;
    patch.adminEmail = QStringLiteral("admin@example.com");
    patch.publicURL = QStringLiteral("https://tareas.example.com");
    // An empty string is a value, unlike a field left unset: it is sent as "MAILPIT_URL":"", while
    // unset fields are left out of the body.
    patch.mailpitURL = QString();
    return patch;
}

// A rectangle from (250,125) to (750,375) as a closed ring: four corners, then the first one
// repeated. The API takes this text as a string, so it travels as escaped JSON inside JSON.
const QByteArray zoneGeometry =
    R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[250,125],[750,125],[750,375],[250,375],[250,125]]]}})";

// Builds the table anew on each call. The data functions store only an index and the tests look it
// up in a second list, so the order and content must be the same on each call. Replies and records
// come in pairs: the check in a row describes its fixture, and both must change together.
QList<Operation> operations()
{
    QList<Operation> ops;

    // Sign-in, account, health and contact.
    ops.append({"login", [](OrvantaAPI &api) {
                    // The quote in the password proves that the body is escaped as JSON: pa"ss is
                    // sent as pa\"ss. Of the malformed replies, one is an array instead of an
                    // object and the other has a user without a role.
                    return outcomeOf(api.login(QStringLiteral("ana"), QStringLiteral("pa\"ss")), [](const LoginResponse &r) {
                        return r.token == QLatin1StringView("tok-new") && r.user.id == 3 && r.user.role == QLatin1StringView("user");
                    });
                },
                "POST", "/v1/auth/login", {}, false, json, "{\"username\":\"ana\",\"password\":\"pa\\\"ss\"}",
                fixture("api/login.json"), {"[]", R"({"token":"t","user":{"id":3,"username":"ana"}})"}});
    // The reply field is empty because this call has no result to decode; the server then answers
    // 200 with no body. Such rows also get no empty-body failure case.
    ops.append({"register with e-mail", [](OrvantaAPI &api) {
                    return outcomeOf(api.registerUser(QStringLiteral("ana"), QStringLiteral("ana@example.com"), QStringLiteral("pw")));
                },
                "POST", "/v1/auth/register", {}, false, json,
                R"({"username":"ana","email":"ana@example.com","password":"pw"})", {}, {}});
    // An absent e-mail leaves the key out of the body instead of sending null or an empty string.
    ops.append({"register without e-mail", [](OrvantaAPI &api) {
                    return outcomeOf(api.registerUser(QStringLiteral("ana"), std::nullopt, QStringLiteral("pw")));
                },
                "POST", "/v1/auth/register", {}, false, json, R"({"username":"ana","password":"pw"})", {}, {}});
    ops.append({"forgot password", [](OrvantaAPI &api) {
                    return outcomeOf(api.forgotPassword(QStringLiteral("ana@example.com")));
                },
                "POST", "/v1/auth/forgot-password", {}, false, json, R"({"email":"ana@example.com"})", {}, {}});
    ops.append({"reset password", [](OrvantaAPI &api) {
                    return outcomeOf(api.resetPassword(QStringLiteral("abc123"), QStringLiteral("nueva")));
                },
                "POST", "/v1/auth/reset-password", {}, false, json, R"({"token":"abc123","password":"nueva"})", {}, {}});
    // A user object with just id, username and role is refused, so those three fields are not
    // enough for a session user.
    ops.append({"fetch me", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchMe(), [](const SessionUser &u) {
                        return u.id == 3 && u.role == QLatin1StringView("admin") && u.avatarURL == QStringLiteral("/media/avatars/3.png");
                    });
                },
                "GET", "/v1/auth/me", {}, true, {}, {}, fixture("api/me.json"),
                {"[]", R"({"id":3,"username":"ana","role":"admin"})"}});
    // Arguments left as nullopt do not appear in the body. The token in the reply is optional, but
    // one of the wrong type, such as the number 5, is a decoding error and is not treated as
    // absent.
    ops.append({"update me: e-mail only", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateMe(QStringLiteral("new@example.com"), std::nullopt, std::nullopt),
                                     [](const std::optional<QString> &token) { return token == QStringLiteral("tok-next"); });
                },
                "PATCH", "/v1/auth/me", {}, true, json, R"({"email":"new@example.com"})", fixture("api/update_me.json"),
                {"[]", R"({"token":5})", "not json"}});
    // An empty object is a valid reply here and gives no token. An empty body is something else:
    // the malformed-reply data adds that case, and it must fail.
    ops.append({"update me: all three, reply without token", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateMe(QStringLiteral("e@x.es"), QStringLiteral("old"), QStringLiteral("new")),
                                     [](const std::optional<QString> &token) { return !token; });
                },
                "PATCH", "/v1/auth/me", {}, true, json,
                R"({"email":"e@x.es","currentPassword":"old","newPassword":"new"})", "{}", {}});
    // With nothing to change the request still goes out, with "{}" as its body. A null token in
    // the reply counts the same as a missing one.
    ops.append({"update me: nothing, token null", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateMe(std::nullopt, std::nullopt, std::nullopt),
                                     [](const std::optional<QString> &token) { return !token; });
                },
                "PATCH", "/v1/auth/me", {}, true, json, "{}", R"({"token":null})", {}});
    // The part keeps the file name as given, "Foto.PNG", while its type image/png is found in
    // spite of the upper-case extension.
    ops.append({"upload avatar", [](OrvantaAPI &api) {
                    return outcomeOf(api.uploadAvatar(attachment(QStringLiteral("Foto.PNG"), "\x89PNG-bytes")),
                                     [](const AvatarResponse &r) { return r.avatarThumbURL == QStringLiteral("/media/avatars/3_thumb.png"); });
                },
                "POST", "/v1/auth/me/avatar", {}, true, multipart,
                filePart("avatar", "Foto.PNG", "image/png", "\x89PNG-bytes") + closingPart, fixture("api/avatar.json"), {"[]"}});
    ops.append({"delete avatar", [](OrvantaAPI &api) { return outcomeOf(api.deleteAvatar()); },
                "DELETE", "/v1/auth/me/avatar", {}, true, {}, {}, {}, {}});
    // This DELETE carries a JSON body with the password, unlike the other deletions in the table,
    // which expect neither a body nor a Content-Type.
    ops.append({"delete me", [](OrvantaAPI &api) { return outcomeOf(api.deleteMe(QStringLiteral("pw"))); },
                "DELETE", "/v1/auth/me", {}, true, json, R"({"password":"pw"})", {}, {}});
    // Has no malformed replies, and is also left out of the empty-body cases by its name, so only
    // the good reply is tested. It is sent without a token.
    ops.append({"health", [](OrvantaAPI &api) { return outcomeOf(api.fetchHealth(), [](bool ok) { return ok; }); },
                "GET", "/health", {}, false, {}, {}, fixture("api/health.json"), {}});
    // The call adds "source":"macos" by itself; the caller never passes it. The line break in the
    // message must arrive as the two characters \n, which is why the expected body is an ordinary
    // literal and not a raw string.
    ops.append({"contact", [](OrvantaAPI &api) {
                    return outcomeOf(api.sendContact(QStringLiteral("Ana"), QStringLiteral("ana@example.com"),
                                                     QStringLiteral("Ayuda"), QStringLiteral("Hola\nadiós")));
                },
                "POST", "/v1/contact", {}, true, json,
                "{\"name\":\"Ana\",\"email\":\"ana@example.com\",\"subject\":\"Ayuda\",\"message\":\"Hola\\nadiós\",\"source\":\"macos\"}", {}, {}});

    // Tasks, comments, statistics and notifications.
    ops.append({"issues", [](OrvantaAPI &api) {
                    // Page and page size come first in the query, then the order, then the
                    // filters. The last malformed reply is a page whose single item has its
                    // latitude as text: one bad item fails the whole page.
                    return outcomeOf(api.fetchIssues(listFilter(), 2, 50), [](const Paginated<Issue> &p) {
                        return p.items.size() == 2 && p.items[0].status == IssueStatus::inProgress && p.items[1].id == 42
                            && p.total == 52;
                    });
                },
                "GET", "/v1/issues",
                {{"page", "2"}, {"pageSize", "50"}, {"order", "due_date"}, {"q", "baño roto"}, {"status", "in_progress"},
                 {"category", "Fontanería"}, {"only_created_by_me", "true"}, {"mapId", "7"}, {"assigned_to", "5"},
                 {"from", "2024-05-01"}, {"to", "2024-05-31"}},
                true, {}, {}, fixture("api/issues_page.json"),
                {"[]", R"({"items":[{"id":1,"title":"x","category":"y","lat":"12"}]})"}});
    ops.append({"issue", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchIssue(41), [](const Issue &i) { return i.id == 41 && i.assignedTo == 5; });
                },
                "GET", "/v1/issues/41", {}, true, {}, {}, fixture("api/issue.json"), {"[]", R"({"id":41,"title":"x"})"}});
    // The id goes into the path with its sign. The reply describes issue 41 and is accepted, so
    // the client does not compare the id it asked for with the one it receives.
    ops.append({"issue with a negative id", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchIssue(-3), [](const Issue &i) { return i.id == 41; });
                },
                "GET", "/v1/issues/-3", {}, true, {}, {}, fixture("api/issue.json"), {}});
    // An entry may lack its user, and userID is then empty. An entry with a null issue_id is
    // refused, and with it the whole list.
    ops.append({"history", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchLogs(41), [](const QList<IssueLog> &logs) {
                        return logs.size() == 2 && !logs[1].userID && logs[1].newValue == QStringLiteral("in_progress");
                    });
                },
                "GET", "/v1/issues/41/logs", {}, true, {}, {}, fixture("api/logs.json"),
                {"{}", R"([{"id":1,"issue_id":null,"action":"create","created_at":"x"}])"}});
    // Replies nest: the check follows the first comment to its reply and on to the reply of that
    // one. Decoding is just as deep, so a nested reply with only an id fails the whole list.
    ops.append({"comments", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchComments(41), [](const QList<Comment> &c) {
                        return c.size() == 2 && c[0].replies.size() == 1 && c[0].replies[0].replies[0].text == QStringLiteral("Gracias")
                            && c[1].replies.isEmpty() && c[1].issueID == 0;
                    });
                },
                "GET", "/v1/issues/41/comments", {}, true, {}, {}, fixture("api/comments.json"),
                {"{}", R"([{"id":1,"text":"a","replies":[{"id":2}]}])"}});
    // The parts are compared byte by byte, so their order is part of the expectation: the text
    // fields first, the photo next, the closing part last. The values are those of createDraft()
    // after trimming and number formatting.
    ops.append({"create issue", [](OrvantaAPI &api) {
                    return outcomeOf(api.createIssue(createDraft()), [](const Issue &i) { return i.id == 41; });
                },
                "POST", "/v1/issues", {}, true, multipart,
                textPart("title", "Fuga en baño") + textPart("category", "Fontanería") + textPart("description", "Gotea el grifo")
                    + textPart("lat", "12.5") + textPart("lng", "300.0") + textPart("map_id", "7")
                    + textPart("assigned_to", "5") + textPart("priority", "high") + textPart("due_date", "2024-06-01")
                    + filePart("photo", "foto.JPG", "image/jpeg", QByteArray("\xff\xd8\xff\xe0jpeg", 8)) + closingPart,
                fixture("api/issue.json"), {"[]"}});
    // The form is passed in ready-made, and its parts must arrive in the order in which
    // updateForm() added them.
    ops.append({"update issue", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateIssue(41, updateForm()), [](const Issue &i) { return i.id == 41; });
                },
                "PATCH", "/v1/issues/41", {}, true, multipart,
                textPart("status", "resolved") + filePart("resolution_photo", "hecho.png", "image/png", "png-bytes") + closingPart,
                fixture("api/issue.json"), {"[]"}});
    // Without a parent the body has no parent_id at all. The fixture nevertheless describes a
    // comment with parent 10, so the check shows that the record comes from the reply and not from
    // the arguments.
    ops.append({"top-level comment", [](OrvantaAPI &api) {
                    return outcomeOf(api.createComment(41, QStringLiteral("Hola \"todos\""), std::nullopt),
                                     [](const Comment &c) { return c.id == 14 && c.parentID == 10; });
                },
                "POST", "/v1/issues/41/comments", {}, true, json, "{\"text\":\"Hola \\\"todos\\\"\"}", fixture("api/comment.json"),
                {"[]", R"({"id":14})"}});
    // With a parent given, parent_id is sent as a JSON number after the text.
    ops.append({"reply comment", [](OrvantaAPI &api) {
                    return outcomeOf(api.createComment(41, QStringLiteral("De acuerdo"), 10), [](const Comment &c) { return c.id == 14; });
                },
                "POST", "/v1/issues/41/comments", {}, true, json, R"({"text":"De acuerdo","parent_id":10})",
                fixture("api/comment.json"), {}});
    // The list keeps the order of the reply. A single entry that is not a string fails the whole
    // list; it is neither skipped nor converted.
    ops.append({"categories", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchCategories(), [](const QList<QString> &c) {
                        return c == QList<QString>{QStringLiteral("Electricidad"), QStringLiteral("Fontanería"), QStringLiteral("Limpieza")};
                    });
                },
                "GET", "/v1/issues/categories", {}, true, {}, {}, fixture("api/categories.json"), {"{}", R"(["a",1])"}});
    // An empty array is a good reply and gives an empty list, whereas an empty body is a decoding
    // error.
    ops.append({"categories, none", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchCategories(), [](const QList<QString> &c) { return c.isEmpty(); });
                },
                "GET", "/v1/issues/categories", {}, true, {}, {}, "[]", {}});
    // Both a bare array and an empty object are refused, so the users must come inside an object
    // under their key.
    ops.append({"assignable users", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchAssignableUsers(), [](const QList<UserRef> &u) {
                        return u.size() == 2 && u[1].username == QLatin1StringView("luis");
                    });
                },
                "GET", "/v1/users/for-assign", {}, true, {}, {}, fixture("api/assignable_users.json"), {"[]", "{}"}});
    // The expected counters are given by position, so this comparison depends on the field order
    // of IssueStats. A counter sent as text, "4" instead of 4, is refused.
    ops.append({"statistics", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchStats(), [](const IssueStats &s) { return s == IssueStats{4, 2, 7, 13}; });
                },
                "GET", "/v1/issues/stats", {}, true, {}, {}, fixture("api/stats.json"), {"[]", R"({"open":"4"})"}});
    // Looking up the status with value() yields 0 for a missing key, so a status that was not
    // decoded fails the comparison with 7. A user entry with nothing but a name is refused.
    ops.append({"statistics details", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchStatsDetails(), [](const StatsDetails &d) {
                        return d.byStatus.value(QStringLiteral("resolved")) == 7 && d.byCategory.size() == 2
                            && d.byUser.size() == 2 && d.byUser[0].id() == QLatin1StringView("ana");
                    });
                },
                "GET", "/v1/issues/stats/details", {}, true, {}, {}, fixture("api/stats_details.json"),
                {"[]", R"({"byUser":[{"username":"ana"}]})"}});
    // The id is text put together by the record, and the check fixes its exact form. An item of
    // type "mention" fails the whole list.
    ops.append({"notifications", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchNotifications(), [](const NotificationList &n) {
                        return n.items.size() == 3 && n.items[2].type == AppNotification::Kind::log
                            && n.items[2].id() == QLatin1StringView("log-12-2024-05-01T10:00:00Z-update_status");
                    });
                },
                "GET", "/v1/notifications", {}, true, {}, {}, fixture("api/notifications.json"),
                {"{}", "[]", R"({"items":[{"type":"mention","issue_id":1,"issue_title":"t","created_at":"c"}]})"}});

    // Plans and zones.
    ops.append({"plans", [](OrvantaAPI &api) {
                    // A plan may come without a usable name and is then kept with an empty one, as
                    // the third entry shows. An entry without an id is refused.
                    return outcomeOf(api.fetchMaps(), [](const QList<MapRef> &m) {
                        return m.size() == 3 && m[1].name == QLatin1StringView("Plano 8") && m[1].parentID == 7 && m[2].name.isEmpty();
                    });
                },
                "GET", "/v1/maps", {{"exclude_layers", "true"}}, true, {}, {}, fixture("api/maps.json"), {"{}", R"([{"name":"x"}])"}});
    // The accented name goes into the form part as it is, and the type image/webp follows from the
    // file extension.
    ops.append({"upload plan", [](OrvantaAPI &api) {
                    return outcomeOf(api.uploadMap(QStringLiteral("Sótano norte"), attachment(QStringLiteral("plano.webp"), "RIFF-webp")),
                                     [](const MapRef &m) { return m.id == 21; });
                },
                "POST", "/v1/maps", {}, true, multipart,
                textPart("name", "Sótano norte") + filePart("map", "plano.webp", "image/webp", "RIFF-webp") + closingPart,
                fixture("api/map_ref.json"), {"[]"}});
    // The flag is sent even when false, as the text "false". The fixture still contains an
    // archived plan, and the check expects to find it: the client returns what the server lists
    // and does not filter it again.
    ops.append({"plan library without archived", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchLibraryMaps(false), [](const QList<LibraryMap> &m) {
                        return m.size() == 3 && !m[0].isArchived() && m[1].isArchived() && m[1].name == QLatin1StringView("Plano 8")
                            && m[2].archivedRaw == 0;
                    });
                },
                "GET", "/v1/maps", {{"include_archived", "false"}}, true, {}, {}, fixture("api/library_maps.json"),
                {"{}", R"([{"id":7,"file_url":"/m.png","archived":true}])"}});
    ops.append({"plan library with archived", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchLibraryMaps(true), [](const QList<LibraryMap> &m) { return m.size() == 3; });
                },
                "GET", "/v1/maps", {{"include_archived", "true"}}, true, {}, {}, fixture("api/library_maps.json"), {}});
    // The request sends archived as a JSON boolean, while the library record keeps it as a number
    // in archivedRaw and derives isArchived() from it.
    ops.append({"archive plan", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateMapArchive(7, true), [](const LibraryMap &m) { return m.isArchived(); });
                },
                "PATCH", "/v1/maps/7/archive", {}, true, json, R"({"archived":true})", fixture("api/library_map.json"),
                {"[]", R"({"id":7})"}});
    // Uses the same fixture as the row above, which describes an archived plan, so the check looks
    // at the id and leaves the archived state alone.
    ops.append({"unarchive plan", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateMapArchive(7, false), [](const LibraryMap &m) { return m.id == 7; });
                },
                "PATCH", "/v1/maps/7/archive", {}, true, json, R"({"archived":false})", fixture("api/library_map.json"), {}});
    ops.append({"delete plan", [](OrvantaAPI &api) { return outcomeOf(api.deleteMap(7)); },
                "DELETE", "/v1/maps/7", {}, true, {}, {}, {}, {}});
    ops.append({"plan", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchMap(7), [](const MapDetail &m) {
                        return m.id == 7 && m.layers.size() == 1 && m.layers[0].name == QLatin1StringView("Electricidad");
                    });
                },
                "GET", "/v1/maps/7", {}, true, {}, {}, fixture("api/map_detail.json"), {"[]", R"({"id":7,"name":"x"})"}});
    // The polygon is scaled to a plan of 1000 by 500, and its third point must land on (1, 0).
    // Reading through value() gives (0, 0) for a missing polygon or point, so an empty result
    // fails the check instead of indexing out of range.
    ops.append({"zones", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchZones(7), [](const QList<MapZone> &z) {
                        return z.size() == 1 && z[0].normalizedPolygons({1000, 500}).value(0).value(2) == QPointF(1, 0);
                    });
                },
                "GET", "/v1/maps/7/zones", {}, true, {}, {}, fixture("api/zones.json"),
                {"{}", R"([{"id":12,"map_id":7,"name":"n","type":"rectangle","geojson":"{}","color":"#fff","created_by":3}])"}});
    // The geometry must arrive as a string, so each of its quotes is expected with a backslash.
    // replace() edits in place, hence the copy of the constant.
    ops.append({"create zone", [](OrvantaAPI &api) {
                    return outcomeOf(api.createZone(7, QStringLiteral("Nueva zona"), QStringLiteral("rectangle"),
                                                    QString::fromUtf8(zoneGeometry), QStringLiteral("#7c5cff")),
                                     [](const MapZone &z) { return z.id == 13; });
                },
                "POST", "/v1/maps/7/zones", {}, true, json,
                "{\"name\":\"Nueva zona\",\"type\":\"rectangle\",\"geojson\":\"" + QByteArray(zoneGeometry).replace("\"", "\\\"")
                    + "\",\"color\":\"#7c5cff\"}",
                fixture("api/zone.json"), {"[]"}});
    ops.append({"delete zone", [](OrvantaAPI &api) { return outcomeOf(api.deleteZone(7, 12)); },
                "DELETE", "/v1/maps/7/zones/12", {}, true, {}, {}, {}, {}});

    // Users and runtime settings.
    ops.append({"users", [](OrvantaAPI &api) {
                    // An account without an e-mail decodes with an empty optional; a user entry
                    // with only id and username fails the whole page.
                    return outcomeOf(api.fetchUsers(2, 20), [](const Paginated<AdminUser> &p) {
                        return p.items.size() == 2 && !p.items[1].email && p.pageSize == 20;
                    });
                },
                "GET", "/v1/users", {{"page", "2"}, {"pageSize", "20"}}, true, {}, {}, fixture("api/users_page.json"),
                {"[]", R"({"items":[{"id":1,"username":"x"}]})"}});
    // The missing e-mail is left out of the body, and the reply may lack it too.
    ops.append({"create user without e-mail", [](OrvantaAPI &api) {
                    return outcomeOf(api.createUser(QStringLiteral("marta"), std::nullopt, QStringLiteral("pw"), QStringLiteral("user")),
                                     [](const AdminUser &u) { return u.id == 30 && !u.email; });
                },
                "POST", "/v1/users", {}, true, json, R"({"username":"marta","password":"pw","role":"user"})",
                fixture("api/admin_user.json"), {"[]"}});
    // The reply is the fixture of the row above, a user without an e-mail, so only the id can be
    // checked here although an e-mail was sent.
    ops.append({"create user with e-mail", [](OrvantaAPI &api) {
                    return outcomeOf(api.createUser(QStringLiteral("marta"), QStringLiteral("m@x.es"), QStringLiteral("pw"),
                                                    QStringLiteral("admin")),
                                     [](const AdminUser &u) { return u.id == 30; });
                },
                "POST", "/v1/users", {}, true, json, R"({"username":"marta","email":"m@x.es","password":"pw","role":"admin"})",
                fixture("api/admin_user.json"), {}});
    // This row and the next two cover partial changes: the role is the second argument, the
    // password the fourth, and only those given appear in the body.
    ops.append({"change user role", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateUser(30, QStringLiteral("admin"), std::nullopt, std::nullopt));
                },
                "PATCH", "/v1/users/30", {}, true, json, R"({"role":"admin"})", {}, {}});
    ops.append({"change user password", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateUser(30, std::nullopt, std::nullopt, QStringLiteral("x")));
                },
                "PATCH", "/v1/users/30", {}, true, json, R"({"password":"x"})", {}, {}});
    // With nothing given, the request is still made and its body is "{}", not empty.
    ops.append({"change user, nothing given", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateUser(30, std::nullopt, std::nullopt, std::nullopt));
                },
                "PATCH", "/v1/users/30", {}, true, json, "{}", {}, {}});
    ops.append({"delete user", [](OrvantaAPI &api) { return outcomeOf(api.deleteUser(30)); },
                "DELETE", "/v1/users/30", {}, true, {}, {}, {}, {}});
    // Types are not converted: a size sent as the text "8" or a switch sent as the number 1 is a
    // decoding error. A setting without a value decodes as an empty optional.
    ops.append({"settings", [](OrvantaAPI &api) {
                    return outcomeOf(api.fetchSettings(), [](const AppRuntimeSettings &s) {
                        return s.maxUploadBytes == 8388608 && s.rateLimitEnabled == true && !s.mailpitURL;
                    });
                },
                "GET", "/v1/settings", {}, true, {}, {}, fixture("api/settings.json"),
                {"[]", R"({"MAX_UPLOAD_BYTES":"8"})", R"({"RATE_LIMIT_ENABLED":1})"}});
    // False is a value and must be sent; testing the setting for truth instead of presence would
    // drop it and leave "{}" as the body.
    ops.append({"change one setting", [](OrvantaAPI &api) {
                    SettingsPatch patch;
                    patch.rateLimitEnabled = false;
                    return outcomeOf(api.updateSettings(patch), [](const AppRuntimeSettings &s) { return s.rateLimitMax == 100; });
                },
                "PATCH", "/v1/settings", {}, true, json, R"({"RATE_LIMIT_ENABLED":false})", fixture("api/settings.json"), {"[]"}});
    // The keys are compared in this order, since the body is matched as text.
    ops.append({"change every setting", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateSettings(fullPatch()), [](const AppRuntimeSettings &s) { return s.rateLimitMax == 100; });
                },
                "PATCH", "/v1/settings", {}, true, json,
                "{\"MAX_UPLOAD_BYTES\":8388608,\"RATE_LIMIT_ENABLED\":true,\"RATE_LIMIT_WINDOW_MS\":60000,\"RATE_LIMIT_MAX\":100,"
                "\"ADMIN_EMAIL\":\"admin@example.com\",\"PUBLIC_URL\":\"https://tareas.example.com\",\"MAILPIT_URL\":\"\"}",
                fixture("api/settings.json"), {}});
    // Settings may be missing from the reply: "{}" decodes without error. There is nothing to
    // compare, so the check accepts whatever was decoded.
    ops.append({"change no setting", [](OrvantaAPI &api) {
                    return outcomeOf(api.updateSettings(SettingsPatch{}), [](const AppRuntimeSettings &) { return true; });
                },
                "PATCH", "/v1/settings", {}, true, json, "{}", "{}", {}});
    return ops;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so each row has its own server with no
// requests recorded by earlier rows.
class tst_OrvantaAPI : public QObject
{
    Q_OBJECT

private:
    // Both helpers are created in init() and deleted in cleanup(). They also have this object as
    // parent, which Qt allows: a child deleted early removes itself from its parent.
    RecordingServer *m_server = nullptr;
    FakeTokenProvider *m_tokens = nullptr;

    // Builds a new catalogue from the current server and token provider. Call it only between
    // init() and cleanup(), and do not keep the result longer, because the client is given the
    // pointer to the provider.
    OrvantaAPI api() const
    {
        return OrvantaAPI(APIClient(sharedNetworkAccessManager(), m_server->url(), m_tokens));
    }

private slots:
    void init()
    {
        m_server = new RecordingServer(this);
        QVERIFY(m_server->isListening());
        m_tokens = new FakeTokenProvider(QString::fromLatin1(storedToken), this);
    }

    void cleanup()
    {
        delete m_server;
        delete m_tokens;
    }

    // The column holds an index because an Operation, with its std::function, would need a
    // metatype of its own. The name of the operation becomes the row label.
    void everyOperation_data()
    {
        QTest::addColumn<int>("index");
        const QList<Operation> ops = operations();
        for (int i = 0; i < ops.size(); ++i)
            QTest::newRow(qPrintable(ops[i].name)) << i;
    }

    void everyOperation()
    {
        QFETCH(int, index);
        // Must be a copy: at() returns a reference into a temporary list that is gone at the end
        // of this statement.
        const Operation op = operations().at(index);

        // The reply is queued before the call, so it is ready when the request arrives.
        m_server->enqueue(op.reply.isEmpty() ? RecordingServer::Reply::empty(200)
                                             : RecordingServer::Reply::json(200, op.reply));
        // The call takes a non-const reference, which cannot bind to the temporary returned by
        // api().
        OrvantaAPI catalogue = api();
        const Outcome outcome = op.call(catalogue);
        // Checked first, so that a call that never ended is reported as such and not as a wrong
        // result.
        QVERIFY(outcome.finished);
        // The conditional keeps the message from being read out of an empty optional when the call
        // succeeded.
        QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->message) : "");
        QVERIFY2(outcome.resultMatches, "the result differs from the reply");

        // Exactly one request: an operation that repeated its call or made a second one would fail
        // here.
        QCOMPARE(m_server->requestCount(), 1);
        const RecordedRequest r = m_server->lastRequest();
        QCOMPARE(r.method, op.method);
        QCOMPARE(r.path, op.path);
        QCOMPARE(r.queryItems, op.query);
        QCOMPARE(r.hasQuery, !op.query.isEmpty());
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
        if (op.authorized)
            QCOMPARE(r.header("Authorization"), "Bearer " + storedToken);
        else
            QVERIFY(!r.hasHeader("Authorization"));

        // Three cases: no body, where Content-Type must be absent too; a form, whose boundary
        // differs from run to run; and otherwise a body compared exactly.
        if (op.contentType.isEmpty()) {
            QVERIFY(!r.hasHeader("Content-Type"));
            QVERIFY(r.body.isEmpty());
        } else if (op.contentType == multipart) {
            const QByteArray prefix = "multipart/form-data; boundary=";
            const QByteArray type = r.header("Content-Type");
            QVERIFY2(type.startsWith(prefix + "Boundary-"), type.constData());
            const QByteArray boundary = type.mid(prefix.size());
            // The 45 characters are the 9 of "Boundary-" and 36 more.
            QCOMPARE(boundary.size(), 45);
            // The expected body has {B} wherever the boundary belongs. Putting in the one
            // announced by the header proves that header and body use the same boundary.
            QCOMPARE(r.body, QByteArray(op.body).replace("{B}", boundary));
        } else {
            QCOMPARE(r.header("Content-Type"), op.contentType);
            QCOMPARE(r.body, op.body);
        }
    }

    void repliesThatDoNotFitFailWithTheDecodingText_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("reply");
        const QList<Operation> ops = operations();
        for (int i = 0; i < ops.size(); ++i) {
            // Each malformed reply is a row of its own, labelled with its text. Login, for
            // example, gives three rows: its two malformed replies and, from the condition below,
            // the empty body.
            for (const QByteArray &reply : ops[i].malformed)
                QTest::addRow("%s: %s", qPrintable(ops[i].name), reply.constData()) << i << reply;
            // Every typed reply also refuses an empty 2xx body.
            if (!ops[i].reply.isEmpty() && ops[i].name != QLatin1StringView("health"))
                QTest::addRow("%s: empty body", qPrintable(ops[i].name)) << i << QByteArray();
        }
    }

    void repliesThatDoNotFitFailWithTheDecodingText()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, reply);
        // An empty byte array in the row stands for a 200 without a body, as in everyOperation.
        m_server->enqueue(reply.isEmpty() ? RecordingServer::Reply::empty(200) : RecordingServer::Reply::json(200, reply));
        OrvantaAPI catalogue = api();
        const Outcome outcome = operations().at(index).call(catalogue);
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        // The kind is compared as well as the text, so another sort of failure, such as a refused
        // connection, cannot pass for a decoding error.
        QCOMPARE(outcome.error->kind, APIError::Kind::decoding);
        QCOMPARE(outcome.error->message, decodingText);
        // The failure arises while reading a 200 reply, so it carries neither a request id nor
        // validation messages.
        QCOMPARE(outcome.error->requestID, std::nullopt);
        QVERIFY(outcome.error->validationMessages.isEmpty());
    }

    // Replies the catalogue ignores succeed on any 2xx body; its errors pass through unchanged.
    void ignoredRepliesAcceptAnyBodyAndPassErrorsOn()
    {
        m_server->enqueue(RecordingServer::Reply::json(201, QByteArray("not json at all")));
        // The temporary catalogue lives until the end of the full expression, and runTask has
        // finished by then. Storing the task and running it in a later statement would lose that.
        QVERIFY(runTask(api().deleteUser(30)).value);

        // The message and the code come from the error object in the body, while the 403 status
        // gives the kind.
        m_server->enqueue(RecordingServer::Reply::json(403, QByteArray(R"({"error":{"message":"Solo administradores","code":"FORBIDDEN"}})")));
        const auto refused = runTask(api().deleteMap(7));
        QVERIFY(refused.error);
        QCOMPARE(refused.error->kind, APIError::Kind::forbidden);
        QCOMPARE(refused.error->message, QStringLiteral("Solo administradores"));
        QCOMPARE(refused.error->code, QStringLiteral("FORBIDDEN"));
    }

    // Two forms never share a boundary, and the update form arrives with exactly one closing line.
    void uploadsCloseTheFormOnce()
    {
        // One route answers both posts, so no reply has to be queued for each call.
        m_server->route("POST", QStringLiteral("/v1/issues"), RecordingServer::Reply::json(200, fixture("api/issue.json")));
        QVERIFY(runTask(api().createIssue(createDraft())).value);
        QVERIFY(runTask(api().createIssue(createDraft())).value);
        const QList<RecordedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        // The rest of the header is constant, so two different headers mean two different
        // boundaries.
        QVERIFY(requests[0].header("Content-Type") != requests[1].header("Content-Type"));
        for (const RecordedRequest &r : requests) {
            const QByteArray boundary = r.header("Content-Type").mid(QByteArray("multipart/form-data; boundary=").size());
            // The lines that open a part have no dashes after the boundary and are not counted.
            // The count rules out a second closing line, and the check below puts the one found at
            // the very end, followed by a line break.
            QCOMPARE(r.body.count("--" + boundary + "--"), 1);
            QVERIFY(r.body.endsWith("--" + boundary + "--\r\n"));
        }
    }
};

// Nothing here shows a window, so a QCoreApplication is enough to provide the event loop for the
// network calls.
QTEST_GUILESS_MAIN(tst_OrvantaAPI)
#include "tst_OrvantaAPI.moc"
