#pragma once

// One Socket.IO channel to the default namespace "/" over a WebSocket, on the GUI thread.
//
// open() connects and sends the namespace connect packet, with the auth payload when there is
// one. A lost transport, a server that stops pinging (pingInterval + pingTimeout without a
// ping) or a handshake that never completes closes the transport and retries after a capped
// exponential backoff with jitter, resending the same auth. A refused connect (connect error)
// and a disconnect sent by the server end the channel for good, as does close(), which also
// stops any pending retry. Nothing is sent besides the connect packet, pongs and the
// disconnect packet of close().
//
// Compression is off: Qt WebSockets cannot negotiate permessage-deflate.
//
// An incoming frame or message larger than maxIncomingMessageBytes (far above any real event)
// drops the transport, as a lost transport does, before it is buffered whole.

#include "live/SocketIOCodec.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

class QWebSocket;

class SocketIOConnection final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int reconnectionDelayMs = 1000; // first retry
        int reconnectionDelayMaxMs = 5000; // cap of the doubling
        double randomizationFactor = 0.5; // jitter: +- this fraction of the delay
        int handshakeTimeoutMs = 20000; // from opening the socket to the namespace's answer
        std::function<double()> random; // in [0, 1); the global generator when empty
    };

    static constexpr qint64 maxIncomingMessageBytes = 4 * 1024 * 1024;

    enum class State {
        Closed, // never opened, closed by the owner, refused, or disconnected by the server
        Opening, // transport opening or namespace connect sent, no answer yet
        Connected,
        WaitingToReconnect,
    };
    Q_ENUM(State)

    SocketIOConnection(const QUrl &baseURL, const std::optional<QJsonObject> &auth,
                       const Options &options, QObject *parent = nullptr);
    ~SocketIOConnection() override;

    void open();
    void close();

    State state() const { return m_state; }
    // Retries since the last successful connect.
    int reconnectAttempts() const { return m_attempts; }

    // The delay before retry number `attempt` (0-based), jitter included.
    static int backoffDelay(int attempt, const Options &options, double random);

    // One text frame as it came from the transport. The transport's frames arrive here; the
    // fuzz target feeds its own.
    void handleFrame(const QString &frame);

signals:
    void connected();
    // The reason, in Socket.IO's own words: "io server disconnect",
    // "io client disconnect", "transport close", "transport error", "ping timeout".
    void disconnected(const QString &reason);
    void error(const QJsonArray &args);
    void eventReceived(const QString &name, const QJsonArray &args);
    void stateChanged(SocketIOConnection::State state);

private:
    void startTransport();
    void dropTransport();
    void transportLost(const QString &reason, const std::optional<QString> &errorText = std::nullopt);
    void finish(const std::optional<QString> &reason);
    void setState(State state);
    void onEnginePacket(const EnginePacket &packet);
    void onSocketPacket(const SocketPacket &packet);
    bool send(const QString &frame);
    void resetPingWatchdog();

    const QUrl m_baseURL;
    const std::optional<QJsonObject> m_auth;
    const Options m_options;
    State m_state = State::Closed;
    int m_attempts = 0;
    QPointer<QWebSocket> m_socket;
    std::optional<EngineHandshake> m_handshake;
    QTimer m_pingWatchdog;
    QTimer m_reconnectTimer;
    QTimer m_handshakeTimer;
};
