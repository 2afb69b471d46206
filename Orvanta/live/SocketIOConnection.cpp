/*
 * Runs one Socket.IO session over a WebSocket and reopens it after losses. An attempt goes from
 * Opening to Connected in two stages: the server's open frame is answered with a Connect packet,
 * and the server's own Connect confirms it. Incoming text passes through handleFrame(),
 * onEnginePacket() and onSocketPacket() before it becomes eventReceived(). There are two ways out:
 * transportLost() schedules a retry with growing delays, while finish() goes to Closed and stays
 * there until open() is called. Receivers may close or delete the object, so signals are mostly
 * emitted after the state has been settled.
 */
#include "live/SocketIOConnection.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString messageFrame(const SocketPacket &packet)
{
    // Message is type 4, so a bare Connect packet "0" goes out as "40".
    return SocketIOCodec::encodeEnginePacket({EnginePacket::Type::Message, SocketIOCodec::encodeSocketPacket(packet)});
}

} // namespace

SocketIOConnection::SocketIOConnection(const QUrl &baseURL, const std::optional<QJsonObject> &auth,
                                       const Options &options, QObject *parent)
    : QObject(parent)
    , m_baseURL(baseURL)
    , m_auth(auth)
    , m_options(options)
{
    m_pingWatchdog.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);
    m_handshakeTimer.setSingleShot(true);
    QObject::connect(&m_pingWatchdog, &QTimer::timeout, this, [this] { transportLost(u"ping timeout"_s); });
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, &SocketIOConnection::startTransport);
    QObject::connect(&m_handshakeTimer, &QTimer::timeout, this,
                     [this] { transportLost(u"transport error"_s, u"timeout"_s); });
}

SocketIOConnection::~SocketIOConnection()
{
    // Not finish(): destruction emits neither stateChanged nor disconnected.
    dropTransport();
}

int SocketIOConnection::backoffDelay(int attempt, const Options &options, double random)
{
    const double cap = std::max(0, options.reconnectionDelayMaxMs);
    // The exponent is limited and the arithmetic done in doubles, so a long run of failures cannot
    // overflow before the cap applies. With a delay of 1000 ms and a cap of 5000, attempts 0, 1, 2
    // and 3 give 1000, 2000, 4000 and 5000.
    const double base = std::min(cap, options.reconnectionDelayMs * std::pow(2.0, std::clamp(attempt, 0, 62)));
    const double jitter = options.randomizationFactor * (2.0 * std::clamp(random, 0.0, 1.0) - 1.0);
    // Capped again after the jitter: for a base of 4000, a factor of 0.5 and a cap of 5000, random
    // 0 gives 2000 and random 1 gives 5000 instead of 6000.
    return static_cast<int>(std::clamp(base * (1.0 + jitter), 0.0, cap));
}

void SocketIOConnection::open()
{
    // While a retry is pending the state is not Closed, so open() does not cut the pause short.
    if (m_state != State::Closed)
        return;
    m_attempts = 0;
    startTransport();
}

void SocketIOConnection::close()
{
    if (m_state == State::Closed)
        return;
    // A Disconnect packet makes sense only once the server has confirmed the session.
    // dropTransport(), called through finish(), flushes it before closing the socket.
    if (m_state == State::Connected && m_socket)
        send(messageFrame(SocketPacket{.type = SocketPacket::Type::Disconnect}));
    finish(u"io client disconnect"_s);
}

void SocketIOConnection::startTransport()
{
    const std::optional<QUrl> endpoint = SocketIOCodec::endpointURL(m_baseURL);
    if (!endpoint) {
        // No retry, as the same base URL would fail again. Closed is set before `error` goes out,
        // so a receiver already sees the final state.
        finish(std::nullopt);
        emit error(QJsonArray{u"unsupported server URL"_s});
        return;
    }
    dropTransport();
    // transportLost() leaves the old handshake in place. Kept any longer, it would make
    // onEnginePacket() ignore the new open frame.
    m_handshake.reset();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageBytes);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &SocketIOConnection::handleFrame);
    QObject::connect(socket, &QWebSocket::disconnected, this, [this] { transportLost(u"transport close"_s); });
    // One failure can raise both `error` and `disconnected` on the socket. The first to arrive
    // detaches it through transportLost(), so only one retry is counted.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) {
                         transportLost(u"transport error"_s, socket->errorString());
                     });
    setState(State::Opening);
    // Covers the whole way to Connected, not just the opening of the socket: it is stopped when
    // the server's Connect arrives or the transport is dropped.
    m_handshakeTimer.start(m_options.handshakeTimeoutMs);
    socket->open(*endpoint);
}

// Detaches the current socket: none of its signals reach us any more.
void SocketIOConnection::dropTransport()
{
    m_pingWatchdog.stop();
    m_handshakeTimer.stop();
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket.clear();
    socket->disconnect(this);
    // Without a parent the socket outlives this object until deleteLater() takes effect, which
    // matters when the destructor calls this. Deleting it directly could destroy it in the middle
    // of one of its own signals.
    socket->setParent(nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->flush();
        socket->close();
    } else {
        socket->abort();
    }
    socket->deleteLater();
}

void SocketIOConnection::transportLost(const QString &reason, const std::optional<QString> &errorText)
{
    // Closed and WaitingToReconnect have no live transport to lose; a late report there must not
    // count another attempt.
    if (m_state != State::Opening && m_state != State::Connected)
        return;
    const bool wasConnected = m_state == State::Connected;
    dropTransport();
    // Computed before the counter goes up, so the first loss uses attempt 0, the shortest delay.
    const int delay = backoffDelay(m_attempts, m_options,
                                   m_options.random ? m_options.random()
                                                    : QRandomGenerator::global()->generateDouble());
    ++m_attempts;
    setState(State::WaitingToReconnect);
    m_reconnectTimer.start(delay);
    // Emitted last: a receiver may close or even delete this connection.
    QPointer<SocketIOConnection> self(this);
    if (errorText)
        emit error(QJsonArray{*errorText});
    // An attempt that never reached Connected reports at most an error, not a disconnection.
    if (self && wasConnected)
        emit disconnected(reason);
}

void SocketIOConnection::finish(const std::optional<QString> &reason)
{
    const bool wasConnected = m_state == State::Connected;
    dropTransport();
    // startTransport() does not check the state, so a pending retry would reopen a closed
    // connection.
    m_reconnectTimer.stop();
    m_handshake.reset();
    setState(State::Closed);
    if (reason && wasConnected)
        emit disconnected(*reason);
}

void SocketIOConnection::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void SocketIOConnection::handleFrame(const QString &frame)
{
    // The socket bounds its frames itself; this bounds those handed in any other way.
    if (frame.size() > maxIncomingMessageBytes) {
        transportLost(u"transport error"_s, u"message too big"_s);
        return;
    }
    const std::optional<EnginePacket> packet = SocketIOCodec::decodeEnginePacket(frame);
    // An unreadable frame is reported, but the connection stays up.
    if (!packet) {
        emit error(QJsonArray{u"parse error"_s});
        return;
    }
    onEnginePacket(*packet);
}

void SocketIOConnection::onEnginePacket(const EnginePacket &packet)
{
    switch (packet.type) {
    case EnginePacket::Type::Open: {
        // Only the first open frame of a transport counts; a repeated one would send a second
        // Connect.
        if (m_handshake || m_state != State::Opening)
            return;
        m_handshake = SocketIOCodec::decodeHandshake(packet.data);
        if (!m_handshake) {
            transportLost(u"transport error"_s, u"parse error"_s);
            return;
        }
        // Armed from the handshake on, so a server that never sends its first ping is noticed too.
        resetPingWatchdog();
        SocketPacket connect{.type = SocketPacket::Type::Connect};
        if (m_auth)
            connect.data = *m_auth;
        QPointer<SocketIOConnection> self(this);
        // send() has already emitted the reason, and a receiver may have deleted this object:
        // hence the check of `self` before finish().
        if (!send(messageFrame(connect)) && self) {
            // The same auth would be refused on every retry.
            finish(std::nullopt);
        }
        return;
    }
    case EnginePacket::Type::Close:
        transportLost(u"transport close"_s);
        return;
    case EnginePacket::Type::Ping:
        // The server pings and the client answers. Each ping grants a new full wait.
        resetPingWatchdog();
        send(SocketIOCodec::encodeEnginePacket({EnginePacket::Type::Pong, QString()}));
        return;
    case EnginePacket::Type::Message: {
        if (!m_handshake)
            return;
        const std::optional<SocketPacket> socketPacket = SocketIOCodec::decodeSocketPacket(packet.data);
        if (!socketPacket) {
            emit error(QJsonArray{u"parse error"_s});
            return;
        }
        onSocketPacket(*socketPacket);
        return;
    }
    case EnginePacket::Type::Pong:
    case EnginePacket::Type::Upgrade:
    case EnginePacket::Type::Noop:
        return;
    }
}

void SocketIOConnection::onSocketPacket(const SocketPacket &packet)
{
    // Connect is sent for the default namespace alone, so packets of others are ignored.
    if (packet.nsp != "/"_L1)
        return;
    switch (packet.type) {
    case SocketPacket::Type::Connect:
        if (m_state != State::Opening)
            return;
        m_handshakeTimer.stop();
        // Reset here and not when the socket opens: a server that accepts sockets but never
        // confirms the session keeps meeting growing delays.
        m_attempts = 0;
        setState(State::Connected);
        emit connected();
        return;
    case SocketPacket::Type::ConnectError:
        if (m_state != State::Opening)
            return;
        // A refusal by the server is final, unlike a lost transport: no retry follows.
        finish(std::nullopt);
        emit error(QJsonArray{packet.data.isUndefined() ? QJsonValue() : packet.data});
        return;
    case SocketPacket::Type::Disconnect:
        // Also final: when the server ends the session, nothing reconnects until open() is called
        // again.
        if (m_state == State::Connected)
            finish(u"io server disconnect"_s);
        return;
    case SocketPacket::Type::Event:
        if (m_state != State::Connected)
            return;
        if (const std::optional<SocketEventMessage> event = SocketIOCodec::eventMessage(packet))
            emit eventReceived(event->name, event->args);
        return;
    case SocketPacket::Type::Ack:
    case SocketPacket::Type::BinaryEvent:
    case SocketPacket::Type::BinaryAck:
        return;
    }
}

// Refuses a frame larger than the server accepts instead of having the server drop us.
bool SocketIOConnection::send(const QString &frame)
{
    if (!m_socket)
        return false;
    // The limit is in bytes, while QString counts UTF-16 units: "é" is one unit but two bytes.
    const qint64 size = frame.toUtf8().size();
    if (m_handshake && m_handshake->maxPayload && size > *m_handshake->maxPayload) {
        emit error(QJsonArray{u"frame of %1 bytes over the server's limit of %2 bytes"_s.arg(size).arg(
            *m_handshake->maxPayload)});
        return false;
    }
    m_socket->sendTextMessage(frame);
    // True means the frame was handed to the socket, not that it has arrived.
    return true;
}

void SocketIOConnection::resetPingWatchdog()
{
    if (!m_handshake)
        return;
    // A ping interval of 25000 and a timeout of 20000 give a wait of 45000 ms. start() restarts a
    // running timer, so each call moves the deadline on.
    const qint64 interval = m_handshake->pingInterval + m_handshake->pingTimeout;
    m_pingWatchdog.start(static_cast<int>(std::min<qint64>(interval, std::numeric_limits<int>::max())));
}
