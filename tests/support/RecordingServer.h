#pragma once

// An HTTP server on the loopback interface for tests: it answers with replies the test scripts and
// records every request exactly as it arrived.
//
//   RecordingServer server;                       // listens on 127.0.0.1, random port
//   QVERIFY(server.isListening());
//   server.enqueue(RecordingServer::Reply::json(200, R"({"id":1})"));   // next request, in order
//   server.route("GET", "/v1/health", RecordingServer::Reply::json(200, "{}")); // every match
//   APIClient client(sharedNetworkAccessManager(), server.url(), &tokens);
//   ... run the request ...
//   const RecordedRequest r = server.lastRequest();
//   QCOMPARE(r.method, "GET"); QCOMPARE(r.path, "/v1/issues");
//   QCOMPARE(r.queryItems, (QList<URLQueryItem>{{"page", "1"}}));
//   QCOMPARE(r.header("Authorization"), "Bearer abc"); QVERIFY(!r.hasHeader("Content-Type"));
//
// Which reply a request gets: the queue first (enqueue, in order), then the first matching route
// (method or "" for any, exact path), then the handler (setHandler), then the default reply
// (404 with a JSON body naming the unmatched request). A reply can be delayed, held until the test
// releases it (releaseHeld), or drop the connection without answering. Note that Qt's network stack resends a request once when a reused
// connection is dropped before any reply, so a dropped request may be recorded twice; script
// drops with route(), which answers every attempt alike.
//
// Everything runs on the thread that created the server (the test's GUI thread); the test's event
// loop must run (QCoro::waitFor, QTest::qWaitFor, TaskRunner) for requests to be answered.

#include "core/URLQueryItem.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

struct RecordedRequest
{
    QByteArray method;                          // "GET", "POST", ...
    QString path;                               // percent-encoded as sent, e.g. "/v1/issues/a%20b"
    QString rawQuery;                           // percent-encoded as sent, without "?"; empty when none
    bool hasQuery = false;                      // whether the target had a "?" at all
    QList<URLQueryItem> queryItems;             // in order, percent-decoded ("+" stays "+")
    QList<QPair<QByteArray, QByteArray>> headers; // in order, as received
    QByteArray body;

    bool hasHeader(const QByteArray &name) const; // case-insensitive
    QByteArray header(const QByteArray &name) const; // first value, or empty
    QString decodedPath() const;
    std::optional<QString> queryValue(const QString &name) const; // first item of that name
};

class RecordingServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::chrono::milliseconds delay{0};
        bool dropConnection = false;
        bool hold = false;

        static Reply json(int status, const QByteArray &body);
        static Reply json(int status, const char *body) { return json(status, QByteArray(body)); }
        static Reply json(int status, const QJsonValue &value);
        static Reply empty(int status);               // no body, e.g. 204
        static Reply text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
        static Reply redirect(int status, const QUrl &location);
        static Reply drop();                          // close the connection without any reply

        Reply &withHeader(const QByteArray &name, const QByteArray &value);
        Reply &withDelay(std::chrono::milliseconds delay);
        Reply &held(); // answered only when the test calls releaseHeld()
    };

    using Handler = std::function<std::optional<Reply>(const RecordedRequest &)>;

    explicit RecordingServer(QObject *parent = nullptr);
    ~RecordingServer() override;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QUrl url() const;                                  // "http://127.0.0.1:<port>", no path
    QUrl url(const QString &path) const;               // same, with that path

    void enqueue(const Reply &reply);
    void route(const QByteArray &method, const QString &path, const Reply &reply);
    void setHandler(Handler handler);
    void setDefaultReply(const Reply &reply);

    QList<RecordedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    RecordedRequest lastRequest() const;               // a default-constructed one when none
    RecordedRequest takeFirstRequest();
    void clearRequests() { m_requests.clear(); }
    void reset(); // forgets requests, queue, routes, handler and default reply (call in init())
    // Runs the event loop until `count` requests in all have arrived or the timeout passes.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    int pendingReplies() const { return int(m_queue.size()); }
    int heldCount() const { return int(m_held.size()); }
    void releaseHeld(); // answers every held request, in the order they arrived
    // Delayed replies whose delay has not run out yet (a test waits for 0 before checking that a
    // late answer changed nothing).
    int delayedReplies() const { return m_delayed; }

Q_SIGNALS:
    void requestRecorded(const RecordedRequest &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Reply replyFor(const RecordedRequest &request);
    static void write(QTcpSocket *socket, const Reply &reply);

    struct Route
    {
        QByteArray method;
        QString path;
        Reply reply;
    };

    quint16 m_port = 0;
    QList<Reply> m_queue;
    QList<Route> m_routes;
    Handler m_handler;
    std::optional<Reply> m_defaultReply;
    QList<RecordedRequest> m_requests;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
    int m_delayed = 0;
};
