/*
 * Builds APIError values from an HTTP status with its body, from a finished network reply, or for
 * fixed cases. In fromStatus() the status alone picks the kind and a default text;
 * parseErrorBody() then supplies details and may replace the text, but never the kind. The parser
 * accepts several JSON shapes and answers anything else with an empty result, so a malformed error
 * body cannot hide the status. transportFailure() separates failures of the exchange itself from
 * replies that an HTTP status explains.
 */
#include "core/APIError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QNetworkReply>

#include <algorithm>

namespace {

const QString kDecodingMessage = QStringLiteral("La respuesta del servidor tiene un formato inesperado.");

// A member of another type counts as missing, while an empty string is a value of its own.
std::optional<QString> textMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

APIError::ErrorBody APIError::parseErrorBody(const QByteArray &body)
{
    ErrorBody result;
    if (body.isEmpty())
        return result;

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return result;
    const QJsonObject object = document.object();

    // A missing key yields an undefined value, which fails the three type tests below and so
    // reaches the top-level "message".
    const QJsonValue error = object.value(QLatin1StringView("error"));
    if (error.isString()) {
        result.message = error.toString();
        return result;
    }
    // An object settles the matter even when it has no "message": the top level is not consulted,
    // and the caller's default text stays.
    if (error.isObject()) {
        const QJsonObject detail = error.toObject();
        result.message = textMember(detail, QLatin1StringView("message"));
        result.requestID = textMember(detail, QLatin1StringView("requestId"));
        result.code = textMember(detail, QLatin1StringView("code"));
        return result;
    }
    if (error.isArray()) {
        const QJsonArray items = error.toArray();
        // One item that is not an object sends the whole list to the fallback. An empty list
        // passes, since all_of is true for it, and returns an empty result without looking at the
        // top-level "message".
        const bool allObjects = std::all_of(items.begin(), items.end(),
                                            [](const QJsonValue &item) { return item.isObject(); });
        if (allObjects) {
            for (const QJsonValue &item : items) {
                // Items without a text "message" are dropped, so the list may end up shorter than
                // the server's, or empty.
                if (std::optional<QString> text = validationMessage(item.toObject()))
                    result.validationMessages.append(*text);
            }
            if (!result.validationMessages.isEmpty())
                result.message = result.validationMessages.first();
            return result;
        }
    }
    // No usable "error": a number, a boolean, null, or a list holding something besides objects.
    result.message = textMember(object, QLatin1StringView("message"));
    return result;
}

// A path of "items", 0, "name" with the message "Required" gives "items.0.name: Required". Path
// elements that are neither text nor number are skipped.
std::optional<QString> APIError::validationMessage(const QJsonObject &item)
{
    const std::optional<QString> message = textMember(item, QLatin1StringView("message"));
    if (!message)
        return std::nullopt;

    QStringList parts;
    const QJsonValue path = item.value(QLatin1StringView("path"));
    if (path.isArray()) {
        for (const QJsonValue &element : path.toArray()) {
            if (element.isString()) {
                parts.append(element.toString());
            } else if (element.isDouble()) {
                // Indices are whole numbers; anything else keeps its shortest decimal form.
                const double number = element.toDouble();
                // toInteger() falls back to 0 for a number that is not whole, so the comparison
                // tells them apart: 2.0 gives 2 and prints "2"; 1.5 gives 0, differs and prints
                // "1.5".
                const qint64 whole = element.toInteger(0);
                parts.append(double(whole) == number ? QString::number(whole)
                                                     : QString::number(number, 'g', QLocale::FloatingPointShortest));
            }
        }
    }
    // A path of nothing but empty texts names no field.
    if (std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) { return part.isEmpty(); }))
        return message;
    // Empty parts among filled ones are kept, so "" and "name" join to ".name".
    return parts.join(QLatin1Char('.')) + QStringLiteral(": ") + *message;
}

APIError APIError::fromStatus(int status, const QByteArray &body)
{
    APIError error;
    switch (status) {
    case 401:
        error.kind = Kind::unauthorized;
        error.message = QStringLiteral("Sesión no válida o caducada.");
        break;
    case 403:
        error.kind = Kind::forbidden;
        error.message = QStringLiteral("No tienes permisos para esta acción.");
        break;
    case 404:
        error.kind = Kind::notFound;
        error.message = QStringLiteral("Recurso no encontrado.");
        break;
    // Has its own text but remains a server error, so unlike the other listed cases it also
    // records the status.
    case 413:
        error.kind = Kind::server;
        error.status = status;
        error.message = QStringLiteral("El archivo es demasiado grande.");
        break;
    case 429:
        error.kind = Kind::rateLimited;
        error.message = QStringLiteral("Demasiadas peticiones. Espera un momento.");
        break;
    // Takes every status not listed, not just the 5xx range: 422 becomes a server error with
    // status 422 and the text "Error del servidor (422)." unless the body brings its own.
    default:
        error.kind = Kind::server;
        error.status = status;
        error.message = QStringLiteral("Error del servidor (%1).").arg(status);
        break;
    }

    // A 404 with the body {"error":"x"} stays notFound but shows "x"; with an empty or unreadable
    // body the default text remains.
    ErrorBody parsed = parseErrorBody(body);
    if (parsed.message) // even an empty text replaces the default
        error.message = *parsed.message;
    error.requestID = std::move(parsed.requestID);
    error.validationMessages = std::move(parsed.validationMessages);
    error.code = std::move(parsed.code);
    return error;
}

APIError APIError::transport(const QString &message)
{
    APIError error;
    error.kind = Kind::transport;
    error.message = message;
    return error;
}

std::optional<APIError> APIError::transportFailure(const QNetworkReply &reply)
{
    // Qt numbers connection and proxy errors below ContentAccessDenied, and content, protocol and
    // server errors from there up. A 404 has a content error and a status, so it returns nothing;
    // a time-out after a 200 status line is still a transport failure, as is a protocol error
    // without a status.
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    // HTTP error statuses come with "content" or "server" errors and a status; everything below
    // those is the network's own failure.
    const bool hasStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (error < QNetworkReply::ContentAccessDenied || !hasStatus)
        return transport(reply.errorString());
    return std::nullopt;
}

APIError APIError::replyTooLarge()
{
    // Classed as transport, so callers that switch on the kind treat it like a failed exchange and
    // can tell it apart only by its text.
    return transport(QStringLiteral("La respuesta del servidor es demasiado grande."));
}

APIError APIError::decoding()
{
    APIError error;
    error.kind = Kind::decoding;
    error.message = kDecodingMessage;
    return error;
}
