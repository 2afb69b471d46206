#pragma once

// Wire format of the real-time channel: Engine.IO v4 frames carrying Socket.IO v5 packets,
// WebSocket transport only. Pure functions, no state: the connection owns the state.
//
// An Engine.IO text frame is one type digit followed by its data:
//   0 open (handshake JSON), 1 close, 2 ping, 3 pong, 4 message, 5 upgrade, 6 noop.
// A Socket.IO packet travels as the data of a message frame:
//   <type digit>[<attachments>-][<namespace>,][<ack id>][<JSON data>]
// with the types 0 connect, 1 disconnect, 2 event, 3 ack, 4 connect error, 5 binary event,
// 6 binary ack.

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct EnginePacket
{
    enum class Type { Open, Close, Ping, Pong, Message, Upgrade, Noop };

    Type type = Type::Noop;
    QString data;

    bool operator==(const EnginePacket &) const = default;
};

// The data of the open frame.
struct EngineHandshake
{
    QString sid;
    QStringList upgrades;
    qint64 pingInterval = 0; // ms
    qint64 pingTimeout = 0; // ms
    std::optional<qint64> maxPayload; // bytes the server accepts in one frame

    bool operator==(const EngineHandshake &) const = default;
};

struct SocketPacket
{
    enum class Type { Connect, Disconnect, Event, Ack, ConnectError, BinaryEvent, BinaryAck };

    Type type = Type::Event;
    QString nsp = QStringLiteral("/");
    int attachments = 0; // only for the binary types
    std::optional<qint64> ackId;
    QJsonValue data = QJsonValue(QJsonValue::Undefined); // Undefined: the packet has no data

    bool operator==(const SocketPacket &) const = default;
};

// A named event with its arguments, taken from an event packet.
struct SocketEventMessage
{
    QString name;
    QJsonArray args;

    bool operator==(const SocketEventMessage &) const = default;
};

class SocketIOCodec
{
public:
    // Text frames. Decoding gives nothing for an empty frame or an unknown type digit.
    static std::optional<EnginePacket> decodeEnginePacket(const QString &frame);
    static QString encodeEnginePacket(const EnginePacket &packet);

    // The longest ping interval and ping timeout taken from a server (one hour each); longer
    // ones are cut to it.
    static constexpr qint64 maxPingMs = 3'600'000;

    // The open frame's JSON; nothing unless pingInterval and pingTimeout are positive whole
    // numbers and every other present member has its type. Both are cut to maxPingMs.
    static std::optional<EngineHandshake> decodeHandshake(const QString &json);

    // Nothing for anything that does not follow the packet grammar: an unknown type, bad
    // attachment count, an ack id out of range, malformed JSON or trailing text after it,
    // data where the type allows none, or data of the wrong JSON type for the packet type
    // (connect: object; connect error: object or text; event: array led by a name or an
    // id; ack: array).
    static std::optional<SocketPacket> decodeSocketPacket(const QString &text);
    static QString encodeSocketPacket(const SocketPacket &packet);

    // An event packet's data is an array whose first element is the event name.
    static std::optional<SocketEventMessage> eventMessage(const SocketPacket &packet);

    // The WebSocket endpoint for a server base URL: ws for http, wss for https, the
    // standard path "/socket.io/" and the query "EIO=4&transport=websocket". Nothing for
    // another scheme or a URL without host.
    static std::optional<QUrl> endpointURL(const QUrl &baseURL);
};
