/*
 * Runs a SocketClient against a live socket.io server, a Node process that most tests start for
 * themselves, and checks each exchange from both ends. The client's side is read from its
 * properties and signal spies, the server's from JSON lines it writes to its standard output.
 * init() and cleanup() put a redirection of standard output around each test, so that errorLines()
 * can count what the channel printed. Tests start the server before connecting, attach spies
 * before the step they watch, and wait with the QTRY macros, which run the event loop that sockets
 * and process pipes depend on. Decoding and backoff are table tests that use no server.
 */
#include "live/SocketClient.h"

#include "support/JsonValue.h"
#include "support/Waiting.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What the process writes to its standard output while a test runs: file descriptor 1 goes to
// a file, whose content is copied to the real output when the test ends.
class StandardOutputCapture
{
public:
    // Pairs with stop(). The saved descriptor is what lets stop() put the real output back.
    void start()
    {
        // Text buffered before the switch belongs to the real output; unflushed, it would end up
        // in the capture file.
        std::fflush(stdout);
        // A new file for each start, so error lines of an earlier test are never counted again.
        m_file = std::make_unique<QTemporaryFile>();
        if (!m_file->open())
            qFatal("cannot capture standard output");
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file->handle(), STDOUT_FILENO);
    }

    // Does nothing when no capture is running, so an extra call is harmless.
    void stop()
    {
        if (m_saved < 0)
            return;
        // Must come before descriptor 1 is switched back: text() flushes stdout, and what is still
        // buffered has to reach the file to be part of the copy.
        const QByteArray captured = text();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        // When QTest logs to standard output, its failure messages went to the file as well;
        // writing them out here keeps them visible.
        std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        std::fflush(stdout);
    }

    // Everything captured since start(), which must have run first because it creates the file.
    // The flush brings in what stdio still holds; a file that cannot be opened reads as empty.
    QByteArray text() const
    {
        std::fflush(stdout);
        // A second handle has its own read position. Descriptor 1 shares its offset with m_file,
        // so reading through m_file would move the place where the next output is written.
        QFile file(m_file->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    std::unique_ptr<QTemporaryFile> m_file;
    // Duplicate of the real standard output, or -1 while nothing is being captured.
    int m_saved = -1;
};

// Global because both the test class and the free function errorLines() use it.
StandardOutputCapture g_output;

// The channel's error lines: plain lines of standard output (not messages of Qt's log).
QStringList errorLines()
{
    // The whole capture is read again on each call, so the result grows during a test and can be
    // polled with QTRY_COMPARE. Only lines that begin with the prefix count, not those that quote
    // it further in.
    QStringList lines;
    for (const QByteArray &line : g_output.text().split('\n')) {
        if (line.startsWith("[SocketClient] error:"))
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

// The socket.io server of tests/node, driven over stdin, watched over stdout.
class NodeServer
{
public:
    NodeServer()
    {
        // Output is parsed only when this signal is delivered, so a test must let the event loop
        // run before new lines can show up in lines().
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { readLines(); });
    }
    // Runs while the members still exist, which matters because waiting for the process to finish
    // can still deliver output to readLines().
    ~NodeServer() { stop(); }

    // Returns true only once the server has reported its port. It may be called again after
    // stop(), with the old port, to bring the server back where a client expects it. After a
    // failure the process may still be running, and stop() or the destructor ends it.
    bool start(const QStringList &arguments, int port = 0)
    {
        // Counts from lines() start at zero with each process. A half line left by the previous
        // process would otherwise be glued to the first line of the new one.
        m_lines.clear();
        m_buffer.clear();
        m_process.setProgram(QStandardPaths::findExecutable(u"node"_s));
        m_process.setArguments(QStringList{QStringLiteral(ORVANTA_NODE_DIR "/socketio-server.js"), u"--port"_s,
                                           QString::number(port)}
                               + arguments);
        // Server errors go straight to the test's own error output; only standard output is parsed
        // as JSON lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // A started process is not yet listening. qWaitFor runs the event loop, so readLines() can
        // receive the awaited line.
        if (!QTest::qWaitFor([this] { return !lines(u"listening"_s).isEmpty(); }, 10000))
            return false;
        // The port is taken from the server's report, not from the argument, because the default
        // argument 0 names no usable port.
        m_port = lines(u"listening"_s).first().value("port"_L1).toInt();
        return true;
    }

    void stop()
    {
        // Without a process, processId() is 0, and kill() with pid 0 would signal the test's own
        // process group.
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
        // SIGKILL leaves the server no chance to close its connections in an orderly way, so
        // clients see a lost transport, which the reconnect tests rely on.
        m_process.kill();
        // The old process has to be gone before another one can listen on the same port.
        m_process.waitForFinished(5000);
    }

    // Call only while the process runs, for the same pid 0 reason as in stop(). SIGSTOP freezes
    // the server with its sockets open, SIGCONT wakes it.
    void signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }

    void send(const QJsonObject &command)
    {
        // Compact JSON contains no raw line breaks, so the newline marks the end of exactly one
        // command.
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    // Each element of args is one argument of the event; an empty array emits the event with no
    // argument.
    void emitEvent(const QString &event, const QJsonArray &args)
    {
        send({{u"cmd"_s, u"emit"_s}, {u"event"_s, event}, {u"args"_s, args}});
    }

    // Reports of one type in order of arrival, since the last start(). The result is a copy, so
    // later output does not change it.
    QList<QJsonObject> lines(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &line : m_lines) {
            if (line.value("type"_L1).toString() == type)
                out.append(line);
        }
        return out;
    }

    int port() const { return m_port; }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_port)); }

private:
    // A read can end in the middle of a line, so only complete lines are parsed and the rest waits
    // in m_buffer. After {"type":"a"}\n{"ty, one object is stored and {"ty stays until the next
    // read.
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            // A line that is not a JSON object is stored as an empty object, which has no type and
            // so matches no named type in lines().
            m_lines.append(QJsonDocument::fromJson(m_buffer.left(end)).object());
            // The newline is removed too; left in place it would be found again at index 0 and the
            // loop would not end.
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_lines;
    // Set by a successful start() and kept after stop(), so url() is meaningful only after the
    // first start.
    int m_port = 0;
};

// Short delays keep reconnect tests quick. The fixed random value 0.5 is the one that means no
// jitter, so the waits are predictable: 20, 40, 80, then 100 ms at the cap.
SocketIOConnection::Options fastOptions()
{
    SocketIOConnection::Options options;
    options.reconnectionDelayMs = 20;
    options.reconnectionDelayMaxMs = 100;
    options.handshakeTimeoutMs = 2000;
    options.random = [] { return 0.5; };
    return options;
}

// Milliseconds: a ping every 200, and 300 to answer it, so a missed ping shows within a one-second
// test.
const QStringList fastPings{u"--ping-interval"_s, u"200"_s, u"--ping-timeout"_s, u"300"_s};

// A complete task as the server sends it, and the record it reads as.
const char *const issueJSON = R"({"id":7,"title":"Fuga","category":"Fontanería","description":"Baño 2",
    "lat":12,"lng":3.5,"status":"in_progress","priority":"high","created_at":"2024-05-01T10:00:00Z",
    "created_by":3,"map_id":9,"extra":"ignored"})";

// Must be kept in step with issueJSON, field by field. The key "extra" has no counterpart here
// because decoding ignores it.
Issue expectedIssue()
{
    Issue issue;
    issue.id = 7;
    issue.title = u"Fuga"_s;
    issue.category = u"Fontanería"_s;
    issue.description = u"Baño 2"_s;
    issue.lat = 12.0;
    issue.lng = 3.5;
    issue.status = IssueStatus::inProgress;
    issue.priority = Priority::high;
    issue.createdAt = u"2024-05-01T10:00:00Z"_s;
    issue.createdBy = 3;
    issue.mapID = 9;
    return issue;
}

} // namespace

// QTest runs init() and cleanup() around each data row, not just around each function, so every
// row gets its own output capture.
class tst_SocketClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deletedIssueID_data();
    void deletedIssueID();
    void decodeIssue_data();
    void decodeIssue();

    void backoffDoublesUpToCapWithJitter_data();
    void backoffDoublesUpToCapWithJitter();

    void connectSendsTokenOnlyWhenNotEmpty_data();
    void connectSendsTokenOnlyWhenNotEmpty();
    void replacesChannelOnlyWhenURLOrTokenDiffers();
    void noURLClosesChannelAndKeepsLastEvent();
    void deliversEveryEventInOrderAndDropsUnreadableOnes();
    void refusedTokenIsNotRetriedNorLogged();
    void frameOverServerLimitIsNotSent();
    void oversizedMessageDropsTheConnection();
    void reconnectsAfterServerRestartWithSameToken();
    void serverSideDisconnectIsFinal();
    void disconnectDuringBackoffStopsRetries();
    void answersPingsAndReconnectsAfterPingTimeout();
};

void tst_SocketClient::initTestCase()
{
    // A skip in initTestCase() skips the whole class, including the table tests that need no
    // server.
    if (QStandardPaths::findExecutable(u"node"_s).isEmpty())
        QSKIP("node is not installed");
}

void tst_SocketClient::init()
{
    g_output.start();
}

void tst_SocketClient::cleanup()
{
    g_output.stop();
}

// Accepted are whole numbers as text and JSON numbers whose integer part fits 64 bits; everything
// else gives no ID instead of a guessed one.
void tst_SocketClient::deletedIssueID_data()
{
    QTest::addColumn<QJsonValue>("argument");
    QTest::addColumn<std::optional<qint64>>("expected");
    const auto none = std::optional<qint64>();
    QTest::newRow("number") << jsonValue(R"({"id":42})") << std::optional<qint64>(42);
    QTest::newRow("text") << jsonValue(R"({"id":"42"})") << std::optional<qint64>(42);
    QTest::newRow("text with plus") << jsonValue(R"({"id":"+42"})") << std::optional<qint64>(42);
    QTest::newRow("negative text") << jsonValue(R"({"id":"-7"})") << std::optional<qint64>(-7);
    // Fractions are cut toward zero, so 42.9 gives 42 and the next row's -3.7 gives -3, not -4.
    QTest::newRow("fraction truncated") << jsonValue(R"({"id":42.9})") << std::optional<qint64>(42);
    QTest::newRow("negative fraction") << jsonValue(R"({"id":-3.7})") << std::optional<qint64>(-3);
    // This is 2^53 + 1, which a double cannot hold: going through one would give 9007199254740992.
    QTest::newRow("above 2^53 exact") << jsonValue(R"({"id":9007199254740993})") << std::optional<qint64>(9007199254740993);
    QTest::newRow("largest text") << jsonValue(R"({"id":"9223372036854775807"})")
                                  << std::optional<qint64>(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest text") << jsonValue(R"({"id":"-9223372036854775808"})")
                                   << std::optional<qint64>(std::numeric_limits<qint64>::min());
    // One more than the qint64 maximum must be refused, not wrapped around to a negative ID.
    QTest::newRow("text one past the largest") << jsonValue(R"({"id":"9223372036854775808"})") << none;
    QTest::newRow("twenty digits") << jsonValue(R"({"id":"12345678901234567890"})") << none;
    QTest::newRow("number beyond 64 bits") << jsonValue(R"({"id":1e20})") << none;
    // Qt's own text-to-integer conversion skips surrounding blanks, so this row requires a
    // stricter check.
    QTest::newRow("leading blank") << jsonValue(R"({"id":" 42"})") << none;
    QTest::newRow("decimal text") << jsonValue(R"({"id":"4.2"})") << none;
    QTest::newRow("sign only") << jsonValue(R"({"id":"-"})") << none;
    QTest::newRow("empty text") << jsonValue(R"({"id":""})") << none;
    QTest::newRow("non-ASCII digits") << jsonValue(R"({"id":"٤٢"})") << none;
    QTest::newRow("null") << jsonValue(R"({"id":null})") << none;
    QTest::newRow("boolean") << jsonValue(R"({"id":true})") << none;
    QTest::newRow("no id") << jsonValue(R"({"ID":1})") << none;
    QTest::newRow("bare number") << jsonValue("42") << none;
    QTest::newRow("array") << jsonValue(R"([{"id":1}])") << none;
    // Undefined stands for an event that came without arguments, which is distinct from a JSON
    // null.
    QTest::newRow("no argument") << QJsonValue(QJsonValue::Undefined) << none;
}

void tst_SocketClient::deletedIssueID()
{
    QFETCH(QJsonValue, argument);
    QFETCH(std::optional<qint64>, expected);
    QCOMPARE(SocketClient::deletedIssueID(argument), expected);
}

void tst_SocketClient::decodeIssue_data()
{
    QTest::addColumn<QJsonValue>("argument");
    QTest::addColumn<std::optional<Issue>>("expected");
    // The three required keys only; all other fields keep the defaults of Issue, which is what
    // decoding must leave for absent keys.
    Issue minimal;
    minimal.id = 1;
    minimal.title = u"t"_s;
    minimal.category = u"c"_s;
    QTest::newRow("complete task") << jsonValue(issueJSON) << std::optional(expectedIssue());
    QTest::newRow("required keys only") << jsonValue(R"({"id":1,"title":"t","category":"c"})") << std::optional(minimal);
    QTest::newRow("no title") << jsonValue(R"({"id":1,"category":"c"})") << std::optional<Issue>();
    // An optional key may be absent, but one of the wrong type rejects the whole record.
    QTest::newRow("coordinate as text") << jsonValue(R"({"id":1,"title":"t","category":"c","lat":"1"})")
                                        << std::optional<Issue>();
    QTest::newRow("array") << jsonValue(R"([{"id":1,"title":"t","category":"c"}])") << std::optional<Issue>();
    QTest::newRow("text") << jsonValue(R"("task")") << std::optional<Issue>();
    QTest::newRow("null") << QJsonValue() << std::optional<Issue>();
    QTest::newRow("no argument") << QJsonValue(QJsonValue::Undefined) << std::optional<Issue>();
}

void tst_SocketClient::decodeIssue()
{
    QFETCH(QJsonValue, argument);
    QFETCH(std::optional<Issue>, expected);
    QCOMPARE(SocketClient::decodeIssue(argument), expected);
}

// The delay doubles with each attempt, is capped, is scaled by 0.5 + random, and is capped again.
// Attempt 3 would be 8000, capped to 5000; random 0.0 then gives 2500, where scaling before the
// cap would give 4000. Random 1.0 gives 7500, which the second cap brings back to 5000.
void tst_SocketClient::backoffDoublesUpToCapWithJitter_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("random");
    QTest::addColumn<int>("expected");
    QTest::newRow("first, no jitter") << 0 << 0.5 << 1000;
    QTest::newRow("second") << 1 << 0.5 << 2000;
    QTest::newRow("third") << 2 << 0.5 << 4000;
    QTest::newRow("capped") << 3 << 0.5 << 5000;
    // Doubling 1000 times goes far beyond an int, so the result has to reach the cap without
    // overflowing.
    QTest::newRow("far past the cap") << 1000 << 0.5 << 5000;
    QTest::newRow("first, least") << 0 << 0.0 << 500;
    QTest::newRow("first, most") << 0 << 1.0 << 1500;
    QTest::newRow("capped, least") << 3 << 0.0 << 2500;
    QTest::newRow("capped, most stays capped") << 3 << 1.0 << 5000;
}

void tst_SocketClient::backoffDoublesUpToCapWithJitter()
{
    QFETCH(int, attempt);
    QFETCH(double, random);
    QFETCH(int, expected);
    // Uses the default options, not fastOptions(); changing the default delays means changing the
    // table.
    QCOMPARE(SocketIOConnection::backoffDelay(attempt, SocketIOConnection::Options{}, random), expected);
}

// An empty token and a missing one look the same to the server: both give an empty auth object.
void tst_SocketClient::connectSendsTokenOnlyWhenNotEmpty_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QJsonObject>("auth");
    QTest::newRow("no token") << std::optional<QString>() << QJsonObject();
    QTest::newRow("empty token") << std::optional<QString>(u""_s) << QJsonObject();
    QTest::newRow("token") << std::optional<QString>(u"abc.def"_s) << QJsonObject{{u"token"_s, u"abc.def"_s}};
}

void tst_SocketClient::connectSendsTokenOnlyWhenNotEmpty()
{
    QFETCH(std::optional<QString>, token);
    QFETCH(QJsonObject, auth);
    NodeServer server;
    QVERIFY(server.start({}));
    SocketClient client(fastOptions());
    QSignalSpy connectedSpy(&client, &SocketClient::isConnectedChanged);

    // connect() only starts the attempt. The channel, URL and token can be read at once, while
    // isConnected() stays false until the event loop has run.
    client.connect(server.url(), token);
    QVERIFY(client.connection());
    QCOMPARE(client.connectedURL(), std::optional(server.url()));
    // The token is remembered as it was passed, so an empty one stays an empty string and does not
    // become "no token".
    QCOMPARE(client.connectedToken(), token);
    QCOMPARE(client.isConnected(), false);
    QTRY_VERIFY(client.isConnected());
    QCOMPARE(connectedSpy.count(), 1);
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 1); // the server's report comes through its own pipe
    QCOMPARE(server.lines(u"connection"_s).first().value("auth"_L1).toObject(), auth);
    QVERIFY(errorLines().isEmpty());
}

void tst_SocketClient::replacesChannelOnlyWhenURLOrTokenDiffers()
{
    SocketClient client(fastOptions());
    QSignalSpy channelSpy(&client, &SocketClient::connectionChanged);

    // Nothing listens here: the channel keeps retrying, and the same call still keeps it.
    NodeServer gone;
    // Starting a server and stopping it again yields a URL whose port was just given up.
    QVERIFY(gone.start({}));
    const QUrl deadURL = gone.url();
    gone.stop();
    client.connect(deadURL, u"a"_s);
    SocketIOConnection *const retrying = client.connection();
    QTRY_COMPARE(retrying->state(), SocketIOConnection::State::WaitingToReconnect);
    client.connect(deadURL, u"a"_s);
    QCOMPARE(client.connection(), retrying);
    // One change for two calls: the second found the same URL and token and left the retrying
    // channel alone.
    QCOMPARE(channelSpy.count(), 1);

    NodeServer server;
    QVERIFY(server.start({}));
    client.connect(server.url(), u"a"_s);
    QTRY_VERIFY(client.isConnected());
    SocketIOConnection *const first = client.connection();
    client.connect(server.url(), u"a"_s);
    QCOMPARE(client.connection(), first);

    // value(n) gives an empty object for an index out of range, so a missing connection fails the
    // comparison instead of crashing.
    const auto authOfConnection = [&](qsizetype n) {
        return server.lines(u"connection"_s).value(n).value("auth"_L1).toObject();
    };
    client.connect(server.url(), u"b"_s);
    QVERIFY(client.connection() != first);
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 2);
    QCOMPARE(authOfConnection(1), (QJsonObject{{u"token"_s, u"b"_s}}));
    // Replacing the channel closes the old one, so the server must see exactly one client leave.
    QTRY_COMPARE(server.lines(u"disconnect"_s).size(), 1);
    QTRY_VERIFY(client.isConnected());

    // An empty token and no token are different tokens, and both connect without auth.
    client.connect(server.url(), u""_s);
    // Each connection has to reach the server before the next call replaces it; otherwise it might
    // never be reported and the indexes 2 and 3 below would be wrong.
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 3);
    client.connect(server.url(), std::nullopt);
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 4);
    QCOMPARE(authOfConnection(2), QJsonObject());
    QCOMPARE(authOfConnection(3), QJsonObject());
    QCOMPARE(client.connectedToken(), std::optional<QString>());
    QTRY_VERIFY(client.isConnected());
}

void tst_SocketClient::noURLClosesChannelAndKeepsLastEvent()
{
    NodeServer server;
    QVERIFY(server.start({}));
    SocketClient client(fastOptions());
    client.connect(server.url(), u"t"_s);
    QTRY_VERIFY(client.isConnected());
    server.emitEvent(u"settings:updated"_s, {});
    QTRY_VERIFY(client.lastEvent().has_value());
    // Copied before the channel closes, to compare with what the client still holds afterwards.
    const SocketEvent last = *client.lastEvent();

    // Created before the first close, so the zero count at the end covers both this close and the
    // later disconnect().
    QSignalSpy lastEventSpy(&client, &SocketClient::lastEventChanged);
    // An empty URL closes the channel whatever the token is; the "t" passed here is not
    // remembered.
    client.connect(QUrl(), u"t"_s);
    QCOMPARE(client.connection(), nullptr);
    QCOMPARE(client.connectedURL(), std::optional<QUrl>());
    QCOMPARE(client.connectedToken(), std::optional<QString>());
    QCOMPARE(client.isConnected(), false);
    QCOMPARE(client.lastEvent(), std::optional(last));
    // The server hears the client leave, not a dropped transport.
    QTRY_COMPARE(server.lines(u"disconnect"_s).size(), 1);
    QCOMPARE(server.lines(u"disconnect"_s).first().value("reason"_L1).toString(), u"client namespace disconnect"_s);

    QSignalSpy connectedSpy(&client, &SocketClient::isConnectedChanged);
    QSignalSpy channelSpy(&client, &SocketClient::connectionChanged);
    // There is no channel left to close, so the call must emit nothing.
    client.disconnect();
    QCOMPARE(connectedSpy.count(), 0);
    QCOMPARE(channelSpy.count(), 0);
    QCOMPARE(lastEventSpy.count(), 0);
    QCOMPARE(client.lastEvent(), std::optional(last));
}

// A message far above any real event is not buffered and delivered: the transport is dropped,
// and the channel comes back as after any lost transport.
void tst_SocketClient::oversizedMessageDropsTheConnection()
{
    NodeServer server;
    QVERIFY(server.start({}));
    SocketClient client(fastOptions());
    client.connect(server.url(), std::nullopt);
    QTRY_VERIFY(client.isConnected());
    QSignalSpy eventSpy(&client, &SocketClient::eventReceived);

    // The text alone is over the limit by 1024 characters, each one byte on the wire.
    const QString huge(int(SocketIOConnection::maxIncomingMessageBytes) + 1024, u'x');
    server.emitEvent(u"issue:deleted"_s, {QJsonObject{{u"id"_s, 1}, {u"padding"_s, huge}}});
    QTRY_COMPARE(server.lines(u"disconnect"_s).size(), 1);
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 2);
    QTRY_VERIFY(client.isConnected());

    // Events of a normal size still arrive; the oversized one never did.
    server.emitEvent(u"issue:deleted"_s, {QJsonObject{{u"id"_s, 2}}});
    // Had the oversized event been delivered, it would have been counted as well, and the payload
    // checked next would be that of ID 1.
    QTRY_COMPARE(eventSpy.count(), 1);
    QCOMPARE(eventSpy.at(0).at(0).value<SocketEvent>().payload, IssueRealtimeEvent::deleted(2));
}

// Of fifteen frames sent, seven must come out. An argument that cannot be read drops its event
// without a log line, extra arguments are ignored, and unknown event names are skipped.
void tst_SocketClient::deliversEveryEventInOrderAndDropsUnreadableOnes()
{
    NodeServer server;
    QVERIFY(server.start({}));
    SocketClient client(fastOptions());
    client.connect(server.url(), std::nullopt);
    QTRY_VERIFY(client.isConnected());
    QSignalSpy eventSpy(&client, &SocketClient::eventReceived);
    QSignalSpy lastEventSpy(&client, &SocketClient::lastEventChanged);

    const QJsonValue issue = jsonValue(issueJSON);
    server.emitEvent(u"issue:created"_s, {issue});
    server.emitEvent(u"issue:created"_s, {jsonValue(R"([{"id":1,"title":"t","category":"c"}])")});
    server.emitEvent(u"issue:created"_s, {u"text"_s});
    server.emitEvent(u"issue:created"_s, {jsonValue(R"({"id":1,"title":"t"})")});
    server.emitEvent(u"issue:created"_s, {});
    server.emitEvent(u"issue:updated"_s, {issue, u"ignored"_s});
    server.emitEvent(u"issue:updated"_s, {issue});
    server.emitEvent(u"issue:deleted"_s, {jsonValue(R"({"id":"42"})")});
    server.emitEvent(u"issue:deleted"_s, {jsonValue(R"({"id":" 42"})")});
    // The ID must be inside an object; a bare number is dropped.
    server.emitEvent(u"issue:deleted"_s, {42});
    server.emitEvent(u"issue:deleted"_s, {jsonValue(R"({"id":42.9})")});
    // The closing bracket of the array is missing, so the frame itself cannot be parsed, unlike
    // the well-formed events with unusable arguments above.
    server.send({{u"cmd"_s, u"raw"_s}, {u"data"_s, uR"(2["issue:deleted",{"id":1})"_s}}); // broken JSON
    server.emitEvent(u"something:else"_s, {issue});
    // The last two events are deliverable, so once they arrive, all the frames sent before them
    // have been handled.
    server.emitEvent(u"settings:updated"_s, {});
    server.emitEvent(u"settings:updated"_s, {1, u"x"_s});

    const QList<IssueRealtimeEvent> expected{
        IssueRealtimeEvent::created(expectedIssue()), IssueRealtimeEvent::updated(expectedIssue()),
        IssueRealtimeEvent::updated(expectedIssue()), IssueRealtimeEvent::deleted(42),
        IssueRealtimeEvent::deleted(42),             IssueRealtimeEvent::settingsUpdated(),
        IssueRealtimeEvent::settingsUpdated(),
    };
    QTRY_COMPARE(eventSpy.count(), expected.size());
    QList<IssueRealtimeEvent> payloads;
    // Identical payloads are expected here, so only the IDs can show that each arrival became its
    // own event.
    QSet<QUuid> ids;
    for (const QList<QVariant> &arguments : std::as_const(eventSpy)) {
        const SocketEvent event = arguments.at(0).value<SocketEvent>();
        payloads.append(event.payload);
        ids.insert(event.id);
    }
    QCOMPARE(payloads, expected);
    QCOMPARE(ids.size(), expected.size()); // equal payloads, distinct events
    // The last event is announced for each arrival, even when its payload equals the one before.
    QCOMPARE(lastEventSpy.count(), expected.size());
    QCOMPARE(client.lastEvent(), std::optional(eventSpy.last().at(0).value<SocketEvent>()));
    QCOMPARE(errorLines().size(), 1); // the broken frame, and the channel stays up
    QVERIFY(client.isConnected());
}

void tst_SocketClient::refusedTokenIsNotRetriedNorLogged()
{
    // The quote is a character that JSON escapes, so the log could hold the token in another
    // spelling. The check below looks for the plain part "s3cr3t", which escaping leaves
    // unchanged.
    const QString token = u"s3cr3t\"token/value"_s;
    NodeServer server;
    QVERIFY(server.start({u"--refuse-token"_s, token}));
    SocketClient client(fastOptions());
    QSignalSpy connectedSpy(&client, &SocketClient::isConnectedChanged);
    client.connect(server.url(), token);

    QTRY_COMPARE(errorLines().size(), 1);
    QVERIFY2(errorLines().first().contains("invalid token"_L1), qPrintable(errorLines().first()));
    QVERIFY2(!errorLines().first().contains("s3cr3t"_L1), qPrintable(errorLines().first()));
    // A refusal ends the channel, where a lost transport would lead to WaitingToReconnect.
    QCOMPARE(client.connection()->state(), SocketIOConnection::State::Closed);
    // Several backoff periods later: still the one attempt.
    QVERIFY(holdsFor([&] { return server.lines(u"refused"_s).size() == 1 && server.lines(u"connection"_s).isEmpty(); }));
    // Repeats part of the condition above because QCOMPARE prints the actual count when it fails.
    QCOMPARE(server.lines(u"refused"_s).size(), 1);
    QCOMPARE(server.lines(u"connection"_s).size(), 0);
    QCOMPARE(connectedSpy.count(), 0);
    // The refused token is still the channel's token; the client does not forget what it was asked
    // to use.
    QCOMPARE(client.connectedToken(), std::optional(token));
}

void tst_SocketClient::frameOverServerLimitIsNotSent()
{
    NodeServer server;
    QVERIFY(server.start({u"--max-payload"_s, u"100"_s}));
    SocketClient client(fastOptions());
    // The token alone is 200 characters against a limit of 100 bytes, so the frame that carries it
    // cannot fit.
    client.connect(server.url(), QString(200, u'x'));
    QTRY_COMPARE(errorLines().size(), 1);
    QVERIFY2(errorLines().first().contains("limit"_L1), qPrintable(errorLines().first()));
    // Closed, not waiting: another attempt would carry the same token and be too large again.
    QCOMPARE(client.connection()->state(), SocketIOConnection::State::Closed);
    QVERIFY(holdsFor([&] { return errorLines().size() == 1 && server.lines(u"connection"_s).isEmpty(); }));
    QCOMPARE(errorLines().size(), 1);
    QCOMPARE(server.lines(u"connection"_s).size(), 0);
}

void tst_SocketClient::reconnectsAfterServerRestartWithSameToken()
{
    NodeServer server;
    QVERIFY(server.start({}));
    // The client keeps retrying its original URL, so the restarted server has to listen on the
    // same port.
    const int port = server.port();
    SocketClient client(fastOptions());
    client.connect(server.url(), u"tok"_s);
    QTRY_VERIFY(client.isConnected());

    server.stop();
    QTRY_VERIFY(!client.isConnected());
    // Losing the transport must leave the channel trying; Closed would mean it had given up.
    QVERIFY(client.connection()->state() != SocketIOConnection::State::Closed);
    QVERIFY(server.start({}, port));
    QTRY_VERIFY(client.isConnected());
    // start() cleared the earlier lines, so this one connection is the one made to the new
    // process.
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 1);
    QCOMPARE(server.lines(u"connection"_s).first().value("auth"_L1).toObject(),
             (QJsonObject{{u"token"_s, u"tok"_s}}));
    // A successful connection resets the counter, so the next loss starts again from the shortest
    // delay.
    QCOMPARE(client.connection()->reconnectAttempts(), 0);

    QSignalSpy eventSpy(&client, &SocketClient::eventReceived);
    server.emitEvent(u"issue:deleted"_s, {jsonValue(R"({"id":5})")});
    QTRY_COMPARE(eventSpy.count(), 1);
    QCOMPARE(eventSpy.first().at(0).value<SocketEvent>().payload, IssueRealtimeEvent::deleted(5));
}

void tst_SocketClient::serverSideDisconnectIsFinal()
{
    NodeServer server;
    QVERIFY(server.start({}));
    SocketClient client(fastOptions());
    client.connect(server.url(), u"tok"_s);
    QTRY_VERIFY(client.isConnected());

    // The server ends the session on purpose while its process keeps running, so a retry would
    // succeed and show up as a second connection.
    server.send({{u"cmd"_s, u"disconnect"_s}});
    QTRY_VERIFY(!client.isConnected());
    QCOMPARE(client.connection()->state(), SocketIOConnection::State::Closed);
    QVERIFY(holdsFor([&] { return server.lines(u"connection"_s).size() == 1; }));
    QCOMPARE(server.lines(u"connection"_s).size(), 1);
    // The channel stays the one opened for this URL and token: the same call does not reopen it.
    client.connect(server.url(), u"tok"_s);
    QVERIFY(holdsFor([&] { return server.lines(u"connection"_s).size() == 1; }));
    QCOMPARE(server.lines(u"connection"_s).size(), 1);
}

void tst_SocketClient::disconnectDuringBackoffStopsRetries()
{
    NodeServer server;
    QVERIFY(server.start({}));
    const int port = server.port();
    SocketClient client(fastOptions());
    client.connect(server.url(), u"tok"_s);
    QTRY_VERIFY(client.isConnected());
    // A QPointer turns null when the object is deleted, which lets the end of the test check that
    // the channel was released.
    QPointer<SocketIOConnection> connection = client.connection();

    server.stop();
    // The disconnect has to fall into the wait between two attempts, when a pending retry is all
    // there is to cancel.
    QTRY_COMPARE(connection->state(), SocketIOConnection::State::WaitingToReconnect);
    client.disconnect();
    // With the server back on the same port, a retry that survived the disconnect would connect
    // and be seen.
    QVERIFY(server.start({}, port));
    QVERIFY(holdsFor([&] { return server.lines(u"connection"_s).isEmpty(); }));
    QCOMPARE(server.lines(u"connection"_s).size(), 0);
    // Waits because the object may be deleted only once the event loop runs.
    QTRY_VERIFY(connection.isNull()); // released
}

void tst_SocketClient::answersPingsAndReconnectsAfterPingTimeout()
{
    NodeServer server;
    QVERIFY(server.start(fastPings));
    SocketIOConnection::Options options = fastOptions();
    // The system can still accept TCP connections for a stopped process, so an attempt may open
    // and then hang in the handshake. A shorter timeout ends such attempts sooner.
    options.handshakeTimeoutMs = 500;
    SocketClient client(options);
    QSignalSpy connectedSpy(&client, &SocketClient::isConnectedChanged);
    client.connect(server.url(), std::nullopt);
    QTRY_VERIFY(client.isConnected());

    // Five ping intervals: a client that did not answer would have been dropped by now.
    QVERIFY(holdsFor([&] { return client.isConnected(); }, std::chrono::seconds(1)));
    QVERIFY(client.isConnected());
    // A drop followed by a quick reconnect could slip between two polls; it would show here as
    // extra changes.
    QCOMPARE(connectedSpy.count(), 1);
    QCOMPARE(server.lines(u"connection"_s).size(), 1);

    // A server that falls silent with the connection open: only the watchdog notices.
    server.signal(SIGSTOP);
    // The longer limit replaces the 5-second default of QTRY_VERIFY, leaving time for the ping
    // timeout and for attempts that hang while the server is frozen.
    QTRY_VERIFY_WITH_TIMEOUT(!client.isConnected(), 30000);
    server.signal(SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 30000);
    QTRY_COMPARE(server.lines(u"connection"_s).size(), 2);
}

// Sets up a QCoreApplication, enough for the event loop, sockets and processes, so no display is
// needed.
QTEST_GUILESS_MAIN(tst_SocketClient)
#include "tst_SocketClient.moc"
