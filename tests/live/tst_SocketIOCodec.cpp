/*
 * Table-driven tests that pin the text format read and written by the SocketIOCodec functions. A
 * frame is taken apart in two layers: decodeEnginePacket strips a one-character type, and the rest
 * of a message packet is text of the kind decodeSocketPacket reads. An event packet from that
 * second step is then split by eventMessage into a name and its arguments. The handshake JSON and
 * the address to connect to have tables of their own. Refused input shows as an empty optional, so
 * one comparison can cover accepted and rejected rows alike.
 */
#include "live/SocketIOCodec.h"

#include "support/JsonValue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The defaults describe the shortest packet: root namespace, no ack id, no attachments, no data.
// The arguments are positional, so a binary event with one attachment still has to pass the
// namespace and std::nullopt before its 1.
SocketPacket packet(SocketPacket::Type type, const char *data = nullptr, const QString &nsp = u"/"_s,
                    std::optional<qint64> ackId = std::nullopt, int attachments = 0)
{
    SocketPacket p;
    p.type = type;
    p.nsp = nsp;
    p.ackId = ackId;
    p.attachments = attachments;
    // A null pointer leaves the data at its default, which stands for a packet with no payload at
    // all, as in "0" or "1/admin".
    if (data)
        p.data = jsonValue(data);
    return p;
}

} // namespace

// Qt Test runs the private slots; a slot ending in _data fills the table first, and its partner
// then runs once for each row. The pairing goes by name, so both have to be renamed together.
class tst_SocketIOCodec : public QObject
{
    Q_OBJECT

private slots:
    void enginePackets_data();
    void enginePackets();
    void handshake_data();
    void handshake();
    void decodesSocketPackets_data();
    void decodesSocketPackets();
    void refusesMalformedSocketPackets_data();
    void refusesMalformedSocketPackets();
    void encodesSocketPackets_data();
    void encodesSocketPackets();
    void eventMessage_data();
    void eventMessage();
    void endpointURL_data();
    void endpointURL();
};

void tst_SocketIOCodec::enginePackets_data()
{
    QTest::addColumn<QString>("frame");
    // Qt Test insists that a streamed value has exactly the column's type, so the rows wrap their
    // packets in std::optional instead of leaving it to a conversion.
    QTest::addColumn<std::optional<EnginePacket>>("expected");
    using T = EnginePacket::Type;
    QTest::newRow("open") << u"0{\"sid\":\"a\"}"_s << std::optional(EnginePacket{T::Open, u"{\"sid\":\"a\"}"_s});
    QTest::newRow("close") << u"1"_s << std::optional(EnginePacket{T::Close, {}});
    QTest::newRow("ping") << u"2"_s << std::optional(EnginePacket{T::Ping, {}});
    QTest::newRow("ping probe") << u"2probe"_s << std::optional(EnginePacket{T::Ping, u"probe"_s});
    QTest::newRow("pong") << u"3"_s << std::optional(EnginePacket{T::Pong, {}});
    // Only the leading 4 belongs to this layer. The payload 2["a"] keeps its own leading digit,
    // which is the type that decodeSocketPacket reads.
    QTest::newRow("message") << u"42[\"a\"]"_s << std::optional(EnginePacket{T::Message, u"2[\"a\"]"_s});
    QTest::newRow("upgrade") << u"5"_s << std::optional(EnginePacket{T::Upgrade, {}});
    QTest::newRow("noop") << u"6"_s << std::optional(EnginePacket{T::Noop, {}});
    // There is no first character to read here, so the length has to be checked before the type.
    QTest::newRow("empty") << QString() << std::optional<EnginePacket>();
    QTest::newRow("type 7") << u"7"_s << std::optional<EnginePacket>();
    QTest::newRow("letter") << u"a2"_s << std::optional<EnginePacket>();
    QTest::newRow("binary marker") << u"b4AAA="_s << std::optional<EnginePacket>();
}

void tst_SocketIOCodec::enginePackets()
{
    QFETCH(QString, frame);
    QFETCH(std::optional<EnginePacket>, expected);
    QCOMPARE(SocketIOCodec::decodeEnginePacket(frame), expected);
    // Only accepted frames are encoded back, since a refused row has no packet to dereference.
    // Encoding has to give the identical text, so no part of the payload may be normalised on the
    // way.
    if (expected)
        QCOMPARE(SocketIOCodec::encodeEnginePacket(*expected), frame);
}

void tst_SocketIOCodec::handshake_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<std::optional<EngineHandshake>>("expected");
    QTest::newRow("as socket.io 4.8 sends it")
        << uR"({"sid":"x1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})"_s
        << std::optional(EngineHandshake{u"x1"_s, {}, 25000, 20000, 1000000});
    // maxPayload is the optional number: leaving it out gives nullopt, whereas a missing sid or
    // pingTimeout refuses the whole handshake.
    QTest::newRow("no maxPayload") << uR"({"sid":"x","pingInterval":1,"pingTimeout":2})"_s
                                   << std::optional(EngineHandshake{u"x"_s, {}, 1, 2, std::nullopt});
    QTest::newRow("upgrades listed") << uR"({"sid":"x","upgrades":["webtransport"],"pingInterval":1,"pingTimeout":2})"_s
                                     << std::optional(EngineHandshake{u"x"_s, {u"webtransport"_s}, 1, 2, std::nullopt});
    // 4611686018427387904 is 2^62, which still fits a qint64 but would overflow in later sums or
    // unit conversions. Both values are cut to 3'600'000 ms, and the handshake is still accepted.
    QTest::newRow("huge interval and timeout are cut to an hour")
        << uR"({"sid":"x","pingInterval":4611686018427387904,"pingTimeout":4611686018427387904})"_s
        << std::optional(EngineHandshake{u"x"_s, {}, 3'600'000, 3'600'000, std::nullopt});
    // The limit is inclusive: 3600000 passes unchanged, and 3599999 shows that values just below
    // it are not rounded up.
    QTest::newRow("an hour stays") << uR"({"sid":"x","pingInterval":3600000,"pingTimeout":3599999})"_s
                                   << std::optional(EngineHandshake{u"x"_s, {}, 3'600'000, 3'599'999, std::nullopt});
    QTest::newRow("no sid") << uR"({"pingInterval":1,"pingTimeout":2})"_s << std::optional<EngineHandshake>();
    QTest::newRow("no pingTimeout") << uR"({"sid":"x","pingInterval":1})"_s << std::optional<EngineHandshake>();
    QTest::newRow("interval as text") << uR"({"sid":"x","pingInterval":"1","pingTimeout":2})"_s
                                      << std::optional<EngineHandshake>();
    // Too large is cut but too small is refused: zero is not raised to some minimum.
    QTest::newRow("zero interval") << uR"({"sid":"x","pingInterval":0,"pingTimeout":2})"_s
                                   << std::optional<EngineHandshake>();
    // Being optional does not excuse a bad value. A maxPayload that is present but negative
    // refuses the handshake instead of being treated as absent.
    QTest::newRow("negative maxPayload") << uR"({"sid":"x","pingInterval":1,"pingTimeout":2,"maxPayload":-5})"_s
                                         << std::optional<EngineHandshake>();
    QTest::newRow("fractional timeout") << uR"({"sid":"x","pingInterval":1,"pingTimeout":2.5})"_s
                                        << std::optional<EngineHandshake>();
    // Valid JSON is not enough, because the top level has to be an object.
    QTest::newRow("array") << u"[]"_s << std::optional<EngineHandshake>();
    QTest::newRow("not JSON") << u"{sid"_s << std::optional<EngineHandshake>();
}

void tst_SocketIOCodec::handshake()
{
    QFETCH(QString, json);
    QFETCH(std::optional<EngineHandshake>, expected);
    QCOMPARE(SocketIOCodec::decodeHandshake(json), expected);
}

void tst_SocketIOCodec::decodesSocketPackets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<SocketPacket>("expected");
    using T = SocketPacket::Type;
    QTest::newRow("connect") << u"0"_s << packet(T::Connect);
    QTest::newRow("connect with auth") << u"0{\"token\":\"t\"}"_s << packet(T::Connect, R"({"token":"t"})");
    QTest::newRow("connected") << u"0{\"sid\":\"s\"}"_s << packet(T::Connect, R"({"sid":"s"})");
    QTest::newRow("disconnect") << u"1"_s << packet(T::Disconnect);
    QTest::newRow("event") << u"2[\"issue:updated\",{\"id\":1}]"_s
                           << packet(T::Event, R"(["issue:updated",{"id":1}])");
    // The first digit is always the type and the digits after it form the ack id, so 212["a"]
    // reads as type 2 with id 12, not as type 21 or 212.
    QTest::newRow("event with ack id") << u"212[\"a\"]"_s << packet(T::Event, R"(["a"])", u"/"_s, 12);
    QTest::newRow("event in a namespace") << u"2/admin,[\"a\"]"_s << packet(T::Event, R"(["a"])", u"/admin"_s);
    // The comma ends the namespace, so the 7 after it is the ack id and not part of the name.
    QTest::newRow("namespace, ack id, data") << u"2/admin,7[\"a\",1]"_s
                                             << packet(T::Event, R"(["a",1])", u"/admin"_s, 7);
    // With nothing after the namespace the comma may be missing, and the name then runs to the end
    // of the text.
    QTest::newRow("namespace to the end") << u"1/admin"_s << packet(T::Disconnect, nullptr, u"/admin"_s);
    QTest::newRow("ack") << u"35[true]"_s << packet(T::Ack, "[true]", u"/"_s, 5);
    QTest::newRow("connect error object") << u"4{\"message\":\"no\"}"_s << packet(T::ConnectError, R"({"message":"no"})");
    QTest::newRow("connect error text") << u"4\"no\""_s << packet(T::ConnectError, R"("no")");
    QTest::newRow("binary event") << u"51-[\"a\",{\"_placeholder\":true,\"num\":0}]"_s
                                  << packet(T::BinaryEvent, R"(["a",{"_placeholder":true,"num":0}])", u"/"_s,
                                            std::nullopt, 1);
    // Two numbers follow the type here: 62-9[] is type 6, then 2 attachments up to the dash, then
    // ack id 9.
    QTest::newRow("binary ack") << u"62-9[]"_s << packet(T::BinaryAck, "[]", u"/"_s, 9, 2);
    // A number may lead an event array at this level. It is eventMessage that later gives no
    // message for such a packet.
    QTest::newRow("event led by a number") << u"2[1]"_s << packet(T::Event, "[1]");
    QTest::newRow("largest ack id") << u"29223372036854775807[\"a\"]"_s
                                    << packet(T::Event, R"(["a"])", u"/"_s, std::numeric_limits<qint64>::max());
    QTest::newRow("unicode") << u"2[\"a\",\"ñandú ✓\"]"_s << packet(T::Event, R"(["a","ñandú ✓"])");
}

void tst_SocketIOCodec::decodesSocketPackets()
{
    QFETCH(QString, text);
    QFETCH(SocketPacket, expected);
    QCOMPARE(SocketIOCodec::decodeSocketPacket(text), std::optional(expected));
    // The round trip compares packets, not texts, so the encoder may spell a packet differently
    // from the row, for example with a comma after a closing namespace, as long as it decodes to
    // the same value.
    QCOMPARE(SocketIOCodec::decodeSocketPacket(SocketIOCodec::encodeSocketPacket(expected)), std::optional(expected));
}

void tst_SocketIOCodec::refusesMalformedSocketPackets_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("type 7") << u"7[\"a\"]"_s;
    QTest::newRow("type letter") << u"x"_s;
    QTest::newRow("broken JSON") << u"2[\"a\""_s;
    // The JSON has to use up the rest of the text; a valid value followed by anything else is
    // refused whole.
    QTest::newRow("text after JSON") << u"2[\"a\"]x"_s;
    QTest::newRow("two JSON values") << u"2[\"a\"],[\"b\"]"_s;
    QTest::newRow("event not an array") << u"2{\"a\":1}"_s;
    QTest::newRow("event without name") << u"2[]"_s;
    QTest::newRow("event led by an object") << u"2[{}]"_s;
    QTest::newRow("connect with array") << u"0[]"_s;
    // Each type limits the shape of its data: a disconnect takes none, a connect takes an object,
    // and an event or ack takes an array.
    QTest::newRow("disconnect with data") << u"1{}"_s;
    QTest::newRow("connect error array") << u"4[\"no\"]"_s;
    QTest::newRow("ack not an array") << u"31{}"_s;
    QTest::newRow("binary without count") << u"5-[\"a\"]"_s;
    // Without the dash the 1 cannot be taken for an ack id, because a binary type needs its
    // attachment count first.
    QTest::newRow("binary without dash") << u"51[\"a\"]"_s;
    // After the type digit comes 9223372036854775808, one more than a qint64 holds. It has to be
    // refused, not wrapped to a negative id.
    QTest::newRow("ack id too large") << u"29223372036854775808[\"a\"]"_s;
    QTest::newRow("blank data") << u"2 "_s;
}

void tst_SocketIOCodec::refusesMalformedSocketPackets()
{
    QFETCH(QString, text);
    QCOMPARE(SocketIOCodec::decodeSocketPacket(text), std::optional<SocketPacket>());
}

void tst_SocketIOCodec::encodesSocketPackets_data()
{
    QTest::addColumn<SocketPacket>("packet");
    QTest::addColumn<QString>("expected");
    using T = SocketPacket::Type;
    QTest::newRow("connect without auth") << packet(T::Connect) << u"0"_s;
    QTest::newRow("connect with auth") << packet(T::Connect, "{\"token\":\"a\\\"b\"}") << u"0{\"token\":\"a\\\"b\"}"_s;
    QTest::newRow("disconnect") << packet(T::Disconnect) << u"1"_s;
    // This fixes the order of the parts: type, namespace, comma, ack id, data. The root namespace
    // is left out, as the other rows show.
    QTest::newRow("namespace and ack id") << packet(T::Event, R"(["a"])", u"/admin"_s, 3) << uR"(2/admin,3["a"])"_s;
    QTest::newRow("binary") << packet(T::BinaryEvent, R"(["a"])", u"/"_s, std::nullopt, 2) << uR"(52-["a"])"_s;
    QTest::newRow("text data") << packet(T::ConnectError, R"("no")") << uR"(4"no")"_s;
}

void tst_SocketIOCodec::encodesSocketPackets()
{
    // The local variable takes the column's name and hides the packet() helper inside this
    // function.
    QFETCH(SocketPacket, packet);
    QFETCH(QString, expected);
    QCOMPARE(SocketIOCodec::encodeSocketPacket(packet), expected);
}

void tst_SocketIOCodec::eventMessage_data()
{
    QTest::addColumn<SocketPacket>("packet");
    QTest::addColumn<std::optional<SocketEventMessage>>("expected");
    using T = SocketPacket::Type;
    // The first array element becomes the name, and the arguments are what remains, so three
    // elements yield two arguments.
    QTest::newRow("name and arguments") << packet(T::Event, R"(["issue:deleted",{"id":4},2])")
                                        << std::optional(SocketEventMessage{u"issue:deleted"_s, jsonValue(R"([{"id":4},2])").toArray()});
    QTest::newRow("name only") << packet(T::Event, R"(["settings:updated"])")
                               << std::optional(SocketEventMessage{u"settings:updated"_s, {}});
    QTest::newRow("numeric first element") << packet(T::Event, "[1,2]") << std::optional<SocketEventMessage>();
    QTest::newRow("not an event") << packet(T::Ack, R"(["a"])") << std::optional<SocketEventMessage>();
    // The array would pass for a plain event, but the type decides: a binary event yields no
    // message.
    QTest::newRow("binary event") << packet(T::BinaryEvent, R"(["a"])") << std::optional<SocketEventMessage>();
}

void tst_SocketIOCodec::eventMessage()
{
    QFETCH(SocketPacket, packet);
    QFETCH(std::optional<SocketEventMessage>, expected);
    QCOMPARE(SocketIOCodec::eventMessage(packet), expected);
}

void tst_SocketIOCodec::endpointURL_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<std::optional<QUrl>>("expected");
    // Returning an optional gives the rows the exact type of the "expected" column.
    const auto url = [](const char *text) { return std::optional(QUrl(QString::fromUtf8(text))); };
    QTest::newRow("https") << QUrl(u"https://orvanta.example.com"_s)
                           << url("wss://orvanta.example.com/socket.io/?EIO=4&transport=websocket");
    QTest::newRow("http with port") << QUrl(u"http://127.0.0.1:3000"_s)
                                    << url("ws://127.0.0.1:3000/socket.io/?EIO=4&transport=websocket");
    // Only scheme, host and port survive from the base. Here u:p, /api/, x=1 and f all vanish, and
    // HTTPS in capitals still maps to wss.
    QTest::newRow("path, query and credentials dropped") << QUrl(u"HTTPS://u:p@host/api/?x=1#f"_s)
                                                          << url("wss://host/socket.io/?EIO=4&transport=websocket");
    QTest::newRow("ftp") << QUrl(u"ftp://host"_s) << std::optional<QUrl>();
    QTest::newRow("no host") << QUrl(u"https:///path"_s) << std::optional<QUrl>();
    // Without a scheme the whole text parses as a path, so there is neither a scheme to map nor a
    // host to reach.
    QTest::newRow("relative") << QUrl(u"host/path"_s) << std::optional<QUrl>();
}

void tst_SocketIOCodec::endpointURL()
{
    QFETCH(QUrl, base);
    QFETCH(std::optional<QUrl>, expected);
    QCOMPARE(SocketIOCodec::endpointURL(base), expected);
}

QTEST_GUILESS_MAIN(tst_SocketIOCodec)
#include "tst_SocketIOCodec.moc"
