/*
 * Drives APIClient against small test servers and checks both what reaches the server and what
 * comes back to the caller. A typical test scripts a reply on the shared m_server, builds a client
 * for its URL, runs the returned task to its end with runTask() and compares the outcome's value
 * or error with the recorded request. The server is reset before each row, and a queued reply that
 * was not asked for fails the row that queued it. Further servers on other ports play the part of
 * foreign origins. Messages are compared in Spanish, so the locale and Qt's translations must be
 * in place before the first test.
 */
#include "core/APIClient.h"
#include "core/NetworkAccess.h"
#include "core/Translations.h"

#include "support/APIErrorPrinters.h"
#include "support/FakeTokenProvider.h"
#include "support/RecordingServer.h"
#include "support/StreamingServer.h"
#include "support/TaskRunner.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;
using Kind = APIError::Kind;
using Reply = RecordingServer::Reply;
using Query = QList<URLQueryItem>;

namespace QTest {
// Lets QCOMPARE print a query when it fails. An item without a value shows as "flag" and one with
// an empty value as "q=", so the two can be told apart. Qt Test releases the result with delete[],
// which is why it is made by qstrdup().
template<>
char *toString(const Query &query)
{
    QStringList parts;
    for (const URLQueryItem &item : query)
        parts.append(item.value ? item.name + QLatin1Char('=') + *item.value : item.name);
    return qstrdup(parts.join(QStringLiteral(" & ")).toUtf8().constData());
}
} // namespace QTest

namespace {

// The initialisers are positional and must follow the field order of APIClient::Request: method,
// path, query, body, content type, authorized. A request counts as authorized unless the caller
// passes false.
APIClient::Request get(const QString &path, Query query = {}, bool authorized = true)
{
    return APIClient::Request{QStringLiteral("GET"), path, std::move(query), std::nullopt, std::nullopt, authorized};
}

// The caller has to state authorized here, since bodies are sent both with and without the bearer
// token. The content type is fixed to JSON, so the multipart row of headers_data() builds its
// request by hand.
APIClient::Request withBody(const QString &method, const QString &path, const QByteArray &body, bool authorized)
{
    return APIClient::Request{method, path, {}, body, QStringLiteral("application/json"), authorized};
}

// A record whose decoding notes the thread it ran on.
struct ThreadProbe
{
    // Serves as an identity to compare with the current thread; the tests do not dereference it.
    QThread *decodedOn = nullptr;
    // The id is read for its failure alone and its value is dropped: a missing or non-numeric id
    // makes decoding fail before a thread is noted. typedSendFailures() relies on this. Other
    // fields are ignored.
    static ThreadProbe fromJson(const QJsonValue &value)
    {
        Json::required<qint64>(Json::object(value), QLatin1StringView("id"));
        return ThreadProbe{QThread::currentThread()};
    }
    bool operator==(const ThreadProbe &) const = default;
};

// Client and request are taken by value because a coroutine keeps its parameters in its own frame.
// References to the caller's temporaries could dangle once co_await has suspended. The thread
// returned is the one on which the coroutine was resumed after the reply was decoded.
QCoro::Task<QThread *> threadAfterSend(APIClient client, APIClient::Request request)
{
    co_await client.send<QList<ThreadProbe>>(std::move(request));
    co_return QThread::currentThread();
}

// Builds a JSON array with ids from 0 to count - 1; a count of 0 gives "[]". The long texts are
// mere bulk: ThreadProbe reads the id alone, while the size of the array decides on which side of
// the decoding threshold a reply falls.
QByteArray probeList(int count)
{
    QByteArray json = "[";
    for (int i = 0; i < count; ++i)
        json += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + R"(,"title":"Fuga de agua en la planta 2","description":"El techo del pasillo norte gotea )"
                R"(desde el lunes; hay un cubo debajo y el suelo resbala. Revisar la bajante y la junta del )"
                R"(lavabo del aseo de arriba antes del viernes.","category":"Fontanería","status":"open"})";
    return json + "]";
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just around each test function, so
// the rows of one test are as separate from each other as the tests are.
class tst_APIClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void urlIsBuiltFromBaseURLPathAndQuery_data();
    void urlIsBuiltFromBaseURLPathAndQuery();
    void unusableBaseURLSendsNothing_data();
    void unusableBaseURLSendsNothing();

    void headers_data();
    void headers();
    void tokenIsReadForEachRequest();
    void everyRequestBypassesTheCacheAndTimesOutAfterOneMinute();

    void replyStatuses_data();
    void replyStatuses();

    void unauthorizedHookRunsBeforeCallerSeesError_data();
    void unauthorizedHookRunsBeforeCallerSeesError();
    void lateUnauthorizedForOlderTokenReportsThatToken();
    void unauthorizedWithoutProviderStillFails();

    void transportFailuresUseSystemTextInUserLanguage_data();
    void transportFailuresUseSystemTextInUserLanguage();
    void destroyedOwnerCancelsRequest_data();
    void destroyedOwnerCancelsRequest();
    void clientMayBeDroppedWhileRequestInFlight();

    void redirectPolicy_data();
    void redirectPolicy();
    void redirectKeepsBearerWithinItsOrigin();
    void redirectWithoutBearerMayLeaveOrigin();
    void bodyNeverLeavesItsOrigin_data();
    void bodyNeverLeavesItsOrigin();
    void bodyFollowsRedirectWithinItsOrigin_data();
    void bodyFollowsRedirectWithinItsOrigin();

    void oversizedReplyFailsBeforeItPilesUp_data();
    void oversizedReplyFailsBeforeItPilesUp();
    void replyUpToTheCapArrivesWhole_data();
    void replyUpToTheCapArrivesWhole();

    void typedSendDecodesReply();
    void typedSendFailures_data();
    void typedSendFailures();
    void largeRepliesDecodeOffTheGuiThread();

private:
    // One server serves the whole run on one port, so init() has to wipe what the previous row
    // left in it.
    RecordingServer m_server;
};

// A failed check in initTestCase() makes Qt Test skip the tests altogether, so a server that does
// not listen or a missing catalogue shows up once, here, and not as a string of unrelated
// failures.
void tst_APIClient::initTestCase()
{
    QVERIFY(m_server.isListening());
    const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_es.qm");
    // Without the catalogue Qt's own error texts would stay in English, and the transport tests
    // would fail on wording with no hint at the cause.
    QVERIFY2(QFile::exists(catalogue), qPrintable(catalogue + QStringLiteral(" is missing (qt6-translations-l10n)")));
    // Set before the translations are installed, so that the default locale is already Spanish
    // when they are looked up.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    installQtTranslations(*QCoreApplication::instance());
}

void tst_APIClient::init()
{
    // Request counts start from zero again, which lets a test compare requestCount() with an
    // absolute number.
    m_server.reset();
}

void tst_APIClient::cleanup()
{
    QCOMPARE(m_server.pendingReplies(), 0); // every scripted reply was asked for
}

// The path and the query are given in plain, decoded form and the expected columns in encoded
// form, so a row shows exactly what the client has to escape.
void tst_APIClient::urlIsBuiltFromBaseURLPathAndQuery_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("path");
    QTest::addColumn<Query>("query");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<QString>("expectedQuery"); // raw, as on the wire; empty means no "?"

    QTest::newRow("bare host") << QString() << "/v1/issues" << Query{} << "/v1/issues" << QString();
    QTest::newRow("base path kept") << "/api" << "/v1/issues" << Query{} << "/api/v1/issues" << QString();
    // Joining must not yield "/api//v1/issues", which a server may treat as a different path.
    QTest::newRow("base path with slash, no double slash") << "/api/" << "/v1/issues" << Query{} << "/api/v1/issues" << QString();
    QTest::newRow("root base path") << "/" << "/health" << Query{} << "/health" << QString();
    // Within a path "?", "#" and "%" are plain characters. Left as they are, "?" would start the
    // query, "#" would cut off the rest as a fragment, and "%" would be read as the start of an
    // escape; hence "%3F", "%23" and "%25".
    QTest::newRow("path characters encoded")
        << QString() << "/v1/files/a b?c#d%e" << Query{} << "/v1/files/a%20b%3Fc%23d%25e" << QString();
    QTest::newRow("non-ascii path") << QString() << "/v1/categorías" << Query{} << "/v1/categor%C3%ADas" << QString();
    QTest::newRow("query order kept")
        << QString() << "/v1/issues"
        << Query{{"page", "1"}, {"pageSize", "50"}, {"order", "new"}, {"q", "fuga"}}
        << "/v1/issues" << "page=1&pageSize=50&order=new&q=fuga";
    // Many servers read a bare "+" in a query as a space. "C++ a+b" must therefore travel as
    // "C%2B%2B%20a%2Bb", with the real space as "%20".
    QTest::newRow("plus sent as %2B") << QString() << "/v1/issues" << Query{{"q", "C++ a+b"}} << "/v1/issues"
                                      << "q=C%2B%2B%20a%2Bb";
    // Names are escaped as well as values: "a&b" becomes "a%26b". Unescaped, the "&" would turn
    // one item into two and the "#" would end the query.
    QTest::newRow("delimiters cannot split the query")
        << "/api" << "/v1/issues" << Query{{"q", "x&y=z#w"}, {"a&b", "1"}} << "/api/v1/issues"
        << "q=x%26y%3Dz%23w&a%26b=1";
    QTest::newRow("non-ascii and percent") << QString() << "/v1/issues" << Query{{"q", "camión 100%"}} << "/v1/issues"
                                           << "q=cami%C3%B3n%20100%25";
    QTest::newRow("readable characters stay") << QString() << "/v1/issues"
                                              << Query{{"from", "2024-05-01"}, {"mail", "a.b@c.es"}, {"t", "12:30/x"}}
                                              << "/v1/issues" << "from=2024-05-01&mail=a.b@c.es&t=12:30/x";
    // An item with no value and one with an empty value differ on the wire: "flag" has no "=",
    // while "q=" keeps it.
    QTest::newRow("item without value and empty value")
        << QString() << "/v1/issues" << Query{{"flag", std::nullopt}, {"q", ""}} << "/v1/issues" << "flag&q=";
}

void tst_APIClient::urlIsBuiltFromBaseURLPathAndQuery()
{
    QFETCH(QString, basePath);
    QFETCH(QString, path);
    QFETCH(Query, query);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedQuery);

    m_server.enqueue(Reply::json(200, "{}"));
    QUrl base = m_server.url();
    // An empty basePath leaves the base as scheme, host and port. The base path is set in decoded
    // form, as the path column is.
    base.setPath(basePath);
    // Without a token provider the request goes out with no bearer, even though get() marks it as
    // authorized.
    APIClient client(sharedNetworkAccessManager(), base, nullptr);
    const auto outcome = runTask(client.data(get(path, query)));
    QVERIFY(outcome.finished);
    QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->message) : "");

    QCOMPARE(m_server.requestCount(), 1);
    const RecordedRequest seen = m_server.lastRequest();
    QCOMPARE(seen.path, expectedPath);
    QCOMPARE(seen.rawQuery, expectedQuery);
    // Tells a URL without "?" from one that ends in a bare "?"; rawQuery alone would be empty for
    // both.
    QCOMPARE(seen.hasQuery, !expectedQuery.isEmpty());
    QCOMPARE(seen.queryItems, query); // every value arrives exactly as given ("+" is not a space)
}

void tst_APIClient::unusableBaseURLSendsNothing_data()
{
    QTest::addColumn<std::optional<QUrl>>("baseURL");
    QTest::addColumn<QString>("message");

    QTest::newRow("no server configured") << std::optional<QUrl>() << QStringLiteral("No hay ningún servidor configurado.");
    // QUrl parses "servidor/api" as a relative path, so there is a URL but no host to connect to.
    // That calls for a different message from having no server set at all.
    QTest::newRow("base without host") << std::optional(QUrl(QStringLiteral("servidor/api")))
                                       << QStringLiteral("URL de petición inválida.");
}

void tst_APIClient::unusableBaseURLSendsNothing()
{
    QFETCH(std::optional<QUrl>, baseURL);
    QFETCH(QString, message);

    FakeTokenProvider tokens(QStringLiteral("abc"));
    APIClient client(sharedNetworkAccessManager(), baseURL, &tokens);
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/issues"))));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error, std::optional(APIError::transport(message)));
    // Looked at before the count, because a stray request could still arrive after the task has
    // ended.
    QVERIFY(expectNoMoreRequests(m_server));
    QCOMPARE(m_server.requestCount(), 0);
}

// Rows differ along two lines that must not affect each other: whether a bearer goes out, which
// depends on authorized and the token, and whether a body and its content type do.
void tst_APIClient::headers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<std::optional<QByteArray>>("body");
    QTest::addColumn<std::optional<QString>>("contentType");
    QTest::addColumn<QByteArray>("expectedAuthorization"); // empty: no such header

    const std::optional<QByteArray> noBody;
    const std::optional<QString> noType;
    const std::optional<QString> abc(QStringLiteral("abc.def"));
    QTest::newRow("authorized with token") << "GET" << true << abc << noBody << noType << QByteArray("Bearer abc.def");
    QTest::newRow("authorized without token") << "GET" << true << std::optional<QString>() << noBody << noType << QByteArray();
    // This optional does hold a value, a null string. Testing has_value() alone would send "Bearer
    // " with nothing after it, so an empty token has to count as no token.
    QTest::newRow("authorized with empty token") << "GET" << true << std::optional(QString()) << noBody << noType << QByteArray();
    // A sign-in must not carry the token of an earlier session, even when one is still stored.
    QTest::newRow("unauthorized with token stored")
        << "POST" << false << abc << std::optional(QByteArray(R"({"username":"ana","password":"x"})"))
        << std::optional(QStringLiteral("application/json")) << QByteArray();
    QTest::newRow("patch with json body")
        << "PATCH" << true << abc << std::optional(QByteArray(R"({"status":"resolved"})"))
        << std::optional(QStringLiteral("application/json")) << QByteArray("Bearer abc.def");
    // The content type has to pass through untouched: without the boundary parameter the server
    // could not split the parts.
    QTest::newRow("multipart body")
        << "POST" << true << abc << std::optional(QByteArray("--Boundary-1\r\nx\r\n"))
        << std::optional(QStringLiteral("multipart/form-data; boundary=Boundary-1")) << QByteArray("Bearer abc.def");
    QTest::newRow("delete without body") << "DELETE" << true << abc << noBody << noType << QByteArray("Bearer abc.def");
}

void tst_APIClient::headers()
{
    QFETCH(QString, method);
    QFETCH(bool, authorized);
    QFETCH(std::optional<QString>, token);
    QFETCH(std::optional<QByteArray>, body);
    QFETCH(std::optional<QString>, contentType);
    QFETCH(QByteArray, expectedAuthorization);

    m_server.enqueue(Reply::empty(204));
    FakeTokenProvider tokens(token);
    APIClient client(sharedNetworkAccessManager(), m_server.url(), &tokens);
    const auto outcome =
        runTask(client.data(APIClient::Request{method, QStringLiteral("/v1/x"), {}, body, contentType, authorized}));
    QVERIFY(outcome.finished);
    // A 204 is a success whose value is an empty array; a missing value would mean failure.
    QCOMPARE(outcome.value, std::optional(QByteArray()));

    const RecordedRequest seen = m_server.lastRequest();
    QCOMPARE(seen.method, method.toLatin1());
    QCOMPARE(seen.header("Accept"), QByteArray("application/json"));
    // Presence is checked apart from the value, since comparing with an empty array would not show
    // whether the header was absent or sent empty.
    QCOMPARE(seen.hasHeader("Authorization"), !expectedAuthorization.isEmpty());
    QCOMPARE(seen.header("Authorization"), expectedAuthorization);
    QCOMPARE(seen.hasHeader("Content-Type"), contentType.has_value());
    if (contentType)
        QCOMPARE(seen.header("Content-Type"), contentType->toUtf8());
    QCOMPARE(seen.body, body.value_or(QByteArray()));
}

// The client must ask the provider anew for each request and keep no copy. The same client sends
// three: with the first token, with the replaced one, and after the provider has been deleted.
void tst_APIClient::tokenIsReadForEachRequest()
{
    // A routed reply answers repeated requests for its path, unlike enqueue(), which scripts one
    // reply for one request.
    m_server.route("GET", QStringLiteral("/v1/me"), Reply::json(200, "{}"));
    auto *tokens = new FakeTokenProvider(QStringLiteral("first"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), tokens);

    QVERIFY(runTask(client.data(get(QStringLiteral("/v1/me")))).value);
    tokens->storedToken = QStringLiteral("second");
    QVERIFY(runTask(client.data(get(QStringLiteral("/v1/me")))).value);
    delete tokens; // a provider that is gone is no provider
    QVERIFY(runTask(client.data(get(QStringLiteral("/v1/me")))).value);

    const QList<RecordedRequest> seen = m_server.requests();
    QCOMPARE(seen.size(), 3);
    QCOMPARE(seen[0].header("Authorization"), QByteArray("Bearer first"));
    QCOMPARE(seen[1].header("Authorization"), QByteArray("Bearer second"));
    QVERIFY(!seen[2].hasHeader("Authorization"));
}

void tst_APIClient::everyRequestBypassesTheCacheAndTimesOutAfterOneMinute()
{
    // A manager with a disk cache and a reply the cache may keep for an hour: every request must
    // still reach the server.
    QTemporaryDir cacheDir;
    // A separate manager keeps the cache away from the shared one used by the other tests. It is
    // declared after cacheDir, so it and its cache are destroyed before the directory is removed.
    QNetworkAccessManager manager;
    auto *cache = new QNetworkDiskCache(&manager);
    cache->setCacheDirectory(cacheDir.path());
    manager.setCache(cache);
    QList<int> timeouts;
    // The time-out is read from the finished reply's request, because that holds the settings the
    // client really applied. transferTimeout() is in milliseconds, so one minute is 60'000.
    connect(&manager, &QNetworkAccessManager::finished, this,
            [&](QNetworkReply *reply) { timeouts.append(reply->request().transferTimeout()); });

    m_server.enqueue(Reply::json(200, R"({"n":1})").withHeader("Cache-Control", "max-age=3600"));
    m_server.enqueue(Reply::json(200, R"({"n":2})").withHeader("Cache-Control", "max-age=3600"));
    APIClient client(&manager, m_server.url(), nullptr);
    QCOMPARE(runTask(client.data(get(QStringLiteral("/v1/stats")))).value, std::optional(QByteArray(R"({"n":1})")));
    // The body tells where the reply came from: a cached one would repeat n = 1, while n = 2 can
    // only be the second scripted reply.
    QCOMPARE(runTask(client.data(get(QStringLiteral("/v1/stats")))).value, std::optional(QByteArray(R"({"n":2})")));
    QCOMPARE(m_server.requestCount(), 2);
    QCOMPARE(timeouts, (QList<int>{60'000, 60'000}));
}

// A row expects either bytes or an error: ok and failed are empty optionals that fill the column
// which does not apply.
void tst_APIClient::replyStatuses_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<std::optional<QByteArray>>("expectedBytes");
    QTest::addColumn<std::optional<APIError>>("expectedError");

    const std::optional<APIError> ok;
    const std::optional<QByteArray> failed;
    // Covers errors without a request id or a code. The row with the object form spells out its
    // APIError because it has both, "r-9" and "MAINT".
    auto err = [](Kind kind, int status, const QString &message) {
        return std::optional(APIError{kind, status, message, std::nullopt, {}, std::nullopt});
    };

    QTest::newRow("200 with body") << Reply::json(200, R"({"ok":true})") << std::optional(QByteArray(R"({"ok":true})")) << ok;
    QTest::newRow("201 with body") << Reply::json(201, R"({"id":7})") << std::optional(QByteArray(R"({"id":7})")) << ok;
    QTest::newRow("204 empty") << Reply::empty(204) << std::optional(QByteArray()) << ok;
    QTest::newRow("200 empty") << Reply::empty(200) << std::optional(QByteArray()) << ok;
    QTest::newRow("400 top level message")
        << Reply::json(400, R"({"message":"Falta el título"})") << failed << err(Kind::server, 400, QStringLiteral("Falta el título"));
    // Kinds that already name the status, such as forbidden, notFound and rateLimited, carry 0.
    // Kind::server keeps the number, as the 413 row does although it has a text of its own.
    QTest::newRow("403") << Reply::empty(403) << failed << err(Kind::forbidden, 0, QStringLiteral("No tienes permisos para esta acción."));
    QTest::newRow("404") << Reply::json(404, "{}") << failed << err(Kind::notFound, 0, QStringLiteral("Recurso no encontrado."));
    QTest::newRow("413") << Reply::empty(413) << failed << err(Kind::server, 413, QStringLiteral("El archivo es demasiado grande."));
    QTest::newRow("429") << Reply::empty(429) << failed
                         << err(Kind::rateLimited, 0, QStringLiteral("Demasiadas peticiones. Espera un momento."));
    QTest::newRow("500 without body") << Reply::empty(500) << failed << err(Kind::server, 500, QStringLiteral("Error del servidor (500)."));
    // A proxy's HTML page holds no JSON message, so the caller gets the general text with the
    // status and none of the markup.
    QTest::newRow("502 html page") << Reply::text(502, "<html><h1>Bad Gateway</h1></html>", "text/html") << failed
                                   << err(Kind::server, 502, QStringLiteral("Error del servidor (502)."));
    QTest::newRow("503 object form")
        << Reply::json(503, R"({"error":{"message":"Mantenimiento","requestId":"r-9","code":"MAINT"}})") << failed
        << std::optional(APIError{Kind::server, 503, QStringLiteral("Mantenimiento"), QStringLiteral("r-9"), {}, QStringLiteral("MAINT")});
    // A 3xx status that leads nowhere is neither a success nor a redirect to follow, so it ends up
    // as a server error.
    QTest::newRow("304 without redirect") << Reply::empty(304) << failed << err(Kind::server, 304, QStringLiteral("Error del servidor (304)."));
}

void tst_APIClient::replyStatuses()
{
    QFETCH(Reply, reply);
    QFETCH(std::optional<QByteArray>, expectedBytes);
    QFETCH(std::optional<APIError>, expectedError);

    m_server.enqueue(reply);
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/issues/1"))));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.value, expectedBytes);
    QCOMPARE(outcome.error, expectedError);
}

// A 401 calls the hook whether or not the request carried a token. In the sign-in row nothing was
// sent, so the hook receives an empty string although "tok-1" is stored; the provider can tell by
// this that its session was not the one refused.
void tst_APIClient::unauthorizedHookRunsBeforeCallerSeesError_data()
{
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("expectedTokenSent");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("expired token") << true << Reply::empty(401) << "tok-1" << QStringLiteral("Sesión no válida o caducada.");
    // The challenge header must not get in the way of the server's own message, nor trigger a
    // second attempt, for which no reply is queued.
    QTest::newRow("with an authentication challenge")
        << true << Reply::json(401, R"({"error":{"message":"Token caducado"}})").withHeader("WWW-Authenticate", "Bearer")
        << "tok-1" << QStringLiteral("Token caducado");
    QTest::newRow("sign-in with wrong password, token stored")
        << false << Reply::json(401, R"({"error":"Usuario o contraseña incorrectos"})") << QString()
        << QStringLiteral("Usuario o contraseña incorrectos");
}

void tst_APIClient::unauthorizedHookRunsBeforeCallerSeesError()
{
    QFETCH(bool, authorized);
    QFETCH(Reply, reply);
    QFETCH(QString, expectedTokenSent);
    QFETCH(QString, expectedMessage);

    m_server.enqueue(reply);
    FakeTokenProvider tokens(QStringLiteral("tok-1"));
    tokens.hookDelay = 100ms; // the client must wait for the whole hook, not just its start
    APIClient client(sharedNetworkAccessManager(), m_server.url(), &tokens);
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/auth/login"), {}, authorized)));
    QVERIFY(outcome.finished);
    QCOMPARE(tokens.unauthorizedCalls, QStringList{expectedTokenSent});
    // Counted right after the task has ended: had the client not waited out the 100 ms, the hook
    // would have begun but not finished.
    QCOMPARE(tokens.unauthorizedFinished, 1);
    QCOMPARE(outcome.error, std::optional(APIError{Kind::unauthorized, 0, expectedMessage, std::nullopt, {}, std::nullopt}));
}

void tst_APIClient::lateUnauthorizedForOlderTokenReportsThatToken()
{
    // The request leaves with "old"; while it is on the wire the user signs in again ("new").
    m_server.enqueue(Reply::empty(401).withDelay(200ms));
    FakeTokenProvider tokens(QStringLiteral("old"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), &tokens);
    // A QCoro task starts running when it is called, so the request goes out before runTask()
    // awaits it. The test needs that gap to change the token while the reply is still pending.
    auto task = client.data(get(QStringLiteral("/v1/issues")));
    QVERIFY(m_server.waitForRequests(1));
    tokens.storedToken = QStringLiteral("new");
    const auto outcome = runTask(std::move(task));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error->kind, Kind::unauthorized);
    // The hook is given the token the refused request carried, not the one stored by now.
    // Reporting "new" would let a provider end the fresh session because of an old request.
    QCOMPARE(tokens.unauthorizedCalls, QStringList{QStringLiteral("old")});
    QCOMPARE(tokens.storedToken, std::optional(QStringLiteral("new")));
}

// The client must cope with a provider that disappears between sending and the reply: the hook is
// skipped, but the caller still gets the unauthorized error.
void tst_APIClient::unauthorizedWithoutProviderStillFails()
{
    m_server.enqueue(Reply::empty(401).withDelay(100ms));
    auto *tokens = new FakeTokenProvider(QStringLiteral("abc"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), tokens);
    auto task = client.data(get(QStringLiteral("/v1/issues")));
    delete tokens; // gone while the request is in flight
    const auto outcome = runTask(std::move(task));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error->kind, Kind::unauthorized);
    // The token was read when the task started, before the provider was deleted, so it is in the
    // header all the same.
    QCOMPARE(m_server.lastRequest().header("Authorization"), QByteArray("Bearer abc"));
}

void tst_APIClient::transportFailuresUseSystemTextInUserLanguage_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expectedMessage");

    // Qt's own texts, as its Spanish catalogue words them.
    QTest::newRow("connection refused") << "refused" << QStringLiteral("Conexión rechazada");
    QTest::newRow("connection dropped") << "dropped" << QStringLiteral("Conexión cerrada");
}

void tst_APIClient::transportFailuresUseSystemTextInUserLanguage()
{
    QFETCH(QString, situation);
    QFETCH(QString, expectedMessage);

    QUrl base;
    // Held by pointer so that it can be shut down before the request is made. Its port was in use
    // a moment ago, which gives an address that refuses connections.
    std::unique_ptr<RecordingServer> server(new RecordingServer);
    server->route("", QStringLiteral("/v1/issues"), Reply::drop());
    // Must be read before the reset below, after which there is no server to ask.
    base = server->url();
    if (situation == QLatin1StringView("refused"))
        server.reset(); // nothing listens on that port any more

    APIClient client(sharedNetworkAccessManager(), base, nullptr);
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/issues"))));
    QVERIFY(outcome.finished);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind, Kind::transport);
    QCOMPARE(outcome.error->message, expectedMessage);
}

void tst_APIClient::destroyedOwnerCancelsRequest_data()
{
    QTest::addColumn<bool>("inFlight");
    QTest::newRow("while in flight") << true;
    QTest::newRow("before it is sent") << false;
}

// The last constructor argument ties the client's requests to an owner. Once that object is gone,
// a running request is aborted and a new one fails without being sent, both with the same error.
void tst_APIClient::destroyedOwnerCancelsRequest()
{
    QFETCH(bool, inFlight);

    auto *screen = new QObject;
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr, screen);
    // Optional because the moment of the call differs: before the owner is deleted in one row,
    // after it in the other.
    std::optional<QCoro::Task<QByteArray>> task;
    if (inFlight) {
        // Never answered: short of the minute-long time-out, only the cancellation ends the request.
        m_server.enqueue(Reply::json(200, "{}").held());
        task = client.data(get(QStringLiteral("/v1/issues")));
        // Makes sure that the request has arrived, so that deleting the owner really interrupts it
        // and does not merely prevent it.
        QVERIFY(m_server.waitForRequests(1));
    }
    delete screen;
    if (!task)
        task = client.data(get(QStringLiteral("/v1/issues")));
    // The limit is half the client's one-minute time-out, so a task that ends within it was not
    // ended by that time-out.
    const auto outcome = runTask(std::move(*task), 30s);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error, std::optional(APIError::transport(QStringLiteral("Operación cancelada"))));
    QCOMPARE(m_server.requestCount(), inFlight ? 1 : 0);
}

void tst_APIClient::clientMayBeDroppedWhileRequestInFlight()
{
    m_server.enqueue(Reply::json(200, R"(["a"])").withDelay(100ms));
    // The client dies when the lambda returns, while the reply is still 100 ms away. The task must
    // therefore own what it needs and not reach back into the client.
    QCoro::Task<QByteArray> task = [&] {
        APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);
        return client.data(get(QStringLiteral("/v1/categories")));
    }();
    QCOMPARE(runTask(std::move(task)).value, std::optional(QByteArray(R"(["a"])")));
}

// The rows add up to three rules: a bearer or a body must stay within its origin, meaning the same
// scheme, host and port; a step from https to http is refused even with neither of them; other
// redirects may go elsewhere.
void tst_APIClient::redirectPolicy_data()
{
    QTest::addColumn<QUrl>("from");
    QTest::addColumn<QUrl>("to");
    QTest::addColumn<bool>("bearerSent");
    QTest::addColumn<bool>("bodySent");
    QTest::addColumn<bool>("allowed");

    const QUrl https(QStringLiteral("https://srv.example/v1/a"));
    QTest::newRow("same origin with bearer") << https << QUrl(QStringLiteral("https://srv.example/v1/b")) << true << false << true;
    // Still the same origin: host names ignore case, and 443 is what https uses when no port is
    // given. Comparing the URLs as text would refuse it.
    QTest::newRow("default port spelled out") << https << QUrl(QStringLiteral("https://SRV.example:443/b")) << true << false << true;
    QTest::newRow("other host with bearer") << https << QUrl(QStringLiteral("https://cdn.example/b")) << true << false << false;
    QTest::newRow("other port with bearer") << https << QUrl(QStringLiteral("https://srv.example:8443/b")) << true << false << false;
    QTest::newRow("other host without bearer") << https << QUrl(QStringLiteral("https://cdn.example/b")) << false << false << true;
    QTest::newRow("https to http without bearer") << https << QUrl(QStringLiteral("http://cdn.example/b")) << false << false << false;
    QTest::newRow("https to http same host") << https << QUrl(QStringLiteral("http://srv.example/b")) << true << false << false;
    // Even the step up to https changes the origin, so it is refused with a bearer and allowed
    // without one in the next row.
    QTest::newRow("http to https same host with bearer")
        << QUrl(QStringLiteral("http://srv.example/a")) << QUrl(QStringLiteral("https://srv.example/a")) << true << false << false;
    QTest::newRow("http to https without bearer")
        << QUrl(QStringLiteral("http://srv.example/a")) << QUrl(QStringLiteral("https://srv.example/a")) << false << false << true;
    QTest::newRow("other host with body") << https << QUrl(QStringLiteral("https://cdn.example/b")) << false << true << false;
    QTest::newRow("same origin with body") << https << QUrl(QStringLiteral("https://srv.example/v1/b")) << false << true << true;
    QTest::newRow("other port with body and bearer")
        << https << QUrl(QStringLiteral("https://srv.example:8443/b")) << true << true << false;
}

void tst_APIClient::redirectPolicy()
{
    QFETCH(QUrl, from);
    QFETCH(QUrl, to);
    QFETCH(bool, bearerSent);
    QFETCH(bool, bodySent);
    QFETCH(bool, allowed);
    // A static call that needs no server, so the rows can use https hosts which do not exist.
    QCOMPARE(APIClient::redirectAllowed(from, from, to, bearerSent, bodySent), allowed);
}

void tst_APIClient::redirectKeepsBearerWithinItsOrigin()
{
    RecordingServer other; // another port is another origin
    other.route("", QStringLiteral("/v1/elsewhere"), Reply::json(200, "{}"));
    // Both redirects start at the same server with the same token; just the target differs, so the
    // outcome depends on the origin alone.
    m_server.route("GET", QStringLiteral("/v1/moved"), Reply::redirect(307, m_server.url(QStringLiteral("/v1/here"))));
    m_server.route("GET", QStringLiteral("/v1/here"), Reply::json(200, R"({"here":1})"));
    m_server.route("GET", QStringLiteral("/v1/away"), Reply::redirect(302, other.url(QStringLiteral("/v1/elsewhere"))));
    FakeTokenProvider tokens(QStringLiteral("secret"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), &tokens);

    // Within the origin the redirect is followed, token and all.
    QCOMPARE(runTask(client.data(get(QStringLiteral("/v1/moved")))).value, std::optional(QByteArray(R"({"here":1})")));
    QCOMPARE(m_server.lastRequest().path, QStringLiteral("/v1/here"));
    QCOMPARE(m_server.lastRequest().header("Authorization"), QByteArray("Bearer secret"));

    // To another origin it is refused before the token can travel.
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/away"))));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error, std::optional(APIError::transport(QStringLiteral("Redirección insegura"))));
    QVERIFY(expectNoMoreRequests(other));
    QCOMPARE(other.requestCount(), 0);
}

void tst_APIClient::redirectWithoutBearerMayLeaveOrigin()
{
    RecordingServer other;
    other.route("", QStringLiteral("/health"), Reply::json(200, R"({"ok":true})"));
    // The provider does hold a token, but the request is not authorized. What counts is whether a
    // bearer was sent, not whether one is stored.
    m_server.enqueue(Reply::redirect(302, other.url(QStringLiteral("/health"))));
    FakeTokenProvider tokens(QStringLiteral("secret"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), &tokens);
    QCOMPARE(runTask(client.data(get(QStringLiteral("/health"), {}, false))).value, std::optional(QByteArray(R"({"ok":true})")));
    QCOMPARE(other.requestCount(), 1);
    QVERIFY(!other.lastRequest().hasHeader("Authorization"));
}

// Four methods, four statuses and two token states give 32 rows, named like "POST 307 with token".
// 301 and 302 are included although HTTP clients may turn a POST into a GET there and drop the
// body: the redirect is refused regardless.
void tst_APIClient::bodyNeverLeavesItsOrigin_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("withToken");

    // DELETE carries a body too: closing one's account sends the password.
    for (const char *method : {"POST", "PATCH", "PUT", "DELETE"}) {
        for (int status : {301, 302, 307, 308}) {
            for (bool withToken : {false, true}) {
                QTest::addRow("%s %d %s", method, status, withToken ? "with token" : "without token")
                    << QString::fromLatin1(method) << status << withToken;
            }
        }
    }
}

// A sign-in answered with a redirect to another host must not hand that host the password.
void tst_APIClient::bodyNeverLeavesItsOrigin()
{
    QFETCH(QString, method);
    QFETCH(int, status);
    QFETCH(bool, withToken);

    RecordingServer other; // another port is another origin
    // The foreign server would answer with a success, so a redirect that was followed shows up as
    // a value in place of the expected error.
    other.route("", QStringLiteral("/v1/auth/login"), Reply::json(200, R"({"token":"stolen"})"));
    // An empty method matches whichever one the row uses.
    m_server.route("", QStringLiteral("/v1/auth/login"), Reply::redirect(status, other.url(QStringLiteral("/v1/auth/login"))));
    FakeTokenProvider tokens(QStringLiteral("secret"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), &tokens);

    const auto outcome = runTask(client.data(withBody(method, QStringLiteral("/v1/auth/login"),
                                                      R"({"username":"ana","password":"hunter2"})", withToken)));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error, std::optional(APIError::transport(QStringLiteral("Redirección insegura"))));
    // The refusal must not lead to a retry at the first server either.
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().header("Authorization"), withToken ? QByteArray("Bearer secret") : QByteArray());
    QVERIFY(expectNoMoreRequests(other));
    QCOMPARE(other.requestCount(), 0);
}

// HTTP requires the method and the body to be kept for these two statuses, so they are the ones
// where a repeated body can be expected.
void tst_APIClient::bodyFollowsRedirectWithinItsOrigin_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("307") << 307;
    QTest::newRow("308") << 308;
}

void tst_APIClient::bodyFollowsRedirectWithinItsOrigin()
{
    QFETCH(int, status);
    const QByteArray body = R"({"username":"ana","password":"hunter2"})";
    // Both routes are for POST, so a redirect followed as a GET would not reach the final reply.
    m_server.route("POST", QStringLiteral("/v1/login"), Reply::redirect(status, m_server.url(QStringLiteral("/v1/auth/login"))));
    m_server.route("POST", QStringLiteral("/v1/auth/login"), Reply::json(200, R"({"token":"t"})"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);

    const auto outcome = runTask(client.data(withBody(QStringLiteral("POST"), QStringLiteral("/v1/login"), body, false)));
    QCOMPARE(outcome.value, std::optional(QByteArray(R"({"token":"t"})")));
    QCOMPARE(m_server.requestCount(), 2);
    QCOMPARE(m_server.lastRequest().path, QStringLiteral("/v1/auth/login"));
    QCOMPARE(m_server.lastRequest().body, body);
}

// The cap has to work in two ways: on the announced length, before a body is read, and on the
// bytes received when no length is given. The first row announces 1,048,577 bytes against a cap of
// 1,048,576.
void tst_APIClient::oversizedReplyFailsBeforeItPilesUp_data()
{
    QTest::addColumn<qint64>("announced"); // Content-Length; -1: none, the body grows without end
    QTest::addColumn<qint64>("cap");       // 0: the client's default

    constexpr qint64 megabyte = 1024 * 1024;
    QTest::newRow("length over the cap") << megabyte + 1 << megabyte;
    QTest::newRow("length over the default cap") << APIClient::defaultMaxReplyBytes + 1 << qint64(0);
    QTest::newRow("no length, grows past the cap") << qint64(-1) << megabyte;
}

void tst_APIClient::oversizedReplyFailsBeforeItPilesUp()
{
    QFETCH(qint64, announced);
    QFETCH(qint64, cap);

    StreamingServer server(announced < 0 ? std::nullopt : std::optional(announced));
    QVERIFY(server.isListening());
    APIClient client(sharedNetworkAccessManager(), server.url(QString()), nullptr);
    // A cap of 0 in the row leaves the client untouched, so that its built-in default is what gets
    // tested.
    if (cap > 0)
        client.setMaxReplyBytes(cap);

    // An announced body never comes: a client waiting for it would not end within the limit, or
    // end in its own time-out rather than this error.
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/issues"))), 20s);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error, std::optional(APIError::replyTooLarge()));
    QCOMPARE(outcome.error->message, QStringLiteral("La respuesta del servidor es demasiado grande."));
    // The server learns of the closed connection through the event loop, some time after the task
    // has ended, hence the polling check.
    QTRY_VERIFY(server.clientHungUp());
    // Staying under the limit shows that the client broke off the endless body; the server did not
    // simply run out of data.
    QVERIFY(server.bytesSent() < StreamingServer::streamLimit);
}

// The boundary is inclusive: 262,144 bytes pass and 262,145 fail. The last row holds 1,048,576
// equal bytes that deflate to a small fraction of the cap, so counting the bytes on the wire would
// let it through.
void tst_APIClient::replyUpToTheCapArrivesWhole_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("compressed"); // sent deflated: the cap counts the inflated body
    QTest::addColumn<bool>("arrives");
    constexpr qint64 cap = 256 * 1024;
    QTest::newRow("at the cap") << cap << false << true;
    QTest::newRow("one byte over") << cap + 1 << false << false;
    QTest::newRow("compressed, at the cap") << cap << true << true;
    QTest::newRow("compressed, inflates past the cap") << 4 * cap << true << false;
}

void tst_APIClient::replyUpToTheCapArrivesWhole()
{
    QFETCH(qint64, size);
    QFETCH(bool, compressed);
    QFETCH(bool, arrives);

    const QByteArray body(size, 'x');
    // qCompress() puts a four-byte length before the zlib stream. HTTP's "deflate" coding is the
    // zlib stream alone, so those four bytes are cut off.
    if (compressed)
        m_server.enqueue(Reply::text(200, qCompress(body).sliced(4)).withHeader("Content-Encoding", "deflate"));
    else
        m_server.enqueue(Reply::text(200, body));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);
    // Must equal the cap in the data function, which derives its sizes from the same number.
    client.setMaxReplyBytes(256 * 1024);
    const auto outcome = runTask(client.data(get(QStringLiteral("/v1/issues"))));
    QVERIFY(outcome.finished);
    if (arrives)
        QCOMPARE(outcome.value, std::optional(body));
    else
        QCOMPARE(outcome.error, std::optional(APIError::replyTooLarge()));
}

void tst_APIClient::typedSendDecodesReply()
{
    m_server.enqueue(Reply::json(200, R"(["Electricidad","Fontanería"])"));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);
    const auto outcome = runTask(client.send<QList<QString>>(get(QStringLiteral("/v1/categories"))));
    QCOMPARE(outcome.value, std::optional(QList<QString>{QStringLiteral("Electricidad"), QStringLiteral("Fontanería")}));
}

// Whatever keeps a successful reply from being decoded gives the same decoding error, from an
// empty body to a wrong type. Errors from the status pass through typed sending as data() reports
// them.
void tst_APIClient::typedSendFailures_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<APIError>("expected");

    // data() treats this reply as a success with no bytes, but a typed caller needs a value and an
    // empty body is not JSON.
    QTest::newRow("204 empty body") << Reply::empty(204) << APIError::decoding();
    QTest::newRow("malformed json") << Reply::json(200, R"([{"id":1},)") << APIError::decoding();
    QTest::newRow("wrong type") << Reply::json(200, R"([{"id":"1"}])") << APIError::decoding();
    QTest::newRow("missing key") << Reply::json(200, R"([{"title":"x"}])") << APIError::decoding();
    QTest::newRow("object instead of list") << Reply::json(200, R"({"id":1})") << APIError::decoding();
    // Cutting off the final "]" spoils a reply big enough to be decoded in the background, so this
    // checks that a failure on the other thread comes back as the ordinary error.
    QTest::newRow("large malformed") << Reply::json(200, probeList(2000).chopped(1)) << APIError::decoding();
    QTest::newRow("status error passes unchanged")
        << Reply::json(404, R"({"error":"La tarea no existe"})")
        << APIError{Kind::notFound, 0, QStringLiteral("La tarea no existe"), std::nullopt, {}, std::nullopt};
}

void tst_APIClient::typedSendFailures()
{
    QFETCH(Reply, reply);
    QFETCH(APIError, expected);

    m_server.enqueue(reply);
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);
    const auto outcome = runTask(client.send<QList<ThreadProbe>>(get(QStringLiteral("/v1/issues"))));
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.error, std::optional(expected));
    QCOMPARE(APIError::decoding().message, QStringLiteral("La respuesta del servidor tiene un formato inesperado."));
}

// A reply below the threshold is decoded where the caller runs, and one at or above it on another
// thread, which keeps a long list from blocking the interface. The records themselves report where
// they were decoded.
void tst_APIClient::largeRepliesDecodeOffTheGuiThread()
{
    const QByteArray small = probeList(3);
    const QByteArray large = probeList(1000); // about a page of 1,000 tasks
    // These two checks guard the samples: should the threshold or the record text change, the test
    // fails here and does not go on with both replies on the same side.
    QVERIFY(small.size() < APIClient::backgroundDecodeThreshold);
    QVERIFY(large.size() >= APIClient::backgroundDecodeThreshold);
    m_server.enqueue(Reply::json(200, small));
    m_server.enqueue(Reply::json(200, large));
    APIClient client(sharedNetworkAccessManager(), m_server.url(), nullptr);

    const auto few = runTask(client.send<QList<ThreadProbe>>(get(QStringLiteral("/v1/issues"))));
    QVERIFY(few.value);
    QCOMPARE(few.value->size(), 3);
    QCOMPARE(few.value->first().decodedOn, QThread::currentThread());

    const auto many = runTask(client.send<QList<ThreadProbe>>(get(QStringLiteral("/v1/issues"))));
    QVERIFY(many.value);
    QCOMPARE(many.value->size(), 1000);
    QVERIFY(many.value->first().decodedOn != QThread::currentThread());

    // The caller goes on where it was, on the GUI thread.
    m_server.enqueue(Reply::json(200, large));
    QCOMPARE(runTask(threadAfterSend(client, get(QStringLiteral("/v1/issues")))).value, std::optional(QThread::currentThread()));
}

// Creates a QCoreApplication, so no display is needed. What the test calls the GUI thread is
// simply the main thread here.
QTEST_GUILESS_MAIN(tst_APIClient)
#include "tst_APIClient.moc"
