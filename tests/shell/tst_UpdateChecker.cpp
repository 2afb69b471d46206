/*
 * Tests UpdateChecker at two levels: its rules for versions, tags and addresses directly from
 * tables, and whole checks against a local HTTP server. In a whole check a reply is prepared
 * first, check() or checkIfDue() returns a task, runTask() drives it to its end, and the test then
 * reads the known release, the error text, the signals and the stored time. The server, the fake
 * clock m_now and QSettings are shared by the tests, and init() resets all three before each test
 * and data row. Literals such as the repository path must agree with the configuration built in
 * makeChecker().
 */
#include "core/APIClient.h"
#include "core/Json.h"
#include "core/NetworkAccess.h"
#include "shell/GitHubReleaseDTO.h"
#include "shell/UpdateChecker.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using OptionalRelease = std::optional<AppRelease>;

namespace {

// The quarter second makes lost precision visible: QCOMPARE allows doubles of this size to differ
// by only about 0.0017, so a time cut to whole seconds would fail.
constexpr double fixedNow = 1'700'000'000.25;

QJsonObject asset(const QString &name, const QString &url)
{
    return QJsonObject{{"name", name}, {"browser_download_url", url}, {"size", 10}};
}

// Each element is marked as a prerelease, so the tests that expect a release from one also show
// that this flag does not rule it out. The page address is built from the tag in the same way as
// in release(), and the two have to stay in step for the comparisons to hold.
QJsonObject element(const QString &tag, bool draft = false, QJsonArray assets = {})
{
    return QJsonObject{{"tag_name", tag},
                       {"html_url", "https://example.com/releases/" + tag},
                       {"draft", draft},
                       {"prerelease", true},
                       {"assets", assets}};
}

AppRelease release(const QString &version, qint64 build, const QString &tag,
                   std::optional<QString> dmg = std::nullopt)
{
    return AppRelease{version, build, QUrl("https://example.com/releases/" + tag),
                      dmg ? std::optional<QUrl>(QUrl(*dmg)) : std::nullopt};
}

} // namespace

class tst_UpdateChecker : public QObject
{
    Q_OBJECT

private:
    // Needs the server from init(), whose address goes into the configuration. The clock callback
    // reads m_now at the time of the call, so a test can move the time of a checker that already
    // exists by changing the member.
    std::unique_ptr<UpdateChecker> makeChecker(const QString &version = "1.4.2", const QString &build = "37",
                                               std::chrono::milliseconds timeout = 8s)
    {
        UpdateChecker::Configuration configuration;
        configuration.releaseFeedBaseURL = m_server->url().toString();
        configuration.releaseRepository = QStringLiteral("tarnvik/orvanta");
        configuration.versionText = version;
        configuration.buildText = build;
        configuration.timeout = timeout;
        auto checker = std::make_unique<UpdateChecker>(sharedNetworkAccessManager(), configuration);
        checker->setClock([this] { return m_now; });
        return checker;
    }

    // Queues one reply, so it has to be called before each check that is to receive this feed.
    // Tests in which several requests get the same answer use route() instead.
    void serveFeed(const QJsonArray &feed) { m_server->enqueue(RecordingServer::Reply::json(200, feed)); }

    // Gives an invalid QVariant as long as no time has been stored, which the tests use to tell
    // "never succeeded" from a real time.
    static QVariant storedTime() { return QSettings().value(UpdateChecker::lastCheckedAtKey); }

    std::unique_ptr<RecordingServer> m_server;
    double m_now = fixedNow;

private slots:
    void initTestCase()
    {
        // Runs once before the first init(), so the test settings are set up before init() clears
        // QSettings.
        useTestSettings();
    }

    void init()
    {
        QSettings().clear();
        m_now = fixedNow;
        // A new server also starts with an empty queue and a request count of zero, so the counts
        // below belong to one data row.
        m_server = std::make_unique<RecordingServer>();
        QVERIFY(m_server->isListening());
    }

    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.4.2" << "1.4.2" << 0;
        // Pieces are compared as numbers: 10 is greater than 9, although "1.10" sorts before "1.9"
        // as text.
        QTest::newRow("numeric, not textual") << "1.10" << "1.9" << 1;
        QTest::newRow("shorter major wins") << "2" << "1.99" << 1;
        QTest::newRow("extra piece") << "1.0.0.1" << "1" << 1;
        QTest::newRow("missing pieces are zero") << "1.0" << "1" << 0;
        QTest::newRow("older") << "1.4.2" << "1.4.10" << -1;
        // Dropping the word leaves 1 and 3, equal to "1.3". Counting it as zero would give 1.0.3,
        // which is older than 1.3.
        QTest::newRow("word piece dropped, not zero") << "1.beta.3" << "1.3" << 0;
        // A piece must be a number as a whole: "2-beta" is dropped rather than read as 2, which
        // leaves just 1.
        QTest::newRow("piece with suffix dropped") << "1.2-beta" << "1" << 0;
        QTest::newRow("empty pieces dropped") << "..1..2." << "1.2" << 0;
        QTest::newRow("empty text is zero") << "" << "0.0" << 0;
        QTest::newRow("signed pieces") << "1.+2" << "1.2" << 0;
        // The missing second piece of "1" counts as 0, and -2 is below 0, so the longer text is
        // the older version.
        QTest::newRow("negative piece") << "1.-2" << "1" << -1;
        QTest::newRow("overflowing piece dropped") << "1.99999999999999999999" << "1" << 0;
        // The two values differ by one at the top of the signed 64-bit range. As doubles they
        // would round to the same number and compare equal.
        QTest::newRow("largest piece") << "9223372036854775807" << "9223372036854775806" << 1;
    }

    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
        // Swapping the arguments must flip the sign, so each row covers both directions; for equal
        // versions both results are 0.
        QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
    }

    void releaseFromTag_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<OptionalRelease>("expected");
        const OptionalRelease none;
        const QString dmg = "https://example.com/Orvanta.dmg";

        QTest::newRow("version and build") << element("macos-v1.4.2-37") << OptionalRelease(release("1.4.2", 37, "macos-v1.4.2-37"));
        // The build is what follows the last dash, so "2.0-rc-5" gives version "2.0-rc" and build
        // 5. Splitting at the first dash would leave "rc-5", which is not a number.
        QTest::newRow("last dash splits") << element("macos-v2.0-rc-5") << OptionalRelease(release("2.0-rc", 5, "macos-v2.0-rc-5"));
        QTest::newRow("empty version") << element("macos-v-5") << OptionalRelease(release("", 5, "macos-v-5"));
        QTest::newRow("signed build") << element("macos-v1.0-+7") << OptionalRelease(release("1.0", 7, "macos-v1.0-+7"));
        // The prefix contains a dash of its own, which must not count as the one that separates
        // version and build.
        QTest::newRow("no dash") << element("macos-v1.4.2") << none;
        QTest::newRow("empty build") << element("macos-v1.4.2-") << none;
        QTest::newRow("build not a number") << element("macos-v1.4.2-b7") << none;
        // This is one more than the largest signed 64-bit number, so the tag is rejected instead
        // of wrapping to a negative build.
        QTest::newRow("build overflows") << element("macos-v1.4.2-9223372036854775808") << none;
        QTest::newRow("foreign prefix") << element("v1.4.2-37") << none;
        QTest::newRow("prefix is case-sensitive") << element("MACOS-v1.4.2-37") << none;
        QTest::newRow("draft") << element("macos-v1.4.2-37", true) << none;
        // The text file is passed over, and of the two disk images the first in list order
        // supplies the address.
        QTest::newRow("first disk image")
            << element("macos-v1.0-1", false,
                       {asset("notes.txt", "https://example.com/n"), asset("Orvanta.dmg", dmg),
                        asset("Other.dmg", "https://example.com/other.dmg")})
            << OptionalRelease(release("1.0", 1, "macos-v1.0-1", dmg));
        // Without a matching disk image the release still counts; just its dmgURL stays empty.
        QTest::newRow("suffix is case-sensitive")
            << element("macos-v1.0-1", false, {asset("Orvanta.DMG", dmg)}) << OptionalRelease(release("1.0", 1, "macos-v1.0-1"));
    }

    void releaseFromTag()
    {
        QFETCH(QJsonObject, json);
        QFETCH(OptionalRelease, expected);
        const GitHubReleaseDTO dto = GitHubReleaseDTO::fromJson(json);
        QCOMPARE(dto.appRelease(UpdateChecker::tagPrefix, UpdateChecker::diskImageSuffix), expected);
    }

    void feedDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        // Changes one key of the second element and leaves the first valid, so the failing rows
        // show that a single bad entry makes the whole feed fail. An undefined value stands for a
        // missing key, which is a different case from null.
        const auto with = [](const char *key, const QJsonValue &value) {
            QJsonObject o = element("macos-v1.0-1");
            if (value.isUndefined())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value);
            return QJsonDocument(QJsonArray{element("macos-v0.9-1"), o}).toJson();
        };
        QTest::newRow("empty list") << QByteArray("[]") << true;
        QTest::newRow("other keys ignored") << with("extra", QJsonObject{{"x", 1}}) << true;
        QTest::newRow("foreign tag is no failure") << with("tag_name", "android-1") << true;
        // The draft flag does not excuse an incomplete element: the list is decoded in full before
        // drafts are left out.
        QTest::newRow("missing assets, even on a draft")
            << QJsonDocument(QJsonArray{QJsonObject{{"tag_name", "macos-v1-1"}, {"html_url", "https://e.com"}, {"draft", true}}}).toJson()
            << false;
        // null is not read as false, so an element whose draft state is unknown is not offered.
        QTest::newRow("null draft") << with("draft", QJsonValue::Null) << false;
        QTest::newRow("missing tag") << with("tag_name", QJsonValue::Undefined) << false;
        QTest::newRow("draft as text") << with("draft", "false") << false;
        QTest::newRow("tag as number") << with("tag_name", 1) << false;
        QTest::newRow("html_url not a URL") << with("html_url", "http://exa mple.com/") << false;
        QTest::newRow("html_url empty") << with("html_url", "") << false;
        QTest::newRow("asset without name") << with("assets", QJsonArray{QJsonObject{{"browser_download_url", "https://e.com/a"}}}) << false;
        // The address has to pass strict parsing. QUrl's default tolerant mode would accept the
        // space and encode it as %20.
        QTest::newRow("asset URL not a URL") << with("assets", QJsonArray{asset("a.dmg", "https://e.com/a b")}) << false;
        QTest::newRow("assets not a list") << with("assets", QJsonObject{}) << false;
        QTest::newRow("object instead of list") << QByteArray(R"({"message":"Not Found"})") << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false;
    }

    void feedDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        auto checker = makeChecker();
        m_server->enqueue(RecordingServer::Reply::json(200, body));
        runTask(checker->check());
        QCOMPARE(checker->lastError().has_value(), !decodes);
        // The time is stored once the feed has decoded, even if it holds no release at all, as in
        // the empty list.
        QCOMPARE(storedTime().isValid(), decodes);
    }

    void newestRelease_data()
    {
        QTest::addColumn<QList<AppRelease>>("releases");
        QTest::addColumn<OptionalRelease>("expected");
        const AppRelease a37 = release("1.4.2", 37, "a");
        const AppRelease a38 = release("1.4.2", 38, "b");
        const AppRelease twin = release("1.4.2", 38, "twin");
        const AppRelease newer = release("1.10", 1, "c");
        const AppRelease zero = release("1.4.2.0", 37, "d");
        QTest::newRow("empty") << QList<AppRelease>{} << OptionalRelease();
        QTest::newRow("higher build wins, later") << QList{a37, a38} << OptionalRelease(a38);
        QTest::newRow("higher build wins, earlier") << QList{a38, a37} << OptionalRelease(a38);
        QTest::newRow("equal version and build: first wins") << QList{a38, twin} << OptionalRelease(a38);
        // The version decides before the build: 1.10 beats 1.4.2 because 10 is greater than 4,
        // although its build is 1 against 38.
        QTest::newRow("newer version beats higher build") << QList{a38, newer, a37} << OptionalRelease(newer);
        QTest::newRow("equal versions in other spelling keep the first") << QList{a37, zero} << OptionalRelease(a37);
    }

    void newestRelease()
    {
        QFETCH(QList<AppRelease>, releases);
        QFETCH(OptionalRelease, expected);
        QCOMPARE(UpdateChecker::newestRelease(releases), expected);
    }

    void currentVersion_data()
    {
        QTest::addColumn<QString>("buildText");
        QTest::addColumn<qint64>("build");
        QTest::newRow("number") << "37" << qint64(37);
        QTest::newRow("signed") << "+5" << qint64(5);
        // A build text that is not one whole number becomes 0 instead of an error. Any positive
        // build of the same version in the feed then counts as higher.
        QTest::newRow("dotted") << "1.0.3" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }

    void currentVersion()
    {
        QFETCH(QString, buildText);
        QFETCH(qint64, build);
        const auto checker = makeChecker("2.1", buildText);
        QCOMPARE(checker->currentVersion(), (UpdateChecker::Version{"2.1", build}));
    }

    void updateAvailability_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("available");
        // The running application is 1.4.2 build 37.
        QTest::newRow("same version and build") << "macos-v1.4.2-37" << false;
        QTest::newRow("equal version, higher build") << "macos-v1.4.2.0-38" << true;
        QTest::newRow("newer version, lower build") << "macos-v1.4.10-1" << true;
        QTest::newRow("older version, higher build") << "macos-v1.4.1-99" << false;
        QTest::newRow("equal version, lower build") << "macos-v1.4.2-36" << false;
    }

    void updateAvailability()
    {
        QFETCH(QString, tag);
        QFETCH(bool, available);
        auto checker = makeChecker("1.4.2", "37");
        // Before the first check no release is known, and that has to read as "no update".
        QVERIFY(!checker->isUpdateAvailable());
        serveFeed({element(tag)});
        runTask(checker->check());
        QVERIFY(checker->latestRelease());
        QCOMPARE(checker->isUpdateAvailable(), available);
    }

    // The demo build reads its feed from the demo server: the built-in repository and version
    // find a release list there, and the demo is up to date.
    void demoServerAnswersTheBuiltInFeed()
    {
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral("node"), {QStringLiteral(ORVANTA_NODE_DIR "/fake-server.js"), QStringLiteral("0"),
                                              QStringLiteral("--demo")});
        QVERIFY(server.waitForStarted());
        QByteArray announced;
        // The macro evaluates its expression again on each poll, so the += collects output until a
        // line break arrives. Stopping earlier could cut the port number short.
        QTRY_VERIFY_WITH_TIMEOUT((announced += server.readAllStandardOutput()).contains("\n"), 20000);
        // 10 is the length of "LISTENING ", so "LISTENING 4321" followed by a line break yields
        // "4321". If the text has another form, the next line fails and prints it.
        const QByteArray port = announced.mid(announced.indexOf("LISTENING ") + 10).trimmed();
        QVERIFY2(port.toInt() > 0, announced.constData());

        // Here releaseRepository and timeout keep their defaults, while the address, version and
        // build are set below.
        UpdateChecker::Configuration configuration; // the built-in repository and version
        configuration.releaseFeedBaseURL = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port);
        configuration.versionText = QStringLiteral("1.0.0");
        configuration.buildText = QStringLiteral("1");
        UpdateChecker checker(sharedNetworkAccessManager(), configuration);
        runTask(checker.check());
        // The server is stopped before the comparisons, because a failing QCOMPARE returns from
        // the function at once and would skip this orderly end.
        server.closeWriteChannel();
        server.terminate();
        server.waitForFinished();

        QCOMPARE(checker.lastError(), std::nullopt);
        QVERIFY(checker.latestRelease().has_value());
        QCOMPARE(checker.latestRelease()->version, QStringLiteral("1.0.0"));
        QVERIFY(checker.latestRelease()->dmgURL.has_value());
        QVERIFY(!checker.isUpdateAvailable());
    }

    void checkSendsTheFeedRequestAndStoresTheOutcome()
    {
        auto checker = makeChecker();
        QSignalSpy checking(checker.get(), &UpdateChecker::isCheckingChanged);
        QSignalSpy latest(checker.get(), &UpdateChecker::latestReleaseChanged);
        const QString dmg = "https://example.com/1.5.dmg";
        // Of the four entries just 1.5 build 2 may win: the first is the running version, the
        // third is a draft and the fourth has a foreign prefix. The two left out carry version 9,
        // so either would win if it slipped through.
        serveFeed({element("macos-v1.4.2-37"), element("macos-v1.5-2", false, {asset("Orvanta.dmg", dmg)}),
                   element("macos-v9-1", true), element("windows-v9-1")});

        auto task = checker->check();
        // The flag is already set when check() returns, before the event loop has run, so a view
        // bound to it reacts at once.
        QVERIFY(checker->isChecking());
        runTask(std::move(task));

        QCOMPARE(m_server->requestCount(), 1);
        const RecordedRequest request = m_server->lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QStringLiteral("/repos/tarnvik/orvanta/releases"));
        QCOMPARE(request.rawQuery, QStringLiteral("per_page=10"));
        QCOMPARE(request.header("Accept"), QByteArray("application/vnd.github+json"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Orvanta-macOS-UpdateChecker"));
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(request.body.isEmpty());

        QCOMPARE(checker->latestRelease(), OptionalRelease(release("1.5", 2, "macos-v1.5-2", dmg)));
        QVERIFY(checker->isUpdateAvailable());
        QCOMPARE(checker->lastError(), std::nullopt);
        QVERIFY(!checker->isChecking());
        // One change to true at the start and one back to false at the end.
        QCOMPARE(checking.count(), 2);
        QCOMPARE(latest.count(), 1);
        QCOMPARE(storedTime().toDouble(), fixedNow);

        // The same outcome again notifies nobody about the release.
        serveFeed({element("macos-v1.5-2", false, {asset("Orvanta.dmg", dmg)})});
        runTask(checker->check());
        QCOMPARE(latest.count(), 1);
    }

    void failedCheckKeepsTheKnownReleaseAndStoredTime_data()
    {
        QTest::addColumn<RecordingServer::Reply>("reply");
        QTest::newRow("not found") << RecordingServer::Reply::json(404, QByteArray(R"({"message":"Not Found"})"));
        QTest::newRow("server error") << RecordingServer::Reply::json(500, QByteArray("[]"));
        QTest::newRow("rate limited") << RecordingServer::Reply::json(403, QByteArray("[]"));
        // 304 is not an error status in HTTP, but it brings no feed, so it counts as a failed
        // check like the others.
        QTest::newRow("no content status outside 2xx") << RecordingServer::Reply::empty(304);
        QTest::newRow("undecodable") << RecordingServer::Reply::json(200, QByteArray(R"([{"tag_name":"macos-v2-1"}])"));
        QTest::newRow("connection dropped") << RecordingServer::Reply::drop();
        // The delay of 2 s lies well beyond the 300 ms timeout that the test gives its checker.
        QTest::newRow("no answer within the timeout") << RecordingServer::Reply::json(200, QByteArray("[]")).withDelay(2s);
        // A well-formed feed, but far bigger than any real one.
        QTest::newRow("over the size cap")
            << RecordingServer::Reply::json(200, "[" + QByteArray(APIClient::defaultMaxReplyBytes, ' ') + "]");
    }

    // First makes a check succeed so that there is a known release and a stored time to lose, then
    // lets the second one fail. The oversized row is valid JSON, an empty list filled with blanks
    // and two bytes over the cap, so nothing but its size can make it fail.
    void failedCheckKeepsTheKnownReleaseAndStoredTime()
    {
        QFETCH(RecordingServer::Reply, reply);
        auto checker = makeChecker("1.0", "1", 300ms);
        serveFeed({element("macos-v1.4.2-37")});
        runTask(checker->check());
        const OptionalRelease known = checker->latestRelease();
        QVERIFY(known);

        // Moves the clock so that a time wrongly written by the failing check would differ from
        // fixedNow.
        m_now += 5000;
        m_server->route("GET", "/repos/tarnvik/orvanta/releases", reply);
        QSignalSpy errors(checker.get(), &UpdateChecker::lastErrorChanged);
        const auto outcome = runTask(checker->check());
        QVERIFY(outcome.finished);
        // The text is the same for all causes of failure, so a dropped connection and a bad status
        // look alike to the user.
        QCOMPARE(checker->lastError(), std::optional<QString>(QStringLiteral("No se pudo comprobar si hay una versión nueva.")));
        QCOMPARE(checker->latestRelease(), known);
        QVERIFY(!checker->isChecking());
        QCOMPARE(storedTime().toDouble(), fixedNow);
        // One signal although the check also clears the error when it starts: clearing an error
        // that is not set notifies nobody.
        QCOMPARE(errors.count(), 1);

        // The next check clears the error when it starts.
        m_server->enqueue(RecordingServer::Reply::json(200, QByteArray("[]")));
        auto next = checker->check();
        QCOMPARE(checker->lastError(), std::nullopt);
        runTask(std::move(next));
    }

    void feedWithoutQualifyingReleaseClearsTheKnownOne()
    {
        auto checker = makeChecker();
        serveFeed({element("macos-v2-1")});
        runTask(checker->check());
        QVERIFY(checker->latestRelease());

        m_now += 10;
        // A draft and a tag without the prefix both fail to qualify. The check itself succeeds, so
        // unlike a failed one it clears the known release and stores the new time.
        serveFeed({element("macos-v3-1", true), element("v3-1")});
        runTask(checker->check());
        QCOMPARE(checker->latestRelease(), std::nullopt);
        QCOMPARE(checker->lastError(), std::nullopt);
        QCOMPARE(storedTime().toDouble(), fixedNow + 10);
    }

    void checkIfDue_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("checks");
        QTest::newRow("never checked") << QVariant() << true;
        // A check is due when strictly more than 86400 seconds have passed: exactly 86400 is not
        // enough, 86400.5 is.
        QTest::newRow("exactly a day ago") << QVariant(fixedNow - 86400) << false;
        QTest::newRow("a moment over a day ago") << QVariant(fixedNow - 86400.5) << true;
        QTest::newRow("an hour ago") << QVariant(fixedNow - 3600) << false;
        // A stored time in the future gives a negative age, here -1000, which is not over a day,
        // so no check runs.
        QTest::newRow("clock set back") << QVariant(fixedNow + 1000) << false;
        // A settings backend may return a number as text, so the stored value has to be understood
        // in that form too.
        QTest::newRow("stored as text, recent") << QVariant(QString::number(fixedNow - 60, 'f', 3)) << false;
        QTest::newRow("stored as text, old") << QVariant(QString::number(fixedNow - 90000, 'f', 3)) << true;
    }

    void checkIfDue()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, checks);
        // For the "never checked" row the key is left absent instead of being written with an
        // invalid value.
        if (stored.isValid())
            QSettings().setValue(UpdateChecker::lastCheckedAtKey, stored);
        m_server->route("GET", "/repos/tarnvik/orvanta/releases", RecordingServer::Reply::json(200, QByteArray("[]")));
        auto checker = makeChecker();
        // The task has to finish also when no check is due, or code waiting for it would hang.
        QVERIFY(runTask(checker->checkIfDue()).finished);
        QCOMPARE(m_server->requestCount(), checks ? 1 : 0);
        QCOMPARE(storedTime().toDouble(), checks ? fixedNow : stored.toDouble());
    }

    // A failure stores no time, so the second call is due again straight away and a second request
    // goes out.
    void failedCheckLeavesTheNextStartDue()
    {
        m_server->route("GET", "/repos/tarnvik/orvanta/releases", RecordingServer::Reply::json(502, QByteArray("{}")));
        auto checker = makeChecker();
        runTask(checker->checkIfDue());
        runTask(checker->checkIfDue());
        QCOMPARE(m_server->requestCount(), 2);
        QVERIFY(!storedTime().isValid());
    }

    void overlappingChecksEachRunAndTheLastToEndDecides()
    {
        auto checker = makeChecker("1.0", "1");
        m_server->enqueue(RecordingServer::Reply::json(200, QJsonArray{element("macos-v2-1")}).withDelay(400ms));
        m_server->enqueue(RecordingServer::Reply::json(200, QJsonArray{element("macos-v3-1")}));

        auto slow = checker->check();
        // Replies are dealt out in order of arrival. The first request must have reached the
        // server before the second check starts, or the delayed reply could go to the wrong one.
        QVERIFY(m_server->waitForRequests(1));
        m_now += 1;
        auto fast = checker->check();
        QVERIFY(runTask(std::move(fast)).finished);
        QCOMPARE(m_server->requestCount(), 2);
        // The first check to end clears the flag although the other one is still in flight.
        QVERIFY(!checker->isChecking());
        QCOMPARE(checker->latestRelease()->version, QStringLiteral("3"));
        QCOMPARE(storedTime().toDouble(), fixedNow + 1);

        m_now += 1;
        QVERIFY(runTask(std::move(slow)).finished);
        // The result that arrives last replaces the other one even though its version is older: 3
        // goes back to 2.
        QCOMPARE(checker->latestRelease()->version, QStringLiteral("2"));
        // The slow check began at fixedNow but stores fixedNow + 2, so the time is read when a
        // check ends, not when it starts.
        QCOMPARE(storedTime().toDouble(), fixedNow + 2);
    }

    void onlyWebAddressesAreOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://example.com/releases/1" << true;
        QTest::newRow("http") << "http://example.com/Orvanta.dmg" << true;
        // QUrl turns the scheme into lower case while parsing, so a comparison with "https"
        // matches here too.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com/" << true;
        QTest::newRow("file") << "file:///usr/bin/xterm" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("own scheme") << "orvanta://issue/1" << false;
        QTest::newRow("smb") << "smb://host/share/setup.exe" << false;
        // An http or https scheme is not enough; the address also has to name a host.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("relative") << "releases/1" << false;
    }

    void onlyWebAddressesAreOpened()
    {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        QCOMPARE(UpdateChecker::isOpenableReleaseURL(QUrl(url)), openable);
        // openReleaseURL() is called just for addresses that must be refused, so running the test
        // opens no browser.
        if (!openable)
            QVERIFY(!UpdateChecker::openReleaseURL(QUrl(url)));
    }
};

// The event loop that the tasks and the local server need comes from a QCoreApplication, so the
// test runs without a display.
QTEST_GUILESS_MAIN(tst_UpdateChecker)
#include "tst_UpdateChecker.moc"
