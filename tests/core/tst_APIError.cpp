/*
 * Checks how APIError turns an HTTP status and a raw response body into an error value, using
 * table-driven Qt tests. Each data function fills a table of inputs and expected results, and the
 * test function of the same name compares one row at a time. The tables build up in layers: first
 * the body parser alone, then the text made from a single validation item, then the full mapping,
 * where the status picks the kind and default text and the body may override that text. Two local
 * builders create the expected values so that a row names just the fields it cares about.
 */
#include "core/APIError.h"

#include "support/APIErrorPrinters.h"

#include <QJsonDocument>
#include <QTest>

using ErrorBody = APIError::ErrorBody;
using Kind = APIError::Kind;

namespace {

// Fields left out default to absent, so a row also asserts that nothing extra was parsed. An
// absent message (nullopt) and an empty one (QString()) are different expectations here.
ErrorBody body(std::optional<QString> message, std::optional<QString> requestID = std::nullopt,
               QStringList validation = {}, std::optional<QString> code = std::nullopt)
{
    // Values are passed by position; message and request ID share a type, so swapping them would
    // still compile.
    return ErrorBody{std::move(message), std::move(requestID), std::move(validation), std::move(code)};
}

// Unlike body(), the message is a plain QString, because every expected error in these tables
// carries one, even if empty.
APIError error(Kind kind, int status, const QString &message, std::optional<QString> requestID = std::nullopt,
               QStringList validation = {}, std::optional<QString> code = std::nullopt)
{
    return APIError{kind, status, message, std::move(requestID), std::move(validation), std::move(code)};
}

} // namespace

// Qt Test pairs the slots by name: it calls the one ending in _data first, then runs its partner
// once for each row. Renaming one of a pair without the other breaks that link.
class tst_APIError : public QObject
{
    Q_OBJECT

private slots:
    void parseErrorBody_data();
    void parseErrorBody();
    void validationMessage_data();
    void validationMessage();
    void fromStatus_data();
    void fromStatus();
};

void tst_APIError::parseErrorBody_data()
{
    // Column names and types must match the QFETCH calls in the test function, and each row must
    // stream its values in column order.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<ErrorBody>("expected");

    // Input that is not a JSON object yields a body with every field absent rather than a failure.
    QTest::newRow("empty body") << QByteArray() << body(std::nullopt);
    QTest::newRow("html error page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << body(std::nullopt);
    QTest::newRow("top level is a list") << QByteArray(R"([{"message":"x"}])") << body(std::nullopt);
    QTest::newRow("truncated json") << QByteArray(R"({"error":"Credenciales)") << body(std::nullopt);

    QTest::newRow("error as text") << QByteArray(R"({"error":"Credenciales incorrectas"})")
                                   << body(QStringLiteral("Credenciales incorrectas"));
    // An empty "error" text still counts as a message, so "top" is not used. QString's == treats
    // null and empty as equal, so QString() matches a parsed "".
    QTest::newRow("error as empty text") << QByteArray(R"({"error":"","message":"top"})") << body(QString());
    QTest::newRow("error object, numeric code ignored")
        << QByteArray(R"({"error":{"message":"No existe","requestId":"req-42","code":404}})")
        << body(QStringLiteral("No existe"), QStringLiteral("req-42"));
    QTest::newRow("error object with text code")
        << QByteArray(R"({"error":{"message":"Duplicado","requestId":"r1","code":"DUPLICATE"}})")
        << body(QStringLiteral("Duplicado"), QStringLiteral("r1"), {}, QStringLiteral("DUPLICATE"));
    // Once "error" is an object, it alone decides the result: the message 7 is dropped for not
    // being text, yet the code "X" is kept and "top" stays unread.
    QTest::newRow("error object without text message does not read top level")
        << QByteArray(R"({"error":{"message":7,"code":"X"},"message":"top"})")
        << body(std::nullopt, std::nullopt, {}, QStringLiteral("X"));
    // The second item has no message and is dropped. The first surviving line, "items.0.title:
    // Requerido", is also the overall message, while the validation list keeps both survivors in
    // order.
    QTest::newRow("validation list skips items without message")
        << QByteArray(R"({"error":[{"path":["items",0,"title"],"message":"Requerido"},{"path":["x"]},{"message":"Sin ruta"}]})")
        << body(QStringLiteral("items.0.title: Requerido"), std::nullopt,
                {QStringLiteral("items.0.title: Requerido"), QStringLiteral("Sin ruta")});
    // An empty list still counts as a validation list, so it blocks the fallback to the top level,
    // unlike the list of texts further down.
    QTest::newRow("empty validation list gives no message, top level unread")
        << QByteArray(R"({"error":[],"message":"top"})") << body(std::nullopt);
    QTest::newRow("validation list without any text")
        << QByteArray(R"({"error":[{"path":["a"]}],"message":"top"})") << body(std::nullopt);

    // From here "error" has an unusable shape or is missing, so the top-level message is read
    // instead.
    QTest::newRow("error as number falls back to top level")
        << QByteArray(R"({"error":500,"message":"Fallo interno"})") << body(QStringLiteral("Fallo interno"));
    QTest::newRow("error as list of texts falls back to top level")
        << QByteArray(R"({"error":["a","b"],"message":"Fallo"})") << body(QStringLiteral("Fallo"));
    // One non-object item disqualifies the whole list: even the valid "a" is discarded and no
    // validation lines remain.
    QTest::newRow("error list with one non-object falls back")
        << QByteArray(R"({"error":[{"message":"a"},"b"],"message":"Fallo"})") << body(QStringLiteral("Fallo"));
    QTest::newRow("error null falls back") << QByteArray(R"({"error":null,"message":"M"})") << body(QStringLiteral("M"));
    QTest::newRow("error boolean falls back") << QByteArray(R"({"error":true,"message":"M"})") << body(QStringLiteral("M"));
    QTest::newRow("only top level message") << QByteArray(R"({"message":"Petición inválida"})")
                                            << body(QStringLiteral("Petición inválida"));
    QTest::newRow("top level message not a text") << QByteArray(R"({"message":{"text":"x"}})") << body(std::nullopt);
    QTest::newRow("top level requestId is not read") << QByteArray(R"({"message":"M","requestId":"r","code":"C"})")
                                                     << body(QStringLiteral("M"));
}

void tst_APIError::parseErrorBody()
{
    QFETCH(QByteArray, bytes);
    QFETCH(ErrorBody, expected);
    QCOMPARE(APIError::parseErrorBody(bytes), expected);
}

void tst_APIError::validationMessage_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<std::optional<QString>>("expected");

    QTest::newRow("texts and numbers joined with dots")
        << QByteArray(R"({"path":["items",0,"title"],"message":"M"})") << std::optional(QStringLiteral("items.0.title: M"));
    // 12345678901 does not fit in a 32-bit int, and QString::number's default six significant
    // digits would turn it into 1.23457e+10.
    QTest::newRow("large index in decimal digits")
        << QByteArray(R"({"path":["rows",12345678901],"message":"M"})") << std::optional(QStringLiteral("rows.12345678901: M"));
    // Printing 0.1 with 17 significant digits would give 0.10000000000000001, so the shortest form
    // that reads back the same is expected.
    QTest::newRow("fractional number in its shortest form")
        << QByteArray(R"({"path":["ratio",0.1],"message":"M"})") << std::optional(QStringLiteral("ratio.0.1: M"));
    QTest::newRow("no path") << QByteArray(R"({"message":"M"})") << std::optional(QStringLiteral("M"));
    QTest::newRow("empty path") << QByteArray(R"({"path":[],"message":"M"})") << std::optional(QStringLiteral("M"));
    QTest::newRow("path of one empty text") << QByteArray(R"({"path":[""],"message":"M"})") << std::optional(QStringLiteral("M"));
    // Joining two empty texts gives ".", which is not empty, so testing the joined string for
    // emptiness would not be enough to drop the prefix here.
    QTest::newRow("path of empty texts") << QByteArray(R"({"path":["",""],"message":"M"})") << std::optional(QStringLiteral("M"));
    QTest::newRow("empty text beside a name") << QByteArray(R"({"path":["","title"],"message":"M"})")
                                              << std::optional(QStringLiteral(".title: M"));
    QTest::newRow("path not a list") << QByteArray(R"({"path":"title","message":"M"})") << std::optional(QStringLiteral("M"));
    // A path alone produces nothing: without a text message the result is nullopt, not an empty
    // string.
    QTest::newRow("no message") << QByteArray(R"({"path":["title"]})") << std::optional<QString>();
    QTest::newRow("message not a text") << QByteArray(R"({"path":["title"],"message":3})") << std::optional<QString>();
}

void tst_APIError::validationMessage()
{
    QFETCH(QByteArray, item);
    QFETCH(std::optional<QString>, expected);
    // The item is parsed here because validationMessage takes a JSON object, not bytes.
    QCOMPARE(APIError::validationMessage(QJsonDocument::fromJson(item).object()), expected);
}

// Kinds with a meaning of their own expect status 0, whereas Kind::server keeps the real status,
// since the kind alone would not tell 500 from 422.
void tst_APIError::fromStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<APIError>("expected");

    const QByteArray none;
    QTest::newRow("401") << 401 << none << error(Kind::unauthorized, 0, QStringLiteral("Sesión no válida o caducada."));
    QTest::newRow("403") << 403 << none << error(Kind::forbidden, 0, QStringLiteral("No tienes permisos para esta acción."));
    QTest::newRow("404") << 404 << none << error(Kind::notFound, 0, QStringLiteral("Recurso no encontrado."));
    // 413 has its own default text but no kind of its own, so the status stays in the error.
    QTest::newRow("413") << 413 << none << error(Kind::server, 413, QStringLiteral("El archivo es demasiado grande."));
    QTest::newRow("429") << 429 << none
                         << error(Kind::rateLimited, 0, QStringLiteral("Demasiadas peticiones. Espera un momento."));
    QTest::newRow("500 without body") << 500 << none << error(Kind::server, 500, QStringLiteral("Error del servidor (500)."));
    QTest::newRow("400 without body") << 400 << none << error(Kind::server, 400, QStringLiteral("Error del servidor (400)."));
    QTest::newRow("302 is not a kind of its own")
        << 302 << none << error(Kind::server, 302, QStringLiteral("Error del servidor (302)."));

    QTest::newRow("400 with top level message")
        << 400 << QByteArray(R"({"message":"Falta el título"})") << error(Kind::server, 400, QStringLiteral("Falta el título"));
    QTest::newRow("413 with body message")
        << 413 << QByteArray(R"({"error":"Máximo 10 MB"})") << error(Kind::server, 413, QStringLiteral("Máximo 10 MB"));
    // A present but empty message wins over the default; the next row shows that an absent one
    // does not.
    QTest::newRow("empty body message replaces default")
        << 500 << QByteArray(R"({"error":""})") << error(Kind::server, 500, QString());
    QTest::newRow("empty error list keeps default")
        << 422 << QByteArray(R"({"error":[]})") << error(Kind::server, 422, QStringLiteral("Error del servidor (422)."));
    QTest::newRow("html page keeps default")
        << 502 << QByteArray("<html>Bad gateway</html>") << error(Kind::server, 502, QStringLiteral("Error del servidor (502)."));
    QTest::newRow("object form carries request id and code")
        << 403 << QByteArray(R"({"error":{"message":"Solo administradores","requestId":"abc","code":"ADMIN_ONLY"}})")
        << error(Kind::forbidden, 0, QStringLiteral("Solo administradores"), QStringLiteral("abc"), {},
                 QStringLiteral("ADMIN_ONLY"));
    // The first line becomes the message and both lines stay in the validation list, so the first
    // appears twice by design.
    QTest::newRow("validation list")
        << 422 << QByteArray(R"({"error":[{"path":["email"],"message":"Inválido"},{"path":["password"],"message":"Corta"}]})")
        << error(Kind::server, 422, QStringLiteral("email: Inválido"), std::nullopt,
                 {QStringLiteral("email: Inválido"), QStringLiteral("password: Corta")});
    QTest::newRow("429 with object message")
        << 429 << QByteArray(R"({"error":{"message":"Espera 30 s"}})") << error(Kind::rateLimited, 0, QStringLiteral("Espera 30 s"));
}

void tst_APIError::fromStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, bytes);
    QFETCH(APIError, expected);
    QCOMPARE(APIError::fromStatus(status, bytes), expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because a Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_APIError)
#include "tst_APIError.moc"
