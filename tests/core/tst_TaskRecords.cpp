/*
 * Checks how the task, map, user, login and page records are read from JSON, written back and
 * compared. Most tests decode a literal or a fixture, compare the record with one built by hand,
 * then send it through toJson() and back, so that reading and writing have to agree with each
 * other. Input that must be refused is expected to raise Json::DecodeError. The last group leaves
 * JSON aside and checks that equality and hashing agree, which the records need in order to work
 * as set members. The tests share no state: each builds its own records, partly through the small
 * helpers ahead of the class.
 */
#include "core/AvatarResponse.h"
#include "core/Issue.h"
#include "core/LoginResponse.h"
#include "core/MapRef.h"
#include "core/Paginated.h"
#include "core/SessionUser.h"
#include "core/UserRef.h"

#include "support/RecordTestHelpers.h"
#include "support/TestData.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

// Qt Test keeps the cells of a data table by meta-type, so a record used as a column has to be
// declared as one. The macro specialises a Qt template and must stand outside any namespace, hence
// its place ahead of the anonymous one.
Q_DECLARE_METATYPE(Issue)
Q_DECLARE_METATYPE(MapRef)
Q_DECLARE_METATYPE(UserRef)

namespace {

// Builds the expected side of a comparison from literal text, so that key order and spacing don't
// matter. Text that doesn't parse, or whose top level is an array, gives an empty object rather
// than an error; a typo in an expected literal therefore shows up as a comparison with {}.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Every written value must be present: an absent optional leaves its key out.
bool containsNull(const QJsonValue &value)
{
    // Only an explicit null counts. An undefined value, which is what looking up an absent key
    // returns, falls through all three checks and gives false.
    if (value.isNull())
        return true;
    if (value.isObject()) {
        // One named copy supplies both begin() and end(): toObject() returns a new object on each
        // call, and iterators of two different objects must not be compared. Being const, it is
        // also walked without detaching.
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (containsNull(it.value()))
                return true;
        }
    }
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (containsNull(item))
                return true;
        }
    }
    return false;
}

// Sets just the three fields a task can't be read without and leaves the rest to the defaults of
// Issue itself. Its values match the literals in the tests below, so a change here has to be made
// there too.
Issue minimalIssue()
{
    Issue issue;
    issue.id = 5;
    issue.title = u"Grieta"_s;
    issue.category = u"Obra"_s;
    return issue;
}

// A task with every field set, each to a value no other field holds.
Issue fullIssue()
{
    return Json::decodeBytes<Issue>(fixture(u"issue_full.json"_s));
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot with the same name without the ending, which then runs once per row and fetches the
// columns by name and type.
class tst_TaskRecords : public QObject
{
    Q_OBJECT

private slots:
    void minimalIssueTakesTheDefaults()
    {
        const Issue issue = Issue::fromJson(Json::parse(R"({"id":5,"title":"Grieta","category":"Obra"})"));
        // This comparison alone would still pass if a default changed, since both sides take it
        // from Issue. The lines after it pin the actual values.
        QCOMPARE(issue, minimalIssue());
        QCOMPARE(issue.description, QString());
        QCOMPARE(issue.status, IssueStatus::open);
        QCOMPARE(issue.priority, Priority::medium);
        QCOMPARE(issue.createdAt, QString());
        QCOMPARE(issue.lat, std::nullopt);
        QCOMPARE(issue.mapID, std::nullopt);
    }

    // Gives every key other than the three required ones as null, status and priority included,
    // and expects the same task as when the keys are left out. A new optional field belongs in
    // this list as well.
    void nullReadsLikeAbsent()
    {
        const QByteArray json = R"({"id":5,"title":"Grieta","category":"Obra","description":null,
            "lat":null,"lng":null,"status":null,"priority":null,"photo_url":null,"thumb_url":null,
            "text_url":null,"resolution_photo_url":null,"resolution_thumb_url":null,
            "resolution_text_url":null,"due_date":null,"created_at":null,"created_by":null,
            "created_by_username":null,"map_id":null,"assigned_to":null,"assigned_to_username":null})";
        QCOMPARE(Issue::fromJson(Json::parse(json)), minimalIssue());
    }

    void fullIssueReadsEveryKeyAndKeepsLargeIdsExact()
    {
        const Issue issue = Json::decodeBytes<Issue>(fixture(u"issue_full.json"_s));
        // The expected task is filled in by hand, field by field, so that two keys read into each
        // other's fields would show. A round trip alone would miss that if the writer made the
        // same swap.
        Issue expected;
        // This is 2^53 + 1, the first whole number a double can't hold: read through a double it
        // would become 9007199254740992. The largest qint64 and a negative id further down test
        // the same at other points of the range.
        expected.id = 9007199254740993LL;
        expected.title = u"Fuga en la sala 2"_s;
        expected.category = u"Fontanería"_s;
        expected.description = u"Gotea bajo el lavabo.\nUrgente antes del lunes."_s;
        expected.lat = 512.25;
        // A zero coordinate is a real value and must come back as present, not as an absent
        // longitude.
        expected.lng = 0.0;
        expected.photoURL = u"/uploads/photo.jpg"_s;
        expected.thumbURL = u"/uploads/photo_thumb.jpg"_s;
        expected.textURL = u"https://files.example.org/informe.pdf"_s;
        expected.resolutionPhotoURL = u"/uploads/fixed.webp"_s;
        expected.resolutionThumbURL = u"/uploads/fixed_thumb.webp"_s;
        expected.resolutionTextURL = u"/uploads/fixed.md"_s;
        expected.status = IssueStatus::inProgress;
        expected.priority = Priority::critical;
        expected.dueDate = u"2024-03-12"_s;
        expected.createdAt = u"2024-03-01T08:15:30.125Z"_s;
        expected.createdBy = std::numeric_limits<qint64>::max();
        expected.createdByUsername = u"marta"_s;
        expected.mapID = 4;
        expected.assignedTo = -9007199254740993LL;
        expected.assignedToUsername = u"joan"_s;
        QCOMPARE(issue, expected);
    }

    // Status and priority are the lenient fields: null, a wrong type, an unknown word or different
    // capitals give open or medium instead of failing the task. Rows that pair a bad value with a
    // good one show that the fallback of one leaves the other alone, as with "closed" and
    // "critical", which read as open and critical.
    void statusAndPriorityFallBackInsideIssue_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<IssueStatus>("status");
        QTest::addColumn<Priority>("priority");
        QTest::newRow("known values") << QByteArray(R"("status":"resolved","priority":"high")")
                                      << IssueStatus::resolved << Priority::high;
        QTest::newRow("status null") << QByteArray(R"("status":null,"priority":"low")") << IssueStatus::open
                                     << Priority::low;
        QTest::newRow("status a number") << QByteArray(R"("status":2)") << IssueStatus::open << Priority::medium;
        QTest::newRow("unknown status") << QByteArray(R"("status":"closed","priority":"critical")")
                                        << IssueStatus::open << Priority::critical;
        QTest::newRow("capitalised status") << QByteArray(R"("status":"In_progress")") << IssueStatus::open
                                            << Priority::medium;
        QTest::newRow("unknown priority") << QByteArray(R"("status":"in_progress","priority":"urgent")")
                                          << IssueStatus::inProgress << Priority::medium;
        QTest::newRow("capitalised priority") << QByteArray(R"("priority":"High")") << IssueStatus::open
                                              << Priority::medium;
        QTest::newRow("priority an object") << QByteArray(R"("priority":{"v":"high"})") << IssueStatus::open
                                            << Priority::medium;
    }

    void statusAndPriorityFallBackInsideIssue()
    {
        QFETCH(QByteArray, members);
        QFETCH(IssueStatus, status);
        QFETCH(Priority, priority);
        // The row's members go between a trailing comma and the closing brace, so they must be
        // non-empty and carry no comma at their end. The row "status":2 makes an object ending in
        // "description":"d","status":2}.
        const Issue issue = Issue::fromJson(
            Json::parse(R"({"id":5,"title":"Grieta","category":"Obra","description":"d",)" + members + "}"));
        QCOMPARE(issue.status, status);
        QCOMPARE(issue.priority, priority);
        QCOMPARE(issue.description, u"d"_s); // the rest still reads
    }

    // Whole and fractional JSON numbers both have to be accepted for a coordinate: 12 is written
    // without a decimal point and still reads as 12.0.
    void latReadsAnyNumber()
    {
        const Issue issue = Issue::fromJson(Json::parse(R"({"id":5,"title":"t","category":"c","lat":12,"lng":-3.5})"));
        QCOMPARE(issue.lat, 12.0);
        QCOMPARE(issue.lng, -3.5);
    }

    // Each row starts from a valid task and breaks one thing: a required key is missing or null,
    // or a value has the wrong type. Unlike status and priority, these fields have no fallback;
    // even an optional one such as lat may be absent or null but not text. The first row wraps a
    // valid task in an array, which must not be unwrapped.
    void wrongTypeOrMissingRequiredFailsTheIssue_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not an object") << QByteArray(R"([{"id":5,"title":"t","category":"c"}])");
        QTest::newRow("no category") << QByteArray(R"({"id":5,"title":"t"})");
        QTest::newRow("title null") << QByteArray(R"({"id":5,"title":null,"category":"c"})");
        QTest::newRow("no id") << QByteArray(R"({"title":"t","category":"c"})");
        QTest::newRow("fractional id") << QByteArray(R"({"id":5.5,"title":"t","category":"c"})");
        QTest::newRow("id as text") << QByteArray(R"({"id":"5","title":"t","category":"c"})");
        QTest::newRow("lat as text") << QByteArray(R"({"id":5,"title":"t","category":"c","lat":"12.5"})");
        QTest::newRow("description a number") << QByteArray(R"({"id":5,"title":"t","category":"c","description":3})");
        QTest::newRow("photo url a bool") << QByteArray(R"({"id":5,"title":"t","category":"c","photo_url":true})");
        QTest::newRow("created_at a number") << QByteArray(R"({"id":5,"title":"t","category":"c","created_at":1})");
        QTest::newRow("map id as text") << QByteArray(R"({"id":5,"title":"t","category":"c","map_id":"4"})");
        QTest::newRow("assignee fractional") << QByteArray(R"({"id":5,"title":"t","category":"c","assigned_to":1.5})");
        QTest::newRow("due date a number") << QByteArray(R"({"id":5,"title":"t","category":"c","due_date":20240312})");
    }

    void wrongTypeOrMissingRequiredFailsTheIssue()
    {
        QFETCH(QByteArray, json);
        // Names the exception type, so the test fails both when nothing is thrown and when
        // something unrelated is.
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<Issue>(json));
    }

    void issueWritesAbsentOptionalsOutAndReadsBack()
    {
        const Issue full = Json::decodeBytes<Issue>(fixture(u"issue_full.json"_s));
        const QJsonObject written = full.toJson();
        QCOMPARE(written.value("id"_L1).toInteger(), 9007199254740993LL);
        QCOMPARE(written.value("status"_L1).toString(), u"in_progress"_s);
        QCOMPARE(written.value("priority"_L1).toString(), u"critical"_s);
        // A task has 21 fields and the fixture sets them all, so each must have produced a key. A
        // field added to Issue changes this number and needs a value in the fixture too.
        QCOMPARE(written.size(), 21);
        QCOMPARE(Issue::fromJson(written), full);
        // through the text form too, where 64-bit ids are most at risk
        QCOMPARE(Json::decodeBytes<Issue>(QJsonDocument(written).toJson()), full);

        // Of the 21 keys seven remain: the three required ones plus description, status, priority
        // and created_at, which are written even at their defaults. The comparison covers the
        // whole object, so an extra key fails it as surely as a missing one.
        const QJsonObject minimal = minimalIssue().toJson();
        QCOMPARE(minimal, objectOf(R"({"id":5,"title":"Grieta","category":"Obra","description":"",
            "status":"open","priority":"medium","created_at":""})"));
        QVERIFY(!containsNull(minimal));
    }

    void pageOfIssuesReadsInOrder()
    {
        const auto page = Json::decodeBytes<Paginated<Issue>>(fixture(u"issues_page.json"_s));
        QCOMPARE(page.items.size(), 3);
        QCOMPARE(page.items[0].id, 1);
        QCOMPARE(page.items[0].priority, Priority::low);
        QCOMPARE(page.items[1].lat, 12.0);
        QCOMPARE(page.items[1].mapID, 4);
        QCOMPARE(page.items[2].status, IssueStatus::resolved);
        // An empty and a null QString compare equal, so this asks for no text without telling the
        // two apart.
        QCOMPARE(page.items[2].description, QString());
        QCOMPARE(page.page, 2);
        QCOMPARE(page.pageSize, 3);
        QCOMPARE(page.total, 9);
        // Goes through the object form and compares the whole page, so the page numbers have to
        // survive the trip along with the items.
        QCOMPARE(Paginated<Issue>::fromJson(page.toJson()), page);
    }

    // Each row is a text replacement made in the page fixture, so "from" has to match its spacing
    // exactly, and an empty "to" deletes the match. The first three rows spoil a single item, the
    // others the page around the items; either way the whole page has to be refused, with no
    // partial result.
    void oneBadItemFailsTheWholePage_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("lat as text") << QByteArray(R"("lat": 12)") << QByteArray(R"("lat": "12")");
        QTest::newRow("missing title") << QByteArray(R"("title": "Luz", )") << QByteArray();
        QTest::newRow("item not an object") << QByteArray(R"({"id": 1, "title": "Puerta", "category": "Carpintería", "status": "open", "priority": "low"})")
                                            << QByteArray("42");
        QTest::newRow("page as text") << QByteArray(R"("page": 2)") << QByteArray(R"("page": "2")");
        QTest::newRow("fractional total") << QByteArray(R"("total": 9)") << QByteArray(R"("total": 9.5)");
        // Renaming the original list to "x" keeps the text valid JSON: "items": [ ... ] becomes
        // "items": null, "x": [ ... ]. The failure then comes from the value of items and not from
        // a syntax error.
        QTest::newRow("items null") << QByteArray(R"("items": [)") << QByteArray(R"("items": null, "x": [)");
        QTest::newRow("items an object") << QByteArray(R"("items": [)") << QByteArray(R"("items": {}, "x": [)");
    }

    void oneBadItemFailsTheWholePage()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QByteArray json = fixture(u"issues_page.json"_s);
        // If the fixture is reformatted and the row no longer matches, the test stops here with a
        // clear cause; otherwise the unchanged page would decode and the missing exception would
        // be hard to explain.
        QVERIFY(json.contains(from));
        json.replace(from, to);
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<Paginated<Issue>>(json));
    }

    // Only items is required. The page number given as null stays unset, and "page_size" in this
    // spelling has no effect: the result equals a default page, and writing it yields items alone.
    void pageWithOnlyItems()
    {
        const auto empty = Json::decodeBytes<Paginated<UserRef>>(R"({"items":[],"page_size":20,"page":null})");
        QCOMPARE(empty, Paginated<UserRef>{});
        QCOMPARE(empty.toJson(), objectOf(R"({"items":[]})"));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<Paginated<UserRef>>(R"({"page":1})"));
    }

    // A map without a name gets one made from its id, so id 4 reads as "Plano 4" and id -7 as
    // "Plano -7". Absent and null both trigger this, while an empty name is kept as given. In rows
    // with ok false the last two columns are mere fillers, as the test never compares them.
    void mapRef_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<qint64>>("parentID");
        const std::optional<qint64> none;
        QTest::newRow("no name") << QByteArray(R"({"id":4})") << true << u"Plano 4"_s << none;
        QTest::newRow("null name") << QByteArray(R"({"id":4,"name":null})") << true << u"Plano 4"_s << none;
        QTest::newRow("empty name stays empty") << QByteArray(R"({"id":4,"name":""})") << true << QString() << none;
        QTest::newRow("negative id") << QByteArray(R"({"id":-7})") << true << u"Plano -7"_s << none;
        QTest::newRow("with parent") << QByteArray(R"({"id":4,"name":"Planta 1","parent_id":9007199254740993})")
                                     << true << u"Planta 1"_s << std::optional<qint64>(9007199254740993LL);
        QTest::newRow("no id") << QByteArray(R"({"name":"Planta 1"})") << false << QString() << none;
        QTest::newRow("name a number") << QByteArray(R"({"id":4,"name":4})") << false << QString() << none;
        QTest::newRow("parent as text") << QByteArray(R"({"id":4,"parent_id":"1"})") << false << QString() << none;
        QTest::newRow("camelCase parent ignored") << QByteArray(R"({"id":4,"parentId":1})") << true << u"Plano 4"_s
                                                  << none;
    }

    void mapRef()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(std::optional<qint64>, parentID);
        // Returns early because a failing row has no record to look at: decoding it again below
        // would throw outside the macro that expects it.
        if (!ok) {
            QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<MapRef>(json));
            return;
        }
        const MapRef map = Json::decodeBytes<MapRef>(json);
        QCOMPARE(map.name, name);
        QCOMPARE(map.parentID, parentID);
        // Matters most for the empty name: if the writer dropped it, {"id":4} would read back as
        // "Plano 4" and no longer equal the map that was written.
        QCOMPARE(MapRef::fromJson(map.toJson()), map);
        QVERIFY(!containsNull(map.toJson()));
    }

    // A user has no substitute for a missing name, unlike a map, so both an absent and a null
    // username are refused.
    void userRefNeedsBothKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("both") << QByteArray(R"({"id":3,"username":"ana"})") << true;
        QTest::newRow("no username") << QByteArray(R"({"id":3})") << false;
        QTest::newRow("username null") << QByteArray(R"({"id":3,"username":null})") << false;
        QTest::newRow("id as text") << QByteArray(R"({"id":"3","username":"ana"})") << false;
    }

    void userRefNeedsBothKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        // The parentheses around the expected record are needed: the preprocessor doesn't see
        // braces as grouping, so the comma inside them would otherwise split the macro's
        // arguments.
        if (ok)
            QCOMPARE(Json::decodeBytes<UserRef>(json), (UserRef{3, u"ana"_s}));
        else
            QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<UserRef>(json));
    }

    void sessionUserRoundTripsWithoutEmptyKeys()
    {
        // Leaves out the email and both avatar addresses. The written object must then hold
        // exactly the three keys it was read from, with the id still exact beyond 2^53.
        const SessionUser bare = Json::decodeBytes<SessionUser>(R"({"id":9007199254740993,"username":"ana","role":"user"})");
        QCOMPARE(bare.email, std::nullopt);
        QCOMPARE(bare.toJson(), objectOf(R"({"id":9007199254740993,"username":"ana","role":"user"})"));
        QCOMPARE(SessionUser::fromJson(bare.toJson()), bare);

        // Filled by position, so the values follow the declaration order of SessionUser: the email
        // stands between the username and the role. Several neighbours are strings, and reordering
        // the fields could compile and still mix them up; the comparison with named keys below
        // would catch it.
        const SessionUser full{7, u"ana"_s, u"ana@example.org"_s, u"admin"_s, u"/a.png"_s, u"/a_t.png"_s};
        QCOMPARE(full.toJson(), objectOf(R"({"id":7,"username":"ana","email":"ana@example.org","role":"admin",
            "avatar_url":"/a.png","avatar_thumb_url":"/a_t.png"})"));
        QCOMPARE(Json::decodeBytes<SessionUser>(QJsonDocument(full.toJson()).toJson()), full);
        QVERIFY(full != bare);
    }

    // Every row is decoded as a login reply, so the faults inside the user object also show that a
    // failure in the nested record fails the outer one.
    void sessionUserAndLoginFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("user without role") << QByteArray(R"({"token":"t","user":{"id":1,"username":"ana"}})");
        QTest::newRow("email a number") << QByteArray(R"({"token":"t","user":{"id":1,"username":"ana","role":"user","email":1}})");
        QTest::newRow("no token") << QByteArray(R"({"user":{"id":1,"username":"ana","role":"user"}})");
        QTest::newRow("user null") << QByteArray(R"({"token":"t","user":null})");
        QTest::newRow("user a list") << QByteArray(R"({"token":"t","user":[]})");
    }

    void sessionUserAndLoginFailures()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<LoginResponse>(json));
    }

    void loginResponseReads()
    {
        // The avatar address is null and its thumbnail absent; both must end up as unset
        // optionals, the two empty braces in the expected record.
        const auto reply = Json::decodeBytes<LoginResponse>(
            R"({"token":"abc","user":{"id":1,"username":"ana","role":"admin","avatar_url":null}})");
        QCOMPARE(reply, (LoginResponse{u"abc"_s, SessionUser{1, u"ana"_s, std::nullopt, u"admin"_s, {}, {}}}));
        QCOMPARE(LoginResponse::fromJson(reply.toJson()), reply);
    }

    // Both addresses are optional, so an empty object is a valid reply. That leniency ends at the
    // type: a number in place of an address, or an array in place of the object, still fails.
    void avatarResponse()
    {
        QCOMPARE(Json::decodeBytes<AvatarResponse>("{}"), AvatarResponse{});
        QCOMPARE(Json::decodeBytes<AvatarResponse>(R"({"avatar_url":"/a.png","avatar_thumb_url":null})"),
                 (AvatarResponse{u"/a.png"_s, std::nullopt}));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<AvatarResponse>(R"({"avatar_url":5})"));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decodeBytes<AvatarResponse>("[]"));
    }

    // Pins the order of the two lists as well as the texts. Each text is also turned back into its
    // value, so the two directions can't drift apart. Matching is exact, capitals included, and an
    // unknown or empty text gives nullopt here, not a default.
    void enumerationsKeepTheirOrderAndWireValues()
    {
        QCOMPARE(allIssueStatuses(), (QList<IssueStatus>{IssueStatus::open, IssueStatus::inProgress, IssueStatus::resolved}));
        QCOMPARE(allPriorities(), (QList<Priority>{Priority::low, Priority::medium, Priority::high, Priority::critical}));
        QStringList statusTexts;
        for (IssueStatus s : allIssueStatuses()) {
            statusTexts << wireValue(s);
            QCOMPARE(issueStatusFromWire(wireValue(s)), s);
        }
        QCOMPARE(statusTexts, (QStringList{u"open"_s, u"in_progress"_s, u"resolved"_s}));
        QStringList priorityTexts;
        for (Priority p : allPriorities()) {
            priorityTexts << wireValue(p);
            QCOMPARE(priorityFromWire(wireValue(p)), p);
        }
        QCOMPARE(priorityTexts, (QStringList{u"low"_s, u"medium"_s, u"high"_s, u"critical"_s}));
        QCOMPARE(issueStatusFromWire(u"Open"_s), std::nullopt);
        QCOMPARE(issueStatusFromWire(u"inProgress"_s), std::nullopt);
        QCOMPARE(priorityFromWire(u"LOW"_s), std::nullopt);
        QCOMPARE(priorityFromWire(QString()), std::nullopt);
    }

    // The fallback to open or medium belongs to reading a task, not to the enumerations: "closed"
    // inside a task reads as open, but decoded by itself it throws.
    void enumerationsReadOnTheirOwnAreStrict()
    {
        QCOMPARE(Json::decode<IssueStatus>(QJsonValue(u"in_progress"_s)), IssueStatus::inProgress);
        QCOMPARE(Json::decode<Priority>(QJsonValue(u"critical"_s)), Priority::critical);
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decode<IssueStatus>(QJsonValue(u"closed"_s)));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decode<Priority>(QJsonValue(u"Medium"_s)));
        QVERIFY_THROWS_EXCEPTION(Json::DecodeError, Json::decode<Priority>(QJsonValue(2)));
    }

    // Every field of a task takes part in its equality, so every field must move its hash.
    void issueHashFollowsEveryField_data()
    {
        // The three hashing tables use the same column names, a, b and equal, each with its own
        // record type; the type given to checkHashingRow has to match the one declared here.
        QTest::addColumn<Issue>("a");
        QTest::addColumn<Issue>("b");
        QTest::addColumn<bool>("equal");

        // Starting from a task with every field set gives each reset something to remove and each
        // swap two different values. The replacement values below must stay different from those
        // in the fixture, or a row would compare a task with its equal.
        const Issue full = fullIssue();
        const auto changed = changedFrom(full);
        changed("id", [](Issue &i) { i.id += 1; });
        changed("title", [](Issue &i) { i.title += u'.'; });
        changed("category", [](Issue &i) { i.category = u"Obra"_s; });
        changed("description", [](Issue &i) { i.description.clear(); });
        changed("lat", [](Issue &i) { i.lat = 13.5; });
        changed("lat absent", [](Issue &i) { i.lat.reset(); });
        changed("lng", [](Issue &i) { i.lng = 41.0; });
        changed("lng absent", [](Issue &i) { i.lng.reset(); });
        changed("photo", [](Issue &i) { i.photoURL = u"/uploads/other.jpg"_s; });
        changed("thumb", [](Issue &i) { i.thumbURL.reset(); });
        changed("text", [](Issue &i) { i.textURL = u"/uploads/b.md"_s; });
        changed("resolution photo", [](Issue &i) { i.resolutionPhotoURL.reset(); });
        changed("resolution thumb", [](Issue &i) { i.resolutionThumbURL = u"/uploads/r2_thumb.jpg"_s; });
        changed("resolution text", [](Issue &i) { i.resolutionTextURL.reset(); });
        changed("status", [](Issue &i) { i.status = IssueStatus::resolved; });
        changed("priority", [](Issue &i) { i.priority = Priority::low; });
        changed("due date", [](Issue &i) { i.dueDate = u"2024-03-13"_s; });
        changed("created at", [](Issue &i) { i.createdAt = u"2024-03-01T08:15:31Z"_s; });
        changed("creator", [](Issue &i) { i.createdBy = 12; });
        changed("creator absent", [](Issue &i) { i.createdBy.reset(); });
        changed("creator name", [](Issue &i) { i.createdByUsername = u"marta2"_s; });
        changed("plan", [](Issue &i) { i.mapID = 5; });
        changed("plan absent", [](Issue &i) { i.mapID.reset(); });
        changed("assignee", [](Issue &i) { i.assignedTo = 11; });
        changed("assignee name", [](Issue &i) { i.assignedToUsername.reset(); });
        // Fields mixed regardless of their order would hash these alike.
        changed("title and category swapped", [](Issue &i) { std::swap(i.title, i.category); });
        changed("lat and lng swapped", [](Issue &i) { std::swap(i.lat, i.lng); });
        changed("photo and thumb swapped", [](Issue &i) { std::swap(i.photoURL, i.thumbURL); });
        // Ids and names trade places together, so the row holds the same four values as the full
        // task and differs only in which role each person has.
        changed("creator and assignee swapped", [](Issue &i) {
            std::swap(i.createdBy, i.assignedTo);
            std::swap(i.createdByUsername, i.assignedToUsername);
        });

        // A present empty or zero value is not an absent one.
        Issue none = full;
        none.lat.reset();
        none.photoURL.reset();
        none.mapID.reset();
        // The base is now the task with these three fields absent, so each row sets a value that
        // is easily confused with nothing: 0.0, an empty text, or id 0.
        const auto present = changedFrom(none);
        present("zero lat against none", [](Issue &i) { i.lat = 0.0; });
        present("empty photo against none", [](Issue &i) { i.photoURL = QString(); });
        present("zero plan against none", [](Issue &i) { i.mapID = 0; });

        // Floating-point comparison treats 0.0 and -0.0 as equal although their bits differ. Equal
        // tasks must hash alike, so a hash taken from the raw bytes of the coordinates would fail
        // this row.
        Issue positiveZero = full;
        positiveZero.lat = 0.0;
        positiveZero.lng = 0.0;
        Issue negativeZero = full;
        negativeZero.lat = -0.0;
        negativeZero.lng = -0.0;
        QTest::newRow("+0 and -0 are the same place") << positiveZero << negativeZero << true;
        // The second task is decoded afresh, so the match has to come from the content of the
        // strings and not from storage shared with the first.
        QTest::newRow("same task") << full << fullIssue() << true;
    }

    void issueHashFollowsEveryField() { checkHashingRow<Issue>(); }

    void refHashesFollowEveryField_data()
    {
        QTest::addColumn<MapRef>("a");
        QTest::addColumn<MapRef>("b");
        QTest::addColumn<bool>("equal");
        // The parent is set and differs from the id, which lets the swapped row, {7, ..., 4}
        // against {4, ..., 7}, catch a hash that ignores which of the two numbers is which.
        const MapRef plan{4, u"Plano 4"_s, 7};
        QTest::newRow("plan id") << plan << MapRef{5, u"Plano 4"_s, 7} << false;
        QTest::newRow("plan name") << plan << MapRef{4, u"Plano 5"_s, 7} << false;
        QTest::newRow("plan parent") << plan << MapRef{4, u"Plano 4"_s, 8} << false;
        QTest::newRow("plan parent absent") << plan << MapRef{4, u"Plano 4"_s, std::nullopt} << false;
        QTest::newRow("plan parent zero against none")
            << MapRef{4, u"Plano 4"_s, 0} << MapRef{4, u"Plano 4"_s, std::nullopt} << false;
        QTest::newRow("plan id and parent swapped") << plan << MapRef{7, u"Plano 4"_s, 4} << false;
        QTest::newRow("same plan") << plan << MapRef{4, u"Plano 4"_s, 7} << true;
    }

    void refHashesFollowEveryField() { checkHashingRow<MapRef>(); }

    // With just two fields, a row for each is enough; the empty name is added so that clearing the
    // text is seen as a change too.
    void userHashFollowsEveryField_data()
    {
        QTest::addColumn<UserRef>("a");
        QTest::addColumn<UserRef>("b");
        QTest::addColumn<bool>("equal");
        const UserRef ana{1, u"ana"_s};
        QTest::newRow("id") << ana << UserRef{2, u"ana"_s} << false;
        QTest::newRow("name") << ana << UserRef{1, u"anna"_s} << false;
        QTest::newRow("empty name") << ana << UserRef{1, QString()} << false;
        QTest::newRow("same user") << ana << UserRef{1, u"ana"_s} << true;
    }

    void userHashFollowsEveryField() { checkHashingRow<UserRef>(); }

    void recordsWorkAsSetMembers()
    {
        Issue a = minimalIssue();
        a.lat = 0.0;
        Issue b = a;
        b.lat = -0.0;
        const Issue absent = minimalIssue();
        // The tasks at 0.0 and -0.0 count as one member and the one without a latitude as another,
        // hence 2. That takes both equality and hash: equal records with different hashes could
        // both stay in the set.
        QCOMPARE((QSet<Issue>{a, b, absent}).size(), 2);

        // NaN is unequal to itself, and the task inherits that: one with such a coordinate doesn't
        // even equal its own copy, so a set could not find it again.
        Issue nan = minimalIssue();
        nan.lng = std::nan("");
        QVERIFY(!(nan == nan));

        // The first and third maps are the same and merge, while parent 0 stays apart from no
        // parent, leaving 2 of 3. The users below merge in the same way.
        QCOMPARE((QSet<MapRef>{{4, u"Plano 4"_s, std::nullopt}, {4, u"Plano 4"_s, 0}, {4, u"Plano 4"_s, std::nullopt}}).size(), 2);
        QCOMPARE((QSet<UserRef>{{1, u"a"_s}, {1, u"a"_s}, {1, u"b"_s}}).size(), 2);
    }
};

// Runs the tests with a QCoreApplication and no GUI, so no display is needed. The include after it
// is required because a class with Q_OBJECT is defined in a .cpp: its generated code has to be
// compiled where the class is visible.
QTEST_GUILESS_MAIN(tst_TaskRecords)
#include "tst_TaskRecords.moc"
