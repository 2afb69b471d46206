// A burst of live updates of the task a detail shows, offscreen, against a local server that
// answers after 20 ms:
//   bench_live_burst [events] [seconds]   10,000 `issue:updated` events of task 5 spread over one
//                                         second: history requests sent, the longest time the event
//                                         loop did not answer, and the time from the last event
//                                         until its title shows and until its history and comments
//                                         are reloaded.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "tasks/IssueDetailView.h"
#include "tasks/IssueDetailViewModel.h"
#include "ui/ScreenRegistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace {

// The version changes nothing but the title, so the title on screen tells which update was applied
// last. The id 5 must match the id given to the view and the paths counted in main.
Issue shownIssue(int version)
{
    Issue issue;
    issue.id = 5;
    issue.title = QStringLiteral("Humedad en la pared norte, versión %1").arg(version);
    issue.description = QStringLiteral("Mancha de humedad junto a la ventana del almacén.");
    issue.category = QStringLiteral("Mantenimiento");
    issue.createdAt = QStringLiteral("2024-03-01T10:00:00Z");
    issue.createdByUsername = QStringLiteral("ana");
    issue.mapID = 3;
    issue.lat = 120;
    issue.lng = 80;
    return issue;
}

// Calls the item with 1 to count, so the ids built from it start at 1; a count of 0 gives an empty
// JSON array.
QByteArray listOf(int count, const std::function<QJsonObject(int)> &item)
{
    QJsonArray items;
    for (int i = 1; i <= count; ++i)
        items.append(item(i));
    return QJsonDocument(items).toJson(QJsonDocument::Compact);
}

// Answers the detail's three requests after a delay and counts them by path.
class DetailServer : public QTcpServer
{
public:
    // The bodies are serialised once here, so a request costs little more than its delay. That
    // matters because the server shares the event loop whose stalls are measured.
    explicit DetailServer(int delayMs) : m_delayMs(delayMs)
    {
        m_issue = QJsonDocument(shownIssue(0).toJson()).toJson(QJsonDocument::Compact);
        m_logs = listOf(5, [](int i) {
            return QJsonObject{{"id", i}, {"issue_id", 5}, {"action", "status_change"}, {"old_value", "open"},
                               {"new_value", "in_progress"}, {"created_at", "2024-03-02T09:00:00Z"}};
        });
        m_comments = listOf(3, [](int i) {
            return QJsonObject{{"id", i}, {"issue_id", 5}, {"user_id", 1}, {"username", "ana"},
                               {"text", "Revisado."}, {"created_at", "2024-03-02T09:00:00Z"}};
        });
        // One signal can stand for several waiting connections, hence the loop until none is
        // pending.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Without a port the system picks a free one, which main reads back through serverPort().
        listen(QHostAddress::LocalHost);
    }

    int count(const QString &path) const { return m_counts.value(path); }
    int received() const { return m_received; }
    // Requests read whose delay has not yet run out; zero means that each one read so far has been
    // dealt with.
    int inFlight() const { return m_received - m_answered; }

private:
    // Data may arrive in pieces or hold several requests, so what is left after the last blank
    // line stays buffered for the next call. A request counts as complete at the blank line that
    // ends its headers.
    void read(QTcpSocket *socket)
    {
        m_buffered[socket] += socket->readAll();
        QByteArray &buffered = m_buffered[socket];
        for (qsizetype end; (end = buffered.indexOf("\r\n\r\n")) >= 0;) {
            // The second word of the request line is the target: "GET /v1/issues/5/logs?x=1
            // HTTP/1.1" is counted as /v1/issues/5/logs, since path() drops the query.
            const QString path = QUrl(QString::fromLatin1(buffered.left(end).split(' ').value(1))).path();
            buffered.remove(0, end + 4);
            ++m_counts[path];
            ++m_received;
            const QByteArray body = path.endsWith(QLatin1String("/logs"))       ? m_logs
                                    : path.endsWith(QLatin1String("/comments")) ? m_comments
                                                                                : m_issue;
            // The socket may be deleted during the delay, hence the guarded pointer. The request
            // counts as answered even then, or inFlight() would never return to zero.
            QTimer::singleShot(m_delayMs, this, [this, guard = QPointer<QTcpSocket>(socket), body] {
                ++m_answered;
                if (guard)
                    guard->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            });
        }
    }

    int m_delayMs;
    QByteArray m_issue, m_logs, m_comments;
    QHash<QTcpSocket *, QByteArray> m_buffered;
    QHash<QString, int> m_counts;
    int m_received = 0;
    int m_answered = 0;
};

// Runs the event loop until `done` holds; false after `limitMs`.
bool spinUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit. The limit is checked between passes, so a long handler can overrun it.
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication picks its platform plugin while it is constructed, so the default has to be set
    // before; a platform the caller chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;

    DetailServer server(20);
    AppSettings settings;
    settings.setServerURLString(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
    SocketClient socket;
    // The view gets pointers to the settings, session and socket, which are declared earlier and
    // so are destroyed after it.
    IssueDetailView view(ScreenContext{&settings, &session, &socket, nullptr, std::make_shared<ScreenRegistry>()}, 5);
    view.resize(1100, 800);
    view.show();
    // The first load must be over before the counts below are taken, or its requests would be
    // charged to the burst.
    if (!spinUntil([&] { return view.state() == IssueDetailView::State::content && !view.model()->isLoading(); }, 10'000)) {
        std::fprintf(stderr, "the task did not load\n");
        return 1;
    }
    const int logsBefore = server.count(QStringLiteral("/v1/issues/5/logs"));
    const int commentsBefore = server.count(QStringLiteral("/v1/issues/5/comments"));

    QList<SocketEvent> burst;
    burst.reserve(events);
    // Built before the clock starts, so making the events adds nothing to the measured times.
    // Event i carries version i, so the last one holds the highest.
    for (int i = 1; i <= events; ++i)
        burst.append(SocketEvent{QUuid::createUuid(), IssueRealtimeEvent::updated(shownIssue(i))});

    // The event loop answers a 1 ms timer; the longest gap between its ticks is the longest stall.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    const auto everyMillisecond = [](QTimer &timer) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
    };
    QTimer heartbeat;
    everyMillisecond(heartbeat);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // A stall is recorded by the first tick after it, and the figure includes the timer's
        // normal interval of about 1 ms.
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });

    // The events keep to their schedule: each tick sends those due by then.
    int sent = 0;
    qint64 lastEventAt = 0;
    int receivedAtLastEvent = 0;
    QTimer feed;
    everyMillisecond(feed);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        // With 10,000 events over 1 s, a tick at 5 ms gives 0.005 * 10,000 + 1 = 51 events due.
        // The 1 makes the first event due at once, and the minimum stops at the end of the list.
        // After a stall, the next tick sends the whole backlog.
        const int due = std::min<qint64>(events, qint64(clock.nsecsElapsed() / 1e9 / seconds * events) + 1);
        while (sent < due)
            emit socket.eventReceived(burst.at(sent++));
        if (sent == events) {
            feed.stop();
            lastEventAt = clock.nsecsElapsed();
            receivedAtLastEvent = server.received();
        }
    });
    // Restarted here so that the setup since the clock began is not taken for a stall.
    lastTick = clock.nsecsElapsed();
    heartbeat.start();
    feed.start();

    const QString lastTitle = shownIssue(events).title;
    // Limited to direct children, so a label of the same name deeper in the view is not picked up.
    auto *bar = view.findChild<QLabel *>(QStringLiteral("title"), Qt::FindDirectChildrenOnly);
    qint64 titleShownAt = -1;
    const bool settled = spinUntil(
        [&] {
            if (sent < events)
                return false;
            // Noted once, at the first pass that sees it. A lower version cannot match: its number
            // would have to begin with the last one's digits.
            if (titleShownAt < 0 && bar->text().contains(lastTitle))
                titleShownAt = clock.nsecsElapsed();
            // The reload made after the last event has asked for both lists and been answered.
            return titleShownAt >= 0 && server.received() >= receivedAtLastEvent + 2 && server.inFlight() == 0;
        },
        60'000);
    // Also taken when the wait ran out, in which case the line printed below says "not settled".
    const qint64 settledAt = clock.nsecsElapsed();
    heartbeat.stop();

    std::printf("%d updates of the shown task over %.1f s (sent in %.0f ms), server answering after 20 ms\n", events,
                seconds, lastEventAt / 1e6);
    // Subtracting the counts from before the burst leaves out the first load.
    std::printf("history requests: %d, comment requests: %d\n",
                server.count(QStringLiteral("/v1/issues/5/logs")) - logsBefore,
                server.count(QStringLiteral("/v1/issues/5/comments")) - commentsBefore);
    std::printf("longest time the event loop did not answer: %.1f ms\n", longestStall / 1e6);
    std::printf("last state shown: title %.1f ms after the last event, history and comments reloaded after %.1f ms%s\n",
                (titleShownAt - lastEventAt) / 1e6, (settledAt - lastEventAt) / 1e6, settled ? "" : " (not settled)");
    // A run that did not settle still prints its figures but exits with 1, so a script can tell.
    return settled ? 0 : 1;
}
