// Frames from the real-time server: every text frame goes through the Engine.IO and Socket.IO
// decoders and the event readers. A packet that decodes must survive encoding and decoding again.

#include "shell/SocketClient.h"
#include "shell/SocketIOCodec.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString frame = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<EnginePacket> engine = SocketIOCodec::decodeEnginePacket(frame);
    if (!engine)
        return 0;
    if (SocketIOCodec::decodeEnginePacket(SocketIOCodec::encodeEnginePacket(*engine)) != engine)
        std::abort();
    if (engine->type == EnginePacket::Type::Open)
        SocketIOCodec::decodeHandshake(engine->data);
    if (engine->type != EnginePacket::Type::Message)
        return 0;

    const std::optional<SocketPacket> packet = SocketIOCodec::decodeSocketPacket(engine->data);
    if (!packet)
        return 0;
    if (SocketIOCodec::decodeSocketPacket(SocketIOCodec::encodeSocketPacket(*packet)) != packet)
        std::abort();
    if (const std::optional<SocketEventMessage> event = SocketIOCodec::eventMessage(*packet)) {
        const QJsonValue first = event->args.isEmpty() ? QJsonValue(QJsonValue::Undefined) : event->args.at(0);
        SocketClient::decodeIssue(first);
        SocketClient::deletedIssueID(first);
    }
    return 0;
}
