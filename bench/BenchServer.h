#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

// The peak resident memory of this process so far, in KiB (-1 when unknown).
inline qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// A local HTTP server on a free loopback port: answers every request of a kept-alive connection
// with 200 and what `answer` gives for its target.
class BenchServer : public QTcpServer
{
public:
    struct Answer
    {
        QByteArray body;
        QByteArray type = "application/json";
    };

    explicit BenchServer(std::function<Answer(const QUrl &target)> answer)
        : m_answer(std::move(answer))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    m_pending.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }

    ~BenchServer() override
    {
        // Connections still open close with the server, after its members are gone.
        for (QTcpSocket *socket : findChildren<QTcpSocket *>())
            socket->disconnect();
    }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        while (pending.contains("\r\n\r\n")) {
            const qsizetype end = pending.indexOf("\r\n\r\n") + 4;
            const QByteArray head = pending.left(end);
            pending.remove(0, end);
            const Answer answer = m_answer(QUrl(QString::fromLatin1(head.split(' ').value(1))));
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + answer.type + "\r\nContent-Length: "
                          + QByteArray::number(answer.body.size()) + "\r\n\r\n");
            // Written apart, the body is shared with the socket's buffer rather than copied: a
            // copy of a large body would stall the event loop the bench measures.
            socket->write(answer.body);
        }
    }

    std::function<Answer(const QUrl &)> m_answer;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
