/*
 * Accepts raw TCP connections and answers with a 200 head once a request's headers are complete.
 * With a content length it stops there; without one, feed() sends filler, and each bytesWritten
 * signal calls it again until streamLimit is reached or the client leaves. The counters are shared
 * by all connections.
 */
#include "support/StreamingServer.h"

#include <QTcpSocket>

namespace {

constexpr qint64 chunkBytes = 64 * 1024;
// Bytes queued in the socket before the next chunk waits for them to drain.
constexpr qint64 queuedBytes = 4 * chunkBytes;

} // namespace

StreamingServer::StreamingServer(std::optional<qint64> contentLength, QObject *parent)
    : QObject(parent)
    , m_contentLength(contentLength)
{
    connect(&m_server, &QTcpServer::newConnection, this, &StreamingServer::accept);
    m_server.listen(QHostAddress::LocalHost);
}

QUrl StreamingServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void StreamingServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // With a content length m_sent stays 0, so any disconnect counts as the client's.
            if (m_sent < streamLimit) // else the server closed it
                m_hungUp = true;
            socket->deleteLater();
        });
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
            // Headers may arrive in several pieces. Checking before and after appending answers
            // just once, when the blank line completes them; later bytes are ignored.
            const bool answered = request->contains("\r\n\r\n");
            *request += socket->readAll();
            if (answered || !request->contains("\r\n\r\n"))
                return;
            ++m_requests;
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
            if (m_contentLength)
                head += "Content-Length: " + QByteArray::number(*m_contentLength) + "\r\n";
            else
                head += "Connection: close\r\n";
            socket->write(head + "\r\n");
            if (m_contentLength)
                return;
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
            feed(socket);
        });
    }
}

void StreamingServer::feed(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Topping up to about four chunks (256 KiB) keeps memory bounded and m_sent close to what the
    // client has taken.
    while (socket->bytesToWrite() < queuedBytes && m_sent < streamLimit) {
        socket->write(QByteArray(chunkBytes, 'x'));
        m_sent += chunkBytes;
    }
    // disconnectFromHost() sends what is still queued before closing.
    if (m_sent >= streamLimit)
        socket->disconnectFromHost();
}
