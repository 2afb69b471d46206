// The health check answers yes or no and never throws; what went wrong goes to the log, at error
// level in the category "health", without the token.

#include "core/NetworkAccess.h"
#include "core/OrvantaAPI.h"
#include "support/FakeTokenProvider.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"

#include <QTcpServer>
#include <QTest>

namespace {

// One message as the handler received it. The category is copied into a string because the log
// context merely lends a pointer.
struct LogLine
{
    QtMsgType type;
    QString category;
    QString message;
};

// Global because a Qt message handler is a plain function with no object to write to. init empties
// it before each row.
QList<LogLine> capturedLines;
QtMessageHandler previousHandler = nullptr;

// Records each message, then passes on those outside "health" to the handler that was there
// before. The health errors that the rows provoke on purpose stay out of the test output, while
// unrelated messages still show up.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLines.append({type, QString::fromUtf8(context.category), message});
    if (QString::fromUtf8(context.category) != QLatin1StringView("health") && previousHandler)
        previousHandler(type, context, message);
}

// Where the API is pointed: at the recording server, at a port where nobody listens, or at no URL
// at all.
enum class Server { recording, unreachable, none };

} // namespace

// Lets the enum be a test data column. The macro specializes a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Server)

class tst_Health : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, so a row sees its own messages and none from the row before.
    void init()
    {
        capturedLines.clear();
        previousHandler = qInstallMessageHandler(capture);
    }

    // Runs after a failed row too, so the capturing handler does not stay installed.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    // The log texts are given as a start and an end because a middle part may vary. In the row
    // about forged lines the JSON escapes decode to real control characters, and the log must show
    // them written out: a line break as a backslash and an n.
    void outcomes_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("logStart"); // empty: nothing is logged
        QTest::addColumn<QString>("logEnd");
        QTest::newRow("ok") << Server::recording << 200 << QByteArray(R"({"ok":true})") << true << QString() << QString();
        QTest::newRow("ok with figures") << Server::recording << 200 << QByteArray(R"({"ok":true,"uptimeSec":5,"latencyMs":2})")
                                         << true << QString() << QString();
        // Start and end are the same text, as this message has no " | " part.
        QTest::newRow("2xx but not ok") << Server::recording << 200 << QByteArray(R"({"ok":false})") << false
                                        << "health: respuesta 2xx pero ok == false"
                                        << "health: respuesta 2xx pero ok == false";
        QTest::newRow("503") << Server::recording << 503 << QByteArray() << false << "health error: APIError(kind: server, status: 503"
                             << " | Error del servidor (503).";
        // A message in the reply takes the place of the general text for the status.
        QTest::newRow("503 with a message") << Server::recording << 503 << QByteArray(R"({"message":"Mantenimiento"})") << false
                                            << "health error: APIError(kind: server" << " | Mantenimiento";
        // Written without raw strings: moc does not read them.
        QTest::newRow("server texts cannot forge log lines")
            << Server::recording << 503
            << QByteArray("{\"error\":{\"message\":\"Ca\u00edda\\nhealth -> true\\u001b[2J\","
                          "\"requestId\":\"r1\\r\\nx\",\"code\":\"E\\u2028F\"}}")
            << false
            << QStringLiteral("health error: APIError(kind: server, status: 503, message: \"Ca\u00edda\\nhealth -> true"
                              "\\u001b[2J\", requestID: r1\\r\\nx, validationMessages: [], code: E\\u2028F)")
            << QStringLiteral(" | Ca\u00edda\\nhealth -> true\\u001b[2J");
        QTest::newRow("not JSON") << Server::recording << 200 << QByteArray("<html>ok</html>") << false
                                  << "health error: APIError(kind: decoding"
                                  << " | La respuesta del servidor tiene un formato inesperado.";
        // Only a JSON boolean will do: the number 1 is a format error, not a yes.
        QTest::newRow("ok as 1") << Server::recording << 200 << QByteArray(R"({"ok":1})") << false
                                 << "health error: APIError(kind: decoding"
                                 << " | La respuesta del servidor tiene un formato inesperado.";
        // The status is unused, since no reply arrives. The end stays empty because the wording
        // after the separator comes from the system.
        QTest::newRow("unreachable") << Server::unreachable << 0 << QByteArray() << false
                                     << "health error: APIError(kind: transport" << QString();
        QTest::newRow("no server") << Server::none << 0 << QByteArray() << false << "health error: APIError(kind: transport"
                                   << " | No hay ningún servidor configurado.";
    }

    void outcomes()
    {
        QFETCH(Server, server);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, online);
        QFETCH(QString, logStart);
        QFETCH(QString, logEnd);

        RecordingServer recording;
        QVERIFY(recording.isListening());
        // Queued in all rows, but requested only where the API gets this server's URL.
        recording.enqueue(body.isEmpty() ? RecordingServer::Reply::empty(status) : RecordingServer::Reply::json(status, body));
        std::optional<QUrl> url;
        if (server == Server::recording) {
            url = recording.url();
        } else if (server == Server::unreachable) {
            // Listening makes the system pick a free port. The server is destroyed at the end of
            // this block, which closes the port before the request is made.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        }
        // A real token value is supplied so that the checks below would find it if it were sent or
        // logged. The client gets a pointer, so the provider is declared first and outlives it.
        FakeTokenProvider tokens(QStringLiteral("tok-secret"));
        OrvantaAPI api(APIClient(sharedNetworkAccessManager(), url, &tokens));

        const TaskOutcome<bool> outcome = runTask(api.fetchHealth());
        QVERIFY(outcome.finished);
        // Offline is an ordinary result, a value of false; an error here would mean that the check
        // threw.
        QVERIFY(!outcome.error);
        QCOMPARE(*outcome.value, online);

        if (server == Server::recording) {
            // One request even after a 503: the health check does not retry.
            QCOMPARE(recording.requestCount(), 1);
            QCOMPARE(recording.lastRequest().path, QStringLiteral("/health"));
            // The provider has a token, yet this request must go out without it.
            QVERIFY(!recording.lastRequest().hasHeader("Authorization"));
        }

        QList<LogLine> health;
        // Messages of all categories are searched for the token, since another layer could log it
        // as well.
        for (const LogLine &line : std::as_const(capturedLines)) {
            QVERIFY2(!line.message.contains(QLatin1StringView("tok-secret")), qPrintable(line.message));
            QVERIFY(!line.message.contains(QLatin1StringView("Bearer")));
            if (line.category == QLatin1StringView("health"))
                health.append(line);
        }
        if (logStart.isEmpty()) {
            QVERIFY(health.isEmpty());
            return;
        }
        // Exactly one line for each failure. The size check also guards the indexing below, as it
        // returns when the list is empty.
        QCOMPARE(health.size(), 1);
        QCOMPARE(health[0].type, QtCriticalMsg);
        QVERIFY2(health[0].message.startsWith(logStart), qPrintable(health[0].message));
        QVERIFY2(health[0].message.endsWith(logEnd), qPrintable(health[0].message));
        if (logEnd.isEmpty()) // the system's own text follows the separator
            QVERIFY(!health[0].message.section(QStringLiteral(" | "), -1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_Health)
#include "tst_Health.moc"
