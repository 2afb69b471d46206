#pragma once

// A raw HTTP server on the loopback interface for the replies the recording server cannot give:
// a Content-Length promising more than ever comes, or a body without any length that keeps
// coming until the client hangs up. Every request gets the same 200 reply.
//
//   StreamingServer server(std::nullopt);        // no length: streams until the client hangs up
//   ... run a request against server.url("/x") ...
//   QTRY_VERIFY(server.clientHungUp());
//   QVERIFY(server.bytesSent() < StreamingServer::streamLimit);
//
// With a length, only the headers are sent and the connection then stays silent: a client that
// waits for that body waits until its own time-out.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

class StreamingServer : public QObject
{
public:
    // An endless body stops here (the server then closes the connection), so a client that never
    // gives up still gets an end.
    static constexpr qint64 streamLimit = 128 * 1024 * 1024;

    explicit StreamingServer(std::optional<qint64> contentLength, QObject *parent = nullptr);

    bool isListening() const { return m_server.isListening(); }
    QUrl url(const QString &path) const;
    int requestCount() const { return m_requests; }
    bool clientHungUp() const { return m_hungUp; }
    qint64 bytesSent() const { return m_sent; }

private:
    void accept();
    void feed(QTcpSocket *socket);

    QTcpServer m_server;
    std::optional<qint64> m_contentLength;
    int m_requests = 0;
    bool m_hungUp = false;
    qint64 m_sent = 0;
};
