/*
 * Tests a monitor that polls a server's health and the small indicator that shows the result. Most
 * tests replace the health check with a scripted coroutine, so the number of checks, their times
 * and their answers are known, and a recorder on onlineChanged keeps the sequence of states. One
 * test lets the monitor ask a local HTTP server instead, and the last ones use the indicator
 * alone. Online is three-valued: no value means that no answer has come since the last start.
 */
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/ConnectionMonitor.h"
#include "shell/ConnectionIndicator.h"
#include "support/RecordingServer.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "ui/Theme.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using OptionalBool = std::optional<bool>;

namespace {

// A health check the test scripts: each call answers the next scripted value (the last one
// repeats) after `delay`, and records when it was asked and when it answered. Checks still in
// flight when a test ends keep it alive.
struct ScriptedHealth : std::enable_shared_from_this<ScriptedHealth>
{
    // Must never be empty: run() evaluates last() on every answer, even when the index is in
    // range.
    QList<bool> answers{true};
    std::chrono::milliseconds delay{0};
    QElapsedTimer clock;
    QList<qint64> askedAt;
    QList<qint64> answeredAt;

    ScriptedHealth() { clock.start(); }

    ConnectionMonitor::HealthCheck check()
    {
        // The copy of the shared pointer in the lambda keeps the script alive for as long as the
        // monitor holds the check.
        return [self = shared_from_this()] { return run(self); };
    }

    // Counts checks asked, not answered: while one is in flight this is one more than
    // answeredAt.size().
    int calls() const { return int(askedAt.size()); }

    // Static, with the pointer passed by value, so that the coroutine frame owns its own
    // reference. A coroutine that used the lambda's capture would depend on the lambda object,
    // which may go away during the sleep.
    static QCoro::Task<bool> run(std::shared_ptr<ScriptedHealth> self)
    {
        // Taken before the append, so the first call gets index 0.
        const int index = self->calls();
        self->askedAt.append(self->clock.elapsed());
        co_await QCoro::sleepFor(self->delay);
        self->answeredAt.append(self->clock.elapsed());
        // The list is read after the delay, not when the check was asked, so replacing answers
        // changes what a check in flight will say. With {true, false, true} the fourth call has
        // index 3, past the end, and gets the last value, true.
        co_return self->answers.value(index, self->answers.last());
    }
};

} // namespace

class tst_ConnectionMonitor : public QObject
{
    Q_OBJECT

private:
    // Returns the monitor unstarted, so that a test can look at the initial state or connect more
    // observers before the first check.
    std::unique_ptr<ConnectionMonitor> makeMonitor(const std::shared_ptr<ScriptedHealth> &health, std::chrono::milliseconds interval)
    {
        auto monitor = std::make_unique<ConnectionMonitor>();
        monitor->setHealthCheck(health->check());
        monitor->setInterval(interval);
        // The state is read inside the slot, so each entry is the value at the moment of the
        // signal, including a return to no value.
        connect(monitor.get(), &ConnectionMonitor::onlineChanged, this,
                [this, m = monitor.get()] { m_seen.append(m->online()); });
        return monitor;
    }

    // One test object serves all the test functions, so init() has to empty this list and renew
    // the settings and session before each function and each data row.
    QList<OptionalBool> m_seen;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<SessionStore> m_session;

private slots:
    void initTestCase()
    {
        // Runs once before the first init(), and so before any AppSettings is created here.
        useTestSettings();
    }

    void init()
    {
        m_seen.clear();
        m_settings = std::make_unique<AppSettings>();
        m_session = std::make_unique<SessionStore>(KeychainService::inMemory(SessionStore::keychainService));
    }

    void firstCheckAtOnceThenOneIntervalAfterEachAnswer()
    {
        auto health = std::make_shared<ScriptedHealth>();
        health->answers = {true, false, true};
        health->delay = 40ms;
        // With 40 ms per answer and a 120 ms pause, checks fall at about 0, 160, 320 and 480 ms.
        // Were the pause counted from the question, only about 80 ms would separate an answer from
        // the next check, well under the 115 ms demanded below; the 5 ms of slack allows for timer
        // rounding.
        auto monitor = makeMonitor(health, 120ms);
        QCOMPARE(monitor->online(), std::nullopt);

        monitor->start(m_settings.get(), m_session.get());
        QCOMPARE(health->calls(), 1); // asked at once, no pause before the first check
        QCOMPARE(monitor->online(), std::nullopt);
        QVERIFY(monitor->isPolling());

        QTRY_COMPARE(health->calls(), 4);
        // The fourth check can only repeat true, the same state as the third answer.
        QCOMPARE(m_seen, (QList<OptionalBool>{true, false, true}));
        // The pause runs from each answer, so a slow answer delays the next check.
        for (int i = 1; i < 4; ++i)
            QVERIFY2(health->askedAt[i] - health->answeredAt[i - 1] >= 115,
                     qPrintable(QStringLiteral("check %1 came %2 ms after the answer").arg(i).arg(health->askedAt[i] - health->answeredAt[i - 1])));
        monitor->stop();
    }

    void restartForgetsTheAnswerAndDiscardsTheOldLoop()
    {
        auto health = std::make_shared<ScriptedHealth>();
        health->answers = {true, false};
        health->delay = 60ms;
        // Ten seconds is longer than the test needs, so every further call comes from start() and
        // not from the pause running out.
        auto monitor = makeMonitor(health, 10s);
        monitor->start(m_settings.get(), m_session.get());
        QTRY_COMPARE(monitor->online(), OptionalBool(true));

        // A restart with a check of the old loop neither in flight nor due: back to none, new
        // check at once.
        monitor->start(m_settings.get(), m_session.get());
        QCOMPARE(monitor->online(), std::nullopt);
        QCOMPARE(health->calls(), 2);
        QTRY_COMPARE(monitor->online(), OptionalBool(false));

        // A restart while a check is in flight: the old answer (true) never shows.
        health->answers = {true, false, false, true}; // the old loop's check would answer false
        // This check gets index 2, false, and the restart right after it gets index 3, true. A
        // false arriving late in m_seen would therefore betray the discarded loop.
        monitor->start(m_settings.get(), m_session.get());
        QCOMPARE(health->calls(), 3);
        monitor->start(m_settings.get(), m_session.get());
        QCOMPARE(health->calls(), 4);
        QTRY_COMPARE(monitor->online(), OptionalBool(true));
        // Waits until the discarded check has answered too; only then does an unchanged m_seen
        // prove that its answer was dropped.
        QTRY_COMPARE(health->answeredAt.size(), 4);
        QVERIFY(holdsFor([&] { return m_seen.size() == 5; }));
        // Three restarts leave only two empty entries: the last one found the state already
        // without a value, so nothing changed.
        QCOMPARE(m_seen, (QList<OptionalBool>{true, std::nullopt, false, std::nullopt, true}));
        monitor->stop();
    }

    void stopDiscardsTheCheckInFlightAndEndsPolling()
    {
        auto health = std::make_shared<ScriptedHealth>();
        health->delay = 50ms;
        auto monitor = makeMonitor(health, 20ms);
        monitor->start(m_settings.get(), m_session.get());
        QCOMPARE(health->calls(), 1);
        monitor->stop();
        QVERIFY(!monitor->isPolling());

        // Stopping does not cancel the scripted coroutine, which still runs to its end; what must
        // not happen is that its answer reaches the monitor or that a second check follows the 20
        // ms pause.
        QTRY_COMPARE(health->answeredAt.size(), 1);
        QVERIFY(holdsFor([&] { return health->calls() == 1 && m_seen.isEmpty(); }));
        QCOMPARE(health->calls(), 1);
        QCOMPARE(health->answeredAt.size(), 1);
        QCOMPARE(monitor->online(), std::nullopt);
        QVERIFY(m_seen.isEmpty());
    }

    void stopDuringThePauseKeepsTheLastAnswer()
    {
        auto health = std::make_shared<ScriptedHealth>();
        health->answers = {false};
        auto monitor = makeMonitor(health, 40ms);
        monitor->start(m_settings.get(), m_session.get());
        QTRY_COMPARE(monitor->online(), OptionalBool(false));
        monitor->stop();
        QVERIFY(holdsFor([&] { return health->calls() == 1; }));
        QCOMPARE(health->calls(), 1);
        // Unlike start(), stop() leaves the last state in place.
        QCOMPARE(monitor->online(), OptionalBool(false));
    }

    // The owner may react to an answer by stopping the monitor (its window closes): the loop
    // that delivered the answer must not schedule another check.
    void stopByAnObserverOfTheAnswerEndsPolling()
    {
        auto health = std::make_shared<ScriptedHealth>();
        health->answers = {false};
        auto monitor = makeMonitor(health, 20ms);
        connect(monitor.get(), &ConnectionMonitor::onlineChanged, monitor.get(), [m = monitor.get()] {
            // Asks whether there is an answer, not whether it is true: an optional holding false
            // passes this test, so the scripted false stops the monitor.
            if (m->online())
                m->stop();
        });
        monitor->start(m_settings.get(), m_session.get());
        QTRY_COMPARE(monitor->online(), OptionalBool(false));
        QVERIFY(!monitor->isPolling());
        QVERIFY(holdsFor([&] { return health->calls() == 1; }));
        QCOMPARE(health->calls(), 1);
        QCOMPARE(monitor->online(), OptionalBool(false));
    }

    void monitorDestroyedDuringACheck()
    {
        auto health = std::make_shared<ScriptedHealth>();
        health->delay = 30ms;
        auto monitor = makeMonitor(health, 10ms);
        monitor->start(m_settings.get(), m_session.get());
        // The check outlives the monitor: its frame holds the script, so it still records its
        // answer, and no second call may follow.
        monitor.reset();
        QTRY_COMPARE(health->answeredAt.size(), 1);
        QVERIFY(holdsFor([&] { return health->calls() == 1; }));
        QCOMPARE(health->calls(), 1);
    }

    void logsEachAnswerOnlyWhenAskedTo_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("default: nothing") << QString() << QStringList();
        QTest::newRow("health.debug=true") << QStringLiteral("health.debug=true")
                                           << QStringList{QStringLiteral("health -> true"), QStringLiteral("health -> false")};
    }

    // Each answer is a debug line of the category "health": off unless Qt's logging rules ask for it.
    void logsEachAnswerOnlyWhenAskedTo()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, lines);
        // Static because a Qt message handler is a plain function pointer: the lambda cannot
        // capture, and a static local needs no capture. It outlives one data row, hence the
        // clear().
        static QStringList logged;
        logged.clear();
        QLoggingCategory::setFilterRules(rules);
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type == QtDebugMsg && qstrcmp(context.category, "health") == 0)
                logged.append(text);
        });
        auto health = std::make_shared<ScriptedHealth>();
        health->answers = {true, false};
        // The script repeats false from the third check on, which would log a third line. The 100
        // ms pause leaves time to stop after the second answer.
        auto monitor = makeMonitor(health, 100ms);
        monitor->start(m_settings.get(), m_session.get());
        QTRY_COMPARE(monitor->online(), OptionalBool(false));
        monitor->stop();
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(logged, lines);
    }

    void asksTheServersHealthWithoutTheToken()
    {
        RecordingServer server;
        QVERIFY(server.isListening());
        bool healthy = true;
        // The flag is captured by reference and read at each request, so flipping it later changes
        // the next reply. The status is 200 either way; only the body tells the two cases apart.
        server.setHandler([&healthy](const RecordedRequest &) {
            return RecordingServer::Reply::json(200, healthy ? QByteArray(R"({"ok":true})") : QByteArray(R"({"ok":false})"));
        });
        m_settings->setServerURLString(server.url().toString());

        // No setHealthCheck() here: the monitor uses its own check, which is what reaches the
        // server.
        ConnectionMonitor monitor;
        monitor.setInterval(30ms);
        ConnectionIndicator indicator(m_settings.get());
        connect(&monitor, &ConnectionMonitor::onlineChanged, &indicator,
                [&] { indicator.setOnline(monitor.online()); });

        monitor.start(m_settings.get(), m_session.get());
        QCOMPARE(indicator.accessibleName(), QStringLiteral("Comprobando…"));
        QTRY_COMPARE(monitor.online(), OptionalBool(true));
        QCOMPARE(indicator.accessibleName(), QStringLiteral("En línea"));
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.path, QStringLiteral("/health"));
        // The session is handed to start(), yet the request must carry no credentials.
        QVERIFY(!request.hasHeader("Authorization"));

        // A server that stops answering well turns the indicator red at the next check.
        healthy = false;
        QTRY_COMPARE(monitor.online(), OptionalBool(false));
        QCOMPARE(indicator.accessibleName(), QStringLiteral("Sin conexión"));
        monitor.stop();
    }

    void noValidServerURLAnswersOffline()
    {
        m_settings->setServerURLString(QStringLiteral("ftp://example.com"));
        ConnectionMonitor monitor;
        monitor.setInterval(20ms);
        monitor.start(m_settings.get(), m_session.get());
        // An address that cannot be asked counts as offline, not as unknown.
        QTRY_COMPARE(monitor.online(), OptionalBool(false));
        monitor.stop();

        ConnectionIndicator indicator(m_settings.get());
        QCOMPARE(indicator.toolTip(), QStringLiteral("Conexión con ftp://example.com"));
    }

    void indicatorShowsTheAnswer_data()
    {
        QTest::addColumn<OptionalBool>("online");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        // The same palette is set on the indicator in the test, so expected and painted colours
        // come from one source.
        const QPalette palette = lightPalette();
        QTest::newRow("online") << OptionalBool(true) << "En línea" << systemGreen(palette);
        QTest::newRow("offline") << OptionalBool(false) << "Sin conexión" << systemRed(palette);
        QTest::newRow("unknown") << OptionalBool() << "Comprobando…" << secondaryTextColor(palette);
    }

    void indicatorShowsTheAnswer()
    {
        QFETCH(OptionalBool, online);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        ConnectionIndicator indicator(m_settings.get());
        indicator.setPalette(lightPalette());
        // Sets a different state first, so that the next call is a real change in every row.
        // Without it the unknown row would pass on a new indicator even if setOnline() ignored an
        // empty value.
        indicator.setOnline(!online ? OptionalBool(true) : OptionalBool());
        indicator.setOnline(online);
        QCOMPARE(indicator.accessibleName(), text);
        QCOMPARE(ConnectionIndicator::statusText(online), text);
        QCOMPARE(indicator.statusColor(), color);

        // The dot is drawn in the status colour, the text beside it.
        indicator.resize(indicator.sizeHint());
        const QImage image = indicator.grab().toImage();
        const QPoint dotCentre(ConnectionIndicator::dotDiameter / 2, indicator.height() / 2);
        // The position is in logical pixels but the image is in device pixels: at a ratio of 2,
        // point (4, 10) is read at (8, 20).
        QCOMPARE(QColor(image.pixel(dotCentre * image.devicePixelRatio())).rgb(), color.rgb());
        QVERIFY(indicator.sizeHint().width() > ConnectionIndicator::dotDiameter + ConnectionIndicator::spacing);
    }

    void tooltipFollowsTheServerURLText()
    {
        m_settings->setServerURLString(QStringLiteral("  https://a.example "));
        ConnectionIndicator indicator(m_settings.get());
        // The text appears exactly as stored, with its two leading spaces and the trailing one.
        QCOMPARE(indicator.toolTip(), QStringLiteral("Conexión con   https://a.example "));
        m_settings->setServerURLString(QStringLiteral("https://b.example"));
        // The existing indicator has to follow the change; it is not built again.
        QCOMPARE(indicator.toolTip(), QStringLiteral("Conexión con https://b.example"));
    }
};

// The class is declared in a source file, so the moc output has to be included here, after the
// declaration.
QTEST_MAIN(tst_ConnectionMonitor)
#include "tst_ConnectionMonitor.moc"
