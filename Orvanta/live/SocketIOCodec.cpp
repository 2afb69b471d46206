/*
 * Translates between wire text and packet structs in two layers: an Engine.IO frame is one digit
 * plus data, and the data of a message frame is a Socket.IO packet. Decoders answer nothing for
 * bad input instead of throwing, so a caller needs just one check. decodeSocketPacket() reads its
 * fields strictly from left to right with a shared position, then checks the data against the
 * packet type; eventMessage() takes the name and arguments out of an accepted event. endpointURL()
 * stands apart and derives the WebSocket address from the server's base URL.
 */
#include "live/SocketIOCodec.h"

#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace {

using namespace Qt::StringLiterals;

// ASCII only, unlike QChar::isDigit(): digits of other scripts would give wrong values in
// readNumber(), which subtracts u'0'.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads ASCII digits from `pos` into a non-negative qint64; nothing on overflow or no digit.
std::optional<qint64> readNumber(const QString &text, qsizetype &pos)
{
    const qsizetype start = pos;
    qint64 value = 0;
    while (pos < text.size() && isDigit(text.at(pos))) {
        const int digit = text.at(pos).unicode() - u'0';
        // Tested before multiplying, since signed overflow is undefined. With 922337203685477580
        // read so far, a 7 still fits and gives the largest qint64, while for an 8 the bound drops
        // to ...579 and the number is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    return value;
}

// Any JSON value, scalars included: QJsonDocument reads only objects and arrays, so the text
// is read as the single element of an array.
std::optional<QJsonValue> parseJsonValue(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson((u'[' + text + u']').toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    // Empty text gives [] and "1,2" gives two elements; neither is a single value.
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

QString jsonText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // The reverse of parseJsonValue(): a scalar is written inside an array and the brackets are
    // cut off, so that ["hi"] becomes "hi" with its quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

bool dataFitsType(SocketPacket::Type type, const QJsonValue &data)
{
    // Missing data passes for every type. An event without data is therefore decoded, but
    // eventMessage() later gives nothing for it.
    if (data.isUndefined())
        return true;
    switch (type) {
    case SocketPacket::Type::Connect:
        return data.isObject();
    case SocketPacket::Type::Disconnect:
        return false;
    case SocketPacket::Type::ConnectError:
        return data.isObject() || data.isString();
    case SocketPacket::Type::Event:
    case SocketPacket::Type::BinaryEvent: {
        if (!data.isArray())
            return false;
        // For an empty array at(0) is Undefined, so the packet is refused. A numeric first element
        // passes here, though eventMessage() takes only string names.
        const QJsonValue first = data.toArray().at(0);
        return first.isString() || first.isDouble();
    }
    case SocketPacket::Type::Ack:
    case SocketPacket::Type::BinaryAck:
        return data.isArray();
    }
    return false;
}

} // namespace

std::optional<EnginePacket> SocketIOCodec::decodeEnginePacket(const QString &frame)
{
    if (frame.isEmpty())
        return std::nullopt;
    const QChar c = frame.at(0);
    if (c < u'0' || c > u'6')
        return std::nullopt;
    // The cast relies on the enumerators standing in the order of the wire digits. The frame
    // 42["a"] becomes a Message with the data 2["a"].
    return EnginePacket{static_cast<EnginePacket::Type>(c.unicode() - u'0'), frame.mid(1)};
}

QString SocketIOCodec::encodeEnginePacket(const EnginePacket &packet)
{
    return QString::number(static_cast<int>(packet.type)) + packet.data;
}

std::optional<EngineHandshake> SocketIOCodec::decodeHandshake(const QString &json)
{
    try {
        const QJsonObject o = Json::object(Json::parse(json.toUtf8()));
        EngineHandshake handshake;
        handshake.sid = Json::required<QString>(o, "sid"_L1);
        handshake.upgrades = Json::optional<QList<QString>>(o, "upgrades"_L1, {});
        handshake.pingInterval = Json::required<qint64>(o, "pingInterval"_L1);
        handshake.pingTimeout = Json::required<qint64>(o, "pingTimeout"_L1);
        handshake.maxPayload = Json::optional<qint64>(o, "maxPayload"_L1);
        // Zero or negative times are refused rather than adjusted: the ping watchdog runs for
        // their sum and could fire at once.
        if (handshake.pingInterval <= 0 || handshake.pingTimeout <= 0
            || (handshake.maxPayload && *handshake.maxPayload <= 0))
            return std::nullopt;
        // The watchdog waits for their sum: a server's huge values must not overflow it.
        handshake.pingInterval = std::min(handshake.pingInterval, maxPingMs);
        handshake.pingTimeout = std::min(handshake.pingTimeout, maxPingMs);
        return handshake;
    } catch (const Json::DecodeError &) {
        return std::nullopt;
    }
}

// For example, 2/admin,13["a",1] gives an event in namespace /admin with ack id 13 and the data
// ["a",1].
std::optional<SocketPacket> SocketIOCodec::decodeSocketPacket(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QChar typeChar = text.at(0);
    if (typeChar < u'0' || typeChar > u'6')
        return std::nullopt;
    SocketPacket packet;
    packet.type = static_cast<SocketPacket::Type>(typeChar.unicode() - u'0');
    qsizetype pos = 1;

    if (packet.type == SocketPacket::Type::BinaryEvent || packet.type == SocketPacket::Type::BinaryAck) {
        const std::optional<qint64> count = readNumber(text, pos);
        // The count and its dash are mandatory for binary types: 51-["a"] announces one
        // attachment, while 5["a"] is refused.
        if (!count || *count > std::numeric_limits<int>::max() || pos >= text.size() || text.at(pos) != u'-')
            return std::nullopt;
        packet.attachments = static_cast<int>(*count);
        ++pos;
    }

    if (pos < text.size() && text.at(pos) == u'/') {
        const qsizetype comma = text.indexOf(u',', pos);
        // Without a comma the rest of the text is the namespace, as in 0/admin.
        const qsizetype end = comma < 0 ? text.size() : comma;
        packet.nsp = text.mid(pos, end - pos);
        pos = comma < 0 ? end : comma + 1;
    }

    // Digits at this point are taken as the ack id, never as data: 35 is an ack with id 5 and no
    // data.
    if (pos < text.size() && isDigit(text.at(pos))) {
        packet.ackId = readNumber(text, pos);
        if (!packet.ackId)
            return std::nullopt;
    }

    if (pos < text.size()) {
        const std::optional<QJsonValue> data = parseJsonValue(text.mid(pos));
        if (!data || data->isUndefined())
            return std::nullopt;
        packet.data = *data;
    }
    if (!dataFitsType(packet.type, packet.data))
        return std::nullopt;
    return packet;
}

QString SocketIOCodec::encodeSocketPacket(const SocketPacket &packet)
{
    QString out = QString::number(static_cast<int>(packet.type));
    if (packet.type == SocketPacket::Type::BinaryEvent || packet.type == SocketPacket::Type::BinaryAck)
        out += QString::number(packet.attachments) + u'-';
    // The default namespace is left out; the decoder fills in "/" when none is given.
    if (packet.nsp != "/"_L1 && !packet.nsp.isEmpty())
        out += packet.nsp + u',';
    if (packet.ackId)
        out += QString::number(*packet.ackId);
    if (!packet.data.isUndefined())
        out += jsonText(packet.data);
    return out;
}

std::optional<SocketEventMessage> SocketIOCodec::eventMessage(const SocketPacket &packet)
{
    if (packet.type != SocketPacket::Type::Event || !packet.data.isArray())
        return std::nullopt;
    QJsonArray args = packet.data.toArray();
    if (args.isEmpty() || !args.at(0).isString())
        return std::nullopt;
    // takeAt() removes the name from the local copy, leaving just the arguments; the packet itself
    // is unchanged.
    const QString name = args.takeAt(0).toString();
    return SocketEventMessage{name, args};
}

std::optional<QUrl> SocketIOCodec::endpointURL(const QUrl &baseURL)
{
    const QString scheme = baseURL.scheme().toLower();
    QString wsScheme;
    if (scheme == "http"_L1 || scheme == "ws"_L1)
        wsScheme = u"ws"_s;
    else if (scheme == "https"_L1 || scheme == "wss"_L1)
        wsScheme = u"wss"_s;
    else
        return std::nullopt;
    if (baseURL.host().isEmpty())
        return std::nullopt;
    // Built from scratch, so the base URL's path, query and user info are not carried over. An
    // absent port is -1 and stays unset, which leaves the scheme's default.
    QUrl url;
    url.setScheme(wsScheme);
    url.setHost(baseURL.host());
    url.setPort(baseURL.port());
    url.setPath(u"/socket.io/"_s);
    url.setQuery(u"EIO=4&transport=websocket"_s);
    return url;
}
