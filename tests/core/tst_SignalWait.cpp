// The bounded signal wait used by start-up (first frame) and by the keychain's jobs: whichever of
// the signal and the time limit comes first decides, also when both land in the same turn of the
// event loop, and nothing touches the wait after the coroutine that held it has ended. The
// sanitizer build turns any such late touch into a failure.
#include "core/SignalWait.h"

#include <QCoroTask>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {

class Sender : public QObject
{
    Q_OBJECT
signals:
    void fired(int value);
};

struct Outcome
{
    bool finished = false;
    bool signalled = false;
};

// Holds the wait in its frame, as start-up and the keychain do; the frame is gone when it returns.
QCoro::Task<> waitFor(Sender *sender, std::chrono::milliseconds timeout, std::shared_ptr<Outcome> outcome,
                      bool emitWhileListening = false)
{
    SignalWait wait(sender, &Sender::fired, timeout);
    if (emitWhileListening)
        emit sender->fired(1);
    outcome->signalled = co_await wait;
    outcome->finished = true;
}

} // namespace

class tst_SignalWait : public QObject
{
    Q_OBJECT

private slots:
    void firstEventDecides_data()
    {
        QTest::addColumn<bool>("timerFirst"); // which of the two due timers the event loop serves first
        QTest::addColumn<bool>("queued"); // the signal is emitted through a posted call, as the first frame's is
        QTest::addColumn<bool>("signalled");
        QTest::newRow("signal, then the time limit, same turn") << false << false << true;
        // The emission is posted before the time runs out but only made after it: too late.
        QTest::newRow("queued signal posted, then the time limit, same turn") << false << true << false;
        QTest::newRow("time limit, then the signal, same turn") << true << false << false;
        QTest::newRow("time limit, then a queued signal, same turn") << true << true << false;
    }

    void firstEventDecides()
    {
        QFETCH(bool, timerFirst);
        QFETCH(bool, queued);
        QFETCH(bool, signalled);

        auto sender = std::make_unique<Sender>();
        auto outcome = std::make_shared<Outcome>();
        // Two timers of the same length: the one started first is served first in the turn in
        // which both are due.
        QTimer emitter;
        emitter.setSingleShot(true);
        connect(&emitter, &QTimer::timeout, sender.get(), [&] {
            if (queued)
                QMetaObject::invokeMethod(sender.get(), [&] { emit sender->fired(2); }, Qt::QueuedConnection);
            else
                emit sender->fired(2);
        });
        if (!timerFirst)
            emitter.start(20ms);
        waitFor(sender.get(), 20ms, outcome);
        if (timerFirst)
            emitter.start(20ms);
        QThread::msleep(60); // both are due when the event loop runs next

        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->signalled, signalled);
        // Late deliveries after the frame is gone find nothing of it.
        emit sender->fired(3);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void signalWhileListeningIsNotMissed()
    {
        Sender sender;
        auto outcome = std::make_shared<Outcome>();
        waitFor(&sender, 1000ms, outcome, true);
        QVERIFY(outcome->finished); // no turn of the event loop needed
        QVERIFY(outcome->signalled);
    }

    void noSignalRunsOutOfTime()
    {
        Sender sender;
        auto outcome = std::make_shared<Outcome>();
        waitFor(&sender, 30ms, outcome);
        QVERIFY(!outcome->finished);
        QTRY_VERIFY(outcome->finished);
        QVERIFY(!outcome->signalled);
    }

    void senderDestroyedRunsOutOfTime()
    {
        auto sender = std::make_unique<Sender>();
        auto outcome = std::make_shared<Outcome>();
        waitFor(sender.get(), 30ms, outcome);
        sender.reset();
        QTRY_VERIFY(outcome->finished);
        QVERIFY(!outcome->signalled);
    }

    void resumesOutsideTheEmitter()
    {
        // The waiting coroutine goes on in its own turn: the emitter's code after the emission
        // runs first, and may still use what the coroutine would free.
        Sender sender;
        auto outcome = std::make_shared<Outcome>();
        waitFor(&sender, 1000ms, outcome);
        emit sender.fired(1);
        QVERIFY(!outcome->finished);
        QTRY_VERIFY(outcome->finished);
        QVERIFY(outcome->signalled);
    }
};

QTEST_GUILESS_MAIN(tst_SignalWait)
#include "tst_SignalWait.moc"
