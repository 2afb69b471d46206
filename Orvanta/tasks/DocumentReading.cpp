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

// A test's call after each piece. Never destroyed, like the pool: a reading the app's exit does
// not wait for still asks for it.
struct PieceHook
{
    std::mutex mutex;
    std::function<void()> call;
};

PieceHook &pieceHook()
{
    static auto *const hook = new PieceHook;
    return *hook;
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
        PieceHook &hook = pieceHook();
        const std::lock_guard lock(hook.mutex);
        if (hook.call)
            hook.call();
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
    // piece, as the app is quitting, and until then finds everything it uses: nothing a reading
    // reaches is destroyed at exit.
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
    PieceHook &hook = pieceHook();
    const std::lock_guard lock(hook.mutex);
    hook.call = std::move(newHook);
}

DocumentReading::Running::Running()
{
    ++runningWorks;
}

DocumentReading::Running::~Running()
{
    --runningWorks;
}
