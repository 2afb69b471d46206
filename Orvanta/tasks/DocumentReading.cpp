#include "tasks/DocumentReading.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <mutex>

namespace {

constexpr int readingThreads = 2;

std::atomic_bool quitting = false;
std::atomic_int newestDocument = 0;
std::atomic<quint64> pieces = 0;
std::atomic_int runningWorks = 0;

std::mutex &hookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()> &hook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

bool DocumentReading::Stop::stopped() const
{
    return m_flag->load(std::memory_order_relaxed) || quitting.load(std::memory_order_relaxed);
}

bool DocumentReading::Stop::piece() const
{
    ++pieces;
    {
        const std::lock_guard lock(hookMutex());
        if (hook())
            hook()();
    }
    return !stopped();
}

DocumentReading::DocumentReading()
    : m_priority(++newestDocument)
{
}

DocumentReading::~DocumentReading()
{
    stop();
}

void DocumentReading::stop()
{
    *m_flag = true;
}

bool DocumentReading::isStopped() const
{
    return *m_flag;
}

QThreadPool *DocumentReading::pool()
{
    // Never destroyed: nothing waits for a reading at exit. What still runs then stops at its next
    // piece, as the app is quitting.
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(readingThreads);
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { quitting = true; });
        return created;
    }();
    return pool;
}

quint64 DocumentReading::piecesRead()
{
    return pieces;
}

int DocumentReading::running()
{
    return runningWorks;
}

void DocumentReading::setPieceHook(std::function<void()> newHook)
{
    const std::lock_guard lock(hookMutex());
    hook() = std::move(newHook);
}

DocumentReading::Running::Running()
{
    ++runningWorks;
}

DocumentReading::Running::~Running()
{
    --runningWorks;
}
