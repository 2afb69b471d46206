// Frames from the real-time server. Each line of the input is one text frame. Every frame goes
// through the Engine.IO and Socket.IO decoders and the event readers (a packet that decodes must
// survive encoding and decoding again), and the whole sequence goes through one channel's state
// machine as if its server had sent it: handshake, namespace answer, pings, events, disconnects.
// The channel must keep its rules whatever it is fed: "connected" and events only while connected.

#include "live/SocketClient.h"
#include "live/SocketIOCodec.h"
#include "live/SocketIOConnection.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void checkCodec(const QString &frame)
{
    const std::optional<EnginePacket> engine = SocketIOCodec::decodeEnginePacket(frame);
    if (!engine)
        return;
    if (SocketIOCodec::decodeEnginePacket(SocketIOCodec::encodeEnginePacket(*engine)) != engine)
        std::abort();
    if (engine->type == EnginePacket::Type::Open)
        SocketIOCodec::decodeHandshake(engine->data);
    if (engine->type != EnginePacket::Type::Message)
        return;

    const std::optional<SocketPacket> packet = SocketIOCodec::decodeSocketPacket(engine->data);
    if (!packet)
        return;
    if (SocketIOCodec::decodeSocketPacket(SocketIOCodec::encodeSocketPacket(*packet)) != packet)
        std::abort();
    if (const std::optional<SocketEventMessage> event = SocketIOCodec::eventMessage(*packet)) {
        const QJsonValue first = event->args.isEmpty() ? QJsonValue(QJsonValue::Undefined) : event->args.at(0);
        SocketClient::decodeIssue(first);
        SocketClient::deletedIssueID(first);
    }
}

void runChannel(const QStringList &frames)
{
    SocketIOConnection::Options options;
    options.random = [] { return 0.5; };
    // Nothing listens there, and the event loop never runs: the transport stays in its opening
    // state and the frames below are all the channel hears.
    SocketIOConnection connection(QUrl(QStringLiteral("http://127.0.0.1:9")),
                                  QJsonObject{{QStringLiteral("token"), QStringLiteral("t")}}, options);
    const auto mustBeConnected = [&connection] {
        if (connection.state() != SocketIOConnection::State::Connected)
            std::abort();
    };
    QObject::connect(&connection, &SocketIOConnection::connected, mustBeConnected);
    QObject::connect(&connection, &SocketIOConnection::eventReceived, mustBeConnected);
    connection.open();
    for (const QString &frame : frames)
        connection.handleFrame(frame);
    connection.close();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Writing to a transport that never opened only warns; the warnings are noise here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QStringList frames = input.split(u'\n');
    for (const QString &frame : frames)
        checkCodec(frame);
    runChannel(frames);
    // The dropped transports are deleted later; without an event loop, that is now. A send of
    // one event type leaves the delivered events' slots in the thread's queue (some 25 bytes
    // per input, never given back); the unfiltered send that follows clears them, as an event
    // loop does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    return 0;
}
