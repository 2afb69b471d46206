#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

// The two lifetimes of a screen's asynchronous work, in one place.
//
// View-tied work (the load when a screen is shown, the handling of live events) ends with the
// screen and is superseded by a newer run of the same work. The view model keeps one ScreenWork
// per kind of such work; each run takes a ticket and checks it after every co_await:
//
//     const ScreenWork::Ticket ticket = m_load.begin();
//     auto api = OrvantaAPI::make(*settings, session, m_load.owner()); // aborted with the screen
//     auto page = co_await api.fetchIssues(...);
//     if (!ticket) co_return;                                          // screen gone or newer run
//
// Work a button started (save, upload, post, retry) runs to its end even when the screen went:
// build the catalogue without an owner (OrvantaAPI::make(settings, session)), keep the view model
// in a QPointer and report only if it is still there:
//
//     QPointer<IssueEditorViewModel> self(this);
//     auto api = OrvantaAPI::make(*settings, session);
//     const Issue saved = co_await api.createIssue(draft);
//     if (self) self->setSaved(saved);
//
// Both kinds catch their own errors: an exception leaving a fire-and-forget coroutine vanishes.
//
// Live events: a screen connects to SocketClient::eventReceived (every event, once, in order) and
// never also to lastEventChanged; a screen shown after an event has happened reads lastEvent once
// when it appears.
class ScreenWork
{
public:
    class Ticket
    {
    public:
        // Whether the work may still write its outcome: the owner lives and no newer run began.
        explicit operator bool() const { return m_owner && m_generation && *m_generation == m_issued; }

    private:
        friend class ScreenWork;
        Ticket(QObject *owner, std::shared_ptr<const quint64> generation)
            : m_owner(owner), m_generation(std::move(generation)), m_issued(*m_generation)
        {
        }
        QPointer<QObject> m_owner;
        std::shared_ptr<const quint64> m_generation;
        quint64 m_issued = 0;
    };

    explicit ScreenWork(QObject *owner) : m_owner(owner) {}

    // Starts a run: tickets of earlier runs go stale.
    Ticket begin()
    {
        ++*m_generation;
        return Ticket(m_owner, m_generation);
    }
    // Ends every run without starting one (the screen is going, or the work was reset).
    void cancel() { ++*m_generation; }
    // The object whose destruction aborts this work's requests (OrvantaAPI::make's owner).
    QObject *owner() const { return m_owner; }

private:
    QObject *m_owner = nullptr;
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
};
