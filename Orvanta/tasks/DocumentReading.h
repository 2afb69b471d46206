#pragma once

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/qtconcurrenttask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QThreadPool;

// The reading of one shown document (its blocks, its inline Markdown, a preview's file), on a few
// threads of its own apart from the global pool and the pictures' pool. A document opened later
// goes first: its work jumps ahead of what older documents still have queued. The reading stops
// when its owner goes (or the app quits): work not yet started is dropped, and work under way
// stops at its next piece. The app never waits for these threads when it exits, so nothing a
// reading uses may be destroyed at exit: what it shares is made once and kept for the process.
class DocumentReading
{
public:
    // What a worker asks between pieces of its work.
    class Stop
    {
    public:
        bool stopped() const;
        // Counts a piece read; whether to read the next one.
        bool piece() const;

    private:
        friend class DocumentReading;
        explicit Stop(std::shared_ptr<const std::atomic_bool> flag)
            : m_flag(std::move(flag))
        {
        }
        std::shared_ptr<const std::atomic_bool> m_flag;
    };

    DocumentReading();
    ~DocumentReading(); // stops
    DocumentReading(const DocumentReading &) = delete;
    DocumentReading &operator=(const DocumentReading &) = delete;

    void stop();
    bool isStopped() const;

    // Runs work(Stop) on the documents' threads; the future's one result is work's, or a default T
    // when the reading stopped before it started.
    template<typename T, typename Work>
    QFuture<T> read(Work work)
    {
        return readInParts<T>([work = std::move(work)](QPromise<T> &promise, const Stop &stop) mutable {
            promise.addResult(stop.stopped() ? T{} : work(stop));
        });
    }

    // Runs work(QPromise<T> &, Stop), which hands its results over as it goes; nothing when the
    // reading stopped before it started.
    template<typename T, typename Work>
    QFuture<T> readInParts(Work work)
    {
        return QtConcurrent::task([flag = m_flag, work = std::move(work)](QPromise<T> &promise) mutable {
                   const Running running;
                   const Stop stop(flag);
                   if (!stop.stopped())
                       work(promise, stop);
               })
            .onThreadPool(*pool())
            .withPriority(m_priority)
            .spawn();
    }

    static QThreadPool *pool();
    // For tests: pieces read by every document so far, works running now, and a call on the worker
    // after each piece.
    static quint64 piecesRead();
    static int running();
    static void setPieceHook(std::function<void()> hook);

private:
    struct Running
    {
        Running();
        ~Running();
    };

    std::shared_ptr<std::atomic_bool> m_flag = std::make_shared<std::atomic_bool>(false);
    int m_priority;
};
