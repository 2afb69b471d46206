// Records of the activity around tasks: comments, history, statistics, health and notifications.
// Which keys are strict and which fall back to a default is part of the interface with the server.

#include "core/AppNotification.h"
#include "core/Comment.h"
#include "core/HealthStatus.h"
#include "core/IssueLog.h"
#include "core/IssueStats.h"
#include "core/Json.h"
#include "core/NotificationList.h"
#include "core/StatsDetails.h"

#include "support/RecordTestHelpers.h"

#include <QTest>

// Checks how the activity records are decoded from JSON, written back, labelled and identified, as
// tables of small cases. Qt Test runs each slot once per row of the slot of the same name ending
// in _data, and the row passes through checkDecodingRow, tryDecode or a direct comparison. Where a
// record comes out, some tests also write it and read it again. The records travel as table
// columns, which are stored by metatype, hence the declarations at the top. The slots share no
// state, so one can run alone.
Q_DECLARE_METATYPE(Comment)
Q_DECLARE_METATYPE(IssueLog)
Q_DECLARE_METATYPE(IssueStats)
Q_DECLARE_METATYPE(StatsDetails)
Q_DECLARE_METATYPE(HealthStatus)
Q_DECLARE_METATYPE(AppNotification)

namespace {

// Sets only what the list rows below send for every kind of item. The user name, preview, action
// and new value keep the state of a fresh AppNotification, and the id cases depend on that: a
// field which a test doesn't assign must count as absent.
AppNotification notification(AppNotification::Kind kind, qint64 issue, const QString &createdAt)
{
    AppNotification n;
    n.type = kind;
    n.issueID = issue;
    n.issueTitle = QStringLiteral("Fuga");
    n.createdAt = createdAt;
    return n;
}

} // namespace

class tst_ActivityRecords : public QObject
{
    Q_OBJECT

private slots:
    // Only id and text are strict here. The expected values are written in the order id, issue,
    // user, username, parent, text, creation date, replies, so a change in the order of Comment's
    // members changes what these rows mean.
    void comments_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<Comment>("expected");
        // The two kinds of fallback differ: missing issue and user ids become 0, while username
        // and parent_id stay without a value.
        QTest::newRow("only id and text") << QByteArray(R"({"id":5,"text":"hola"})") << true
                                          << Comment{5, 0, 0, std::nullopt, std::nullopt, "hola", "", {}};
        // A null must give the same result as a missing key, for plain and optional fields alike
        // and for the list of replies.
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"id":5,"issue_id":null,"user_id":null,"username":null,"parent_id":null,"text":"a","created_at":null,"replies":null})")
            << true << Comment{5, 0, 0, std::nullopt, std::nullopt, "a", "", {}};
        // Replies are decoded by the same rules at every depth: comment 3 sits inside 2, which
        // sits inside 1. Nothing is inherited on the way down, so the replies have issue 0 and
        // user 0 although the root has 4 and 2.
        QTest::newRow("tree") << QByteArray(R"({"id":1,"issue_id":4,"user_id":2,"username":"ana","text":"a","created_at":"t",)"
                                            R"("replies":[{"id":2,"parent_id":1,"text":"b","replies":[{"id":3,"parent_id":2,"text":"c"}]}]})")
                              << true
                              << Comment{1, 4, 2, "ana", std::nullopt, "a", "t",
                                         {Comment{2, 0, 0, std::nullopt, 1, "b", "", {Comment{3, 0, 0, std::nullopt, 2, "c", "", {}}}}}};
        // Reply 3 has no text, and its failure travels up: the valid root and the valid reply 2
        // are lost too, instead of a shorter list being returned.
        QTest::newRow("a reply without text fails the whole comment")
            << QByteArray(R"({"id":1,"text":"a","replies":[{"id":2,"text":"b"},{"id":3}]})") << false << Comment{};
        // A default covers a missing key or a null, not a value of the wrong type. The text "4" is
        // neither converted to 4 nor replaced with 0.
        QTest::newRow("issue_id as digits in a text fails despite its default")
            << QByteArray(R"({"id":1,"issue_id":"4","text":"a"})") << false << Comment{};
        QTest::newRow("missing id") << QByteArray(R"({"text":"a"})") << false << Comment{};
        // For a strict key null is as bad as absence, whereas created_at accepts null and becomes
        // an empty text.
        QTest::newRow("text null") << QByteArray(R"({"id":1,"text":null})") << false << Comment{};
        // An empty object isn't taken for an empty list, although both hold nothing.
        QTest::newRow("replies as an object") << QByteArray(R"({"id":1,"text":"a","replies":{}})") << false << Comment{};
    }

    void comments() { checkDecodingRow<Comment>(); }

    // Writing isn't the mirror image of the input text. Fields with a default are written even
    // when the input lacked them, and optional ones without a value are left out rather than sent
    // as null.
    void commentWritesDefaultsAndLeavesAbsentOut()
    {
        const Comment c = Json::decodeBytes<Comment>(R"({"id":5,"text":"hola","replies":[{"id":6,"parent_id":5,"text":"r"}]})");
        const QJsonObject o = c.toJson();
        // The input had no issue_id, so this 0 is the default that decoding put in.
        QCOMPARE(o.value(QLatin1StringView("issue_id")), QJsonValue(0));
        QCOMPARE(o.value(QLatin1StringView("created_at")), QJsonValue(QString()));
        QVERIFY(!o.contains(QLatin1StringView("username")));
        QVERIFY(!o.contains(QLatin1StringView("parent_id")));
        // The root has no parent and omits the key, while its reply has parent 5 and must keep it.
        // This shows that nested comments are written by the same rule.
        QCOMPARE(o.value(QLatin1StringView("replies")).toArray().at(0).toObject().value(QLatin1StringView("parent_id")), QJsonValue(5));
        // The texts differ but the records are equal, because the 0 and the empty text written out
        // are the very values that reading gives for missing keys.
        QCOMPARE(Comment::fromJson(o), c);
    }

    // A history entry is stricter than a comment: id, issue_id, action and created_at have no
    // default, and only the user and the old and new values may be missing.
    void history_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<IssueLog>("expected");
        QTest::newRow("without optional keys")
            << QByteArray(R"({"id":1,"issue_id":4,"action":"create","created_at":"t"})") << true
            << IssueLog{1, 4, std::nullopt, "create", std::nullopt, std::nullopt, "t"};
        QTest::newRow("full") << QByteArray(R"({"id":1,"issue_id":4,"user_id":9,"action":"assign","old_value":"a","new_value":"b","created_at":"t"})")
                              << true << IssueLog{1, 4, 9, "assign", "a", "b", "t"};
        // The same key falls back to an empty text in a comment; here its absence fails the
        // record.
        QTest::newRow("missing created_at") << QByteArray(R"({"id":1,"issue_id":4,"action":"create"})") << false << IssueLog{};
        // A comment reads this null as 0, but an entry must name its task.
        QTest::newRow("issue_id null") << QByteArray(R"({"id":1,"issue_id":null,"action":"create","created_at":"t"})") << false
                                       << IssueLog{};
        // Optional means that the key may be missing, not that its type is free: the number 3
        // isn't turned into the text "3".
        QTest::newRow("old_value as a number") << QByteArray(R"({"id":1,"issue_id":4,"action":"x","old_value":3,"created_at":"t"})")
                                               << false << IssueLog{};
    }

    void history()
    {
        // Rows that must fail yield no record, so the second read is done only when there is one
        // to write.
        if (const std::optional<IssueLog> l = checkDecodingRow<IssueLog>())
            compareReadsBack(*l);
    }

    // Known codes become Spanish labels and others come back unchanged, so a code that the client
    // doesn't know still shows something.
    void actionLabels_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("label");
        QTest::newRow("create") << "create" << "Creación";
        // Two spellings of the code lead to one label, here and for update_map and update_map_id
        // below. Dropping either would show the raw code instead.
        QTest::newRow("update_status") << "update_status" << "Cambio de estado";
        QTest::newRow("status") << "status" << "Cambio de estado";
        QTest::newRow("assign") << "assign" << "Asignación";
        QTest::newRow("update_priority") << "update_priority" << "Cambio de prioridad";
        QTest::newRow("update_due_date") << "update_due_date" << "Fecha límite";
        QTest::newRow("update_category") << "update_category" << "Cambio de categoría";
        QTest::newRow("update_map") << "update_map" << "Cambio de plano";
        QTest::newRow("update_map_id") << "update_map_id" << "Cambio de plano";
        // The match is exact. A different capital or a trailing space makes the code unknown, and
        // it is returned as it came, with its space.
        QTest::newRow("other case is another code") << "Create" << "Create";
        QTest::newRow("not trimmed") << "assign " << "assign ";
        QTest::newRow("unknown") << "delete" << "delete";
        QTest::newRow("empty") << "" << "";
    }

    void actionLabels()
    {
        QFETCH(QString, action);
        QFETCH(QString, label);
        QCOMPARE(IssueLog::label(action), label);
    }

    // Every count may be missing and becomes 0. The expected values are in the order open, in
    // progress, resolved, total.
    void stats_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<IssueStats>("expected");
        QTest::newRow("empty object") << QByteArray("{}") << true << IssueStats{};
        // The total stays 0 although 4 tasks are in progress: it is read from its own key and not
        // added up from the others.
        QTest::newRow("only in_progress") << QByteArray(R"({"in_progress":4})") << true << IssueStats{0, 4, 0, 0};
        // An unknown key is ignored without failing, so a misspelt one shows up only as a count of
        // 0.
        QTest::newRow("camelCase key is not read") << QByteArray(R"({"inProgress":4})") << true << IssueStats{};
        // The counts add up to 3 but the server's 9 is kept. Recomputing the total while decoding
        // would break this row.
        QTest::newRow("total as sent") << QByteArray(R"({"open":1,"in_progress":1,"resolved":1,"total":9})") << true
                                       << IssueStats{1, 1, 1, 9};
        QTest::newRow("null is 0") << QByteArray(R"({"open":null})") << true << IssueStats{};
        QTest::newRow("text fails") << QByteArray(R"({"open":"4"})") << false << IssueStats{};
        // A fraction is refused instead of being rounded or cut to 1.
        QTest::newRow("fraction fails") << QByteArray(R"({"open":1.5})") << false << IssueStats{};
        // Valid JSON isn't enough: the outer value has to be an object, even when it would hold no
        // keys.
        QTest::newRow("a list fails") << QByteArray("[]") << false << IssueStats{};
    }

    void stats() { checkDecodingRow<IssueStats>(); }

    // These keys are in camelCase, the reverse of the counts above, where in_progress is the
    // accepted form. Making the two records uniform would lose data without an error, since
    // unknown keys are ignored.
    void statsDetails_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<StatsDetails>("expected");
        QTest::newRow("empty object") << QByteArray("{}") << true << StatsDetails{};
        QTest::newRow("snake_case key is not read") << QByteArray(R"({"by_status":{"open":1}})") << true << StatsDetails{};
        QTest::newRow("nulls") << QByteArray(R"({"byStatus":null,"byCategory":null,"byUser":null})") << true << StatsDetails{};
        // The first two fields map a name to a count and the third is a list of rows. The outer
        // braces on each hold the container and the inner ones its single entry.
        QTest::newRow("full") << QByteArray(R"({"byStatus":{"open":2},"byCategory":{"Fontanería":3},"byUser":[{"username":"ana","count":5}]})")
                              << true
                              << StatsDetails{{{"open", 2}}, {{"Fontanería", 3}}, {UserCount{"ana", 5}}};
        // The whole list may be missing, but a row that is present must be complete: the count
        // isn't assumed to be 0.
        QTest::newRow("row without count") << QByteArray(R"({"byUser":[{"username":"ana"}]})") << false << StatsDetails{};
        QTest::newRow("count as text") << QByteArray(R"({"byStatus":{"open":"2"}})") << false << StatsDetails{};
        // An empty list doesn't pass as an empty map, just as replies can't be an object.
        QTest::newRow("map as a list") << QByteArray(R"({"byCategory":[]})") << false << StatsDetails{};
    }

    void statsDetails()
    {
        if (const std::optional<StatsDetails> d = checkDecodingRow<StatsDetails>())
            compareReadsBack(*d);
    }

    // Only ok is strict. The two times stay without a value when missing, so an unknown latency
    // can be told from one of 0 ms.
    void health_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<HealthStatus>("expected");
        QTest::newRow("ok only") << QByteArray(R"({"ok":true})") << true << HealthStatus{true, std::nullopt, std::nullopt};
        QTest::newRow("full") << QByteArray(R"({"ok":false,"uptimeSec":12,"latencyMs":3})") << true << HealthStatus{false, 12, 3};
        // Numbers don't count as flags, so 1 isn't read as true.
        QTest::newRow("ok as the number 1") << QByteArray(R"({"ok":1})") << false << HealthStatus{};
        // Unlike the statistics, an empty object fails, because a missing ok must not pass for a
        // false one.
        QTest::newRow("empty object") << QByteArray("{}") << false << HealthStatus{};
        QTest::newRow("uptime as text") << QByteArray(R"({"ok":true,"uptimeSec":"12"})") << false << HealthStatus{};
    }

    void health() { checkDecodingRow<HealthStatus>(); }

    // The expected column is a count, so that an empty list (0) and a list that fails (-1) can't
    // be confused.
    void notificationLists_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count"); // -1: the list fails
        QTest::newRow("no items") << QByteArray(R"({"items":[]})") << 0;
        // The items key is strict: neither its absence nor a null is read as an empty list.
        QTest::newRow("empty object") << QByteArray("{}") << -1;
        QTest::newRow("items null") << QByteArray(R"({"items":null})") << -1;
        QTest::newRow("items an object") << QByteArray(R"({"items":{}})") << -1;
        QTest::newRow("three kinds")
            << QByteArray(R"({"items":[{"type":"comment","issue_id":1,"issue_title":"a","created_at":"t"},)"
                          R"({"type":"reply","issue_id":1,"issue_title":"a","created_at":"t"},)"
                          R"({"type":"log","issue_id":1,"issue_title":"a","created_at":"t"}]})")
            << 3;
        // The items before and after are valid, yet the result is -1 and not 2. A kind added on
        // the server therefore makes the whole list unreadable until it is known here.
        QTest::newRow("one unknown kind fails all")
            << QByteArray(R"({"items":[{"type":"comment","issue_id":1,"issue_title":"a","created_at":"t"},)"
                          R"({"type":"mention","issue_id":1,"issue_title":"a","created_at":"t"},)"
                          R"({"type":"log","issue_id":1,"issue_title":"a","created_at":"t"}]})")
            << -1;
        QTest::newRow("kind in capitals") << QByteArray(R"({"items":[{"type":"Comment","issue_id":1,"issue_title":"a","created_at":"t"}]})") << -1;
        QTest::newRow("kind as a number") << QByteArray(R"({"items":[{"type":1,"issue_id":1,"issue_title":"a","created_at":"t"}]})") << -1;
        QTest::newRow("missing title") << QByteArray(R"({"items":[{"type":"log","issue_id":1,"created_at":"t"}]})") << -1;
        // text_preview may be missing, but a wrong type in it still fails the item and with it the
        // list.
        QTest::newRow("preview as a number")
            << QByteArray(R"({"items":[{"type":"log","issue_id":1,"issue_title":"a","created_at":"t","text_preview":2}]})") << -1;
    }

    void notificationLists()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        const std::optional<NotificationList> list = tryDecode<NotificationList>(json);
        // The size is cast because QCOMPARE needs the same type on both sides.
        QCOMPARE(list ? int(list->items.size()) : -1, count);
        // A row that expects -1 passes the comparison with no list, so this guard is needed before
        // the value is used.
        if (list)
            compareReadsBack(*list);
    }

    void notificationReadsOptionalFields()
    {
        const AppNotification n = Json::decodeBytes<AppNotification>(
            R"({"type":"reply","issue_id":12,"issue_title":"Fuga","created_at":"t","commenter_username":"ana",)"
            R"("text_preview":"Voy","action":null})");
        // The action is left unassigned here, so the comparison proves that the null in the JSON
        // was read as absent and not as an empty text.
        AppNotification expected = notification(AppNotification::Kind::reply, 12, QStringLiteral("t"));
        expected.commenterUsername = QStringLiteral("ana");
        expected.textPreview = QStringLiteral("Voy");
        QCOMPARE(n, expected);
        const QJsonObject o = n.toJson();
        QCOMPARE(o.value(QLatin1StringView("type")), QJsonValue(QStringLiteral("reply")));
        // An absent action is left out when written; the null that was received isn't sent back.
        QVERIFY(!o.contains(QLatin1StringView("action")));
    }

    // The id is kind, task, creation date and a last part, joined by hyphens. The last part is the
    // action if there is one, otherwise the preview, otherwise nothing.
    void notificationIds_data()
    {
        QTest::addColumn<AppNotification>("item");
        QTest::addColumn<QString>("id");
        AppNotification log = notification(AppNotification::Kind::log, 12, QStringLiteral("2024-05-01T10:00:00Z"));
        log.action = QStringLiteral("update_status");
        QTest::newRow("history item") << log << "log-12-2024-05-01T10:00:00Z-update_status";
        const AppNotification bare = notification(AppNotification::Kind::comment, 12, QStringLiteral("t"));
        // The hyphen before the last part is written even when that part is empty, so
        // "comment-12-t" would be wrong.
        QTest::newRow("required keys only end with a hyphen") << bare << "comment-12-t-";
        AppNotification emptyAction = bare;
        // Assigning an empty text gives the field a value, which differs from leaving it absent.
        // The choice depends on presence and not on content, so "hola" isn't used.
        emptyAction.action = QString();
        emptyAction.textPreview = QStringLiteral("hola");
        QTest::newRow("an empty action wins over the preview") << emptyAction << "comment-12-t-";
        AppNotification preview = bare;
        // Hyphens inside a part aren't escaped, and dates contain them too, so an id can be
        // compared but not split back into its parts.
        preview.textPreview = QStringLiteral("hola-adiós");
        QTest::newRow("preview without action") << preview << "comment-12-t-hola-adiós";
        // The separator is followed by the minus sign of -4, which gives the double hyphen.
        AppNotification negative = notification(AppNotification::Kind::reply, -4, QStringLiteral("t"));
        QTest::newRow("negative task") << negative << "reply--4-t-";
    }

    void notificationIds()
    {
        QFETCH(AppNotification, item);
        QFETCH(QString, id);
        QCOMPARE(item.id(), id);
    }

    // The new value takes part in equality but not in the id: both items give
    // "log-1-t-update_status". Comparing ids alone can't tell these two changes apart.
    void itemsDifferingOnlyInNewValueShareTheIdButAreNotEqual()
    {
        AppNotification a = notification(AppNotification::Kind::log, 1, QStringLiteral("t"));
        a.action = QStringLiteral("update_status");
        a.newValue = QStringLiteral("open");
        AppNotification b = a;
        b.newValue = QStringLiteral("resolved");
        QVERIFY(a != b);
        QCOMPARE(a.id(), b.id());
    }
};

// The guiless main creates a QCoreApplication, so the tests need no display. The moc file has to
// be included after it because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_ActivityRecords)
#include "tst_ActivityRecords.moc"
