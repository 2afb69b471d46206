// The documents' reading queue: a document opened later is read before what older ones still have
// queued, a stopped document's queued work never starts, and none of it holds the global pool.
#include "tasks/DocumentReading.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

using namespace Qt::StringLiterals;

class tst_DocumentReading : public QObject
{
    Q_OBJECT

private slots:
    void newerDocumentFirst_data()
    {
        QTest::addColumn<bool>("olderStopped");
        QTest::addColumn<QStringList>("order");

        QTest::newRow("both read, the newer first")
            << false << QStringList{u"newer 1"_s, u"newer 2"_s, u"older 1"_s, u"older 2"_s, u"older 3"_s};
        QTest::newRow("the older closed: its queued work dropped") << true
                                                                   << QStringList{u"newer 1"_s, u"newer 2"_s};
    }

    void newerDocumentFirst()
    {
        QFETCH(bool, olderStopped);
        QFETCH(QStringList, order);
        QThreadPool *pool = DocumentReading::pool();
        const int threads = pool->maxThreadCount();
        // One thread, held by a first document, so that what follows queues up.
        pool->setMaxThreadCount(1);
        QSemaphore started;
        QSemaphore release;
        const auto restore = qScopeGuard([&] {
            release.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        });
        // Each work says whether it runs on one of the global pool's threads.
        std::atomic_int onGlobalPool = 0;
        const auto countGlobal = [&onGlobalPool] {
            onGlobalPool += QThreadPool::globalInstance()->contains(QThread::currentThread());
        };
        DocumentReading first;
        const QFuture<int> held = first.read<int>([&](const DocumentReading::Stop &) {
            countGlobal();
            started.release();
            release.acquire();
            return 0;
        });
        QVERIFY(started.tryAcquire(1, 10'000));

        QMutex mutex;
        QStringList log;
        const auto work = [&](const QString &name) {
            return [&mutex, &log, &countGlobal, name](const DocumentReading::Stop &) {
                countGlobal();
                const QMutexLocker lock(&mutex);
                log << name;
                return 0;
            };
        };
        DocumentReading older;
        QList<QFuture<int>> futures;
        for (int i = 1; i <= 3; ++i)
            futures << older.read<int>(work(u"older %1"_s.arg(i)));
        DocumentReading newer;
        for (int i = 1; i <= 2; ++i)
            futures << newer.read<int>(work(u"newer %1"_s.arg(i)));
        if (olderStopped)
            older.stop();

        release.release();
        // Waited for through the pool: a future's own wait would run a queued work on this thread.
        pool->waitForDone();
        const QMutexLocker lock(&mutex);
        QCOMPARE(log, order);
        QCOMPARE(onGlobalPool.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_DocumentReading)
#include "tst_DocumentReading.moc"
