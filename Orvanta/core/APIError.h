#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class QNetworkReply;

// The one error of every server operation. `message` is a Spanish text ready to be shown.
// Thrown by value from APIClient; not derived from std::exception on purpose (callers catch
// APIError explicitly).
struct APIError
{
    enum class Kind { server, transport, decoding, unauthorized, forbidden, notFound, rateLimited };

    Kind kind = Kind::transport;
    int status = 0; // the HTTP status for Kind::server; 0 otherwise
    QString message;
    std::optional<QString> requestID;
    QStringList validationMessages;
    std::optional<QString> code;

    bool operator==(const APIError &) const = default;

    // What the server's error body says; every member may be missing.
    struct ErrorBody
    {
        std::optional<QString> message;
        std::optional<QString> requestID;
        QStringList validationMessages;
        std::optional<QString> code;

        bool operator==(const ErrorBody &) const = default;
    };

    // The error for a reply with a status outside 200-299 and its body.
    static APIError fromStatus(int status, const QByteArray &body);
    static ErrorBody parseErrorBody(const QByteArray &body);
    // One item of an "error" list: "path.to.field: message", or the message alone.
    static std::optional<QString> validationMessage(const QJsonObject &item);

    static APIError transport(const QString &message);
    // For a finished reply: the transport error with the system's own text when the exchange
    // itself failed (connection, time-out, TLS, proxy, abort, also after a status line had
    // arrived), or nothing when an HTTP status answered it.
    static std::optional<APIError> transportFailure(const QNetworkReply &reply);
    // A reply that grew past what its client holds in memory (see limitReplySize).
    static APIError replyTooLarge();
    static APIError decoding();
};
