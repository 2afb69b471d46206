#include "shell/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

constexpr int connectTimeoutMs = 1000;
constexpr int writeTimeoutMs = 2000;
// A sender that neither finishes nor closes its connection is cut off after this long.
constexpr int readTimeoutMs = 5000;

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
    , m_server(new QLocalServer(this))
{
    // Only the owning user may connect: the socket file gets mode 0600 (and it sits in the
    // user's private runtime folder by default).
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    // XDG_RUNTIME_DIR (or Qt's per-user fallback with mode 0700): never shared with other users.
    // Without one there is no safe place: a name in the shared temporary folder could be taken
    // by another user's socket, which would then receive our links.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return QString();
    return QDir(dir).filePath(QStringLiteral("orvanta.socket"));
}

bool SingleInstance::handOver(const QString &url)
{
    if (m_serverName.isEmpty())
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (sendToRunningInstance(url))
            return true;
        if (m_server->listen(m_serverName))
            return false;
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            break;
        // The name is taken: either an instance that started a moment ago, or a socket file
        // left behind by a process that crashed. Ask once more, then clear the stale file.
        if (sendToRunningInstance(url))
            return true;
        QLocalServer::removeServer(m_serverName);
    }
    // No hand-over possible and no socket to listen on: run as a lone instance.
    qWarning("SingleInstance: cannot listen on %s: %s", qPrintable(m_serverName),
             qPrintable(m_server->errorString()));
    return false;
}

bool SingleInstance::isListening() const
{
    return m_server->isListening();
}

QString SingleInstance::fullServerName() const
{
    return m_server->fullServerName();
}

bool SingleInstance::sendToRunningInstance(const QString &url) const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    const QByteArray message = url.toUtf8();
    if (!message.isEmpty()) {
        socket.write(message);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(writeTimeoutMs)) { }
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(writeTimeoutMs);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The message read so far; none once it was cut off (too long, or too slow), which
        // drops it whole.
        auto message = std::make_shared<std::optional<QByteArray>>(QByteArray());

        const auto read = [socket, message] {
            if (!*message) {
                socket->readAll();
                return;
            }
            **message += socket->read(maxMessageBytes + 1 - (*message)->size());
            if ((*message)->size() > maxMessageBytes) {
                message->reset();
                socket->abort();
            }
        };
        const auto finish = [this, socket, message, read] {
            read();
            socket->deleteLater();
            if (*message)
                emit urlReceived(QString::fromUtf8(**message));
            message->reset();
        };

        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket, message] {
            message->reset();
            socket->abort();
        });
        deadline->start(readTimeoutMs);

        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, this, finish);
        read();
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish();
    }
}
