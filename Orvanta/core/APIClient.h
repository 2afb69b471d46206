#pragma once

#include "core/APIError.h"
#include "core/Json.h"
#include "core/URLQueryItem.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

class QNetworkAccessManager;

// Sends one request of the server's REST interface and turns every failure into an APIError.
//
// A client is built for one server operation (shared network manager, the server base URL, the
// session as token provider) and keeps no state between requests: no cache, no retry. The token
// is read from the provider when each request is built; a 401 reply is first handed to the
// provider's handleUnauthorized() with the exact bearer that request carried, so a late 401 for
// an older token cannot end a newer session.
//
// The client's fields are copied into the request's coroutine when it starts, so the client may
// be dropped while its request is in flight.
class APIClient
{
public:
    struct Request
    {
        QString method;
        QString path; // starts with "/", appended to the base URL's own path
        QList<URLQueryItem> query;
        std::optional<QByteArray> body;
        std::optional<QString> contentType;
        bool authorized = true;

        bool operator==(const Request &) const = default;
    };

    // Every request gives up when no byte moved for this long.
    static constexpr int transferTimeoutMs = 60'000;
    // The most a reply may hold: far above any real JSON answer (a page of tasks is well under a
    // megabyte), low enough that a broken or hostile server cannot fill the memory. A bigger reply
    // fails with APIError::replyTooLarge() as soon as that shows.
    static constexpr qint64 defaultMaxReplyBytes = 32 * 1024 * 1024;
    // Reply bodies at least this big are decoded on a worker thread: from about here on (a few
    // hundred tasks) decoding takes long enough to be felt on the GUI thread.
    static constexpr qsizetype backgroundDecodeThreshold = 128 * 1024;

    // tokenProvider: a QObject implementing TokenProviding (normally the SessionStore), held
    // weakly; once it is gone the client acts as if it had none.
    // owner (optional): when it is destroyed, its requests still in flight are aborted and fail
    // with a transport error, so a screen's work ends with the screen.
    APIClient(QNetworkAccessManager *session, std::optional<QUrl> baseURL, QObject *tokenProvider,
              QObject *owner = nullptr);

    // Replaces defaultMaxReplyBytes for the requests this client sends from now on.
    void setMaxReplyBytes(qint64 bytes) { m_fields.maxReplyBytes = bytes; }

    // The body of a 2xx reply (possibly empty). Throws APIError.
    QCoro::Task<QByteArray> data(Request request);

    // The 2xx reply decoded into T with the strict JSON rules. Throws APIError; a body that does
    // not decode into T (malformed, missing key, wrong type, empty) is APIError::decoding().
    template<typename T>
    QCoro::Task<T> send(Request request);

    // The URL a request goes to: the path appended to the base URL's own path, query items in
    // order with "&", "=", "+", "#" and the like percent-encoded, no "?" for an empty query.
    // No value when the result is not a valid URL.
    static std::optional<QUrl> requestURL(const QUrl &baseURL, const QString &path,
                                          const QList<URLQueryItem> &query);

    // Whether a redirect from `from` to `to` may be followed: never from https to http, and a
    // request carrying the bearer token or a body (a password, a form) never leaves the origin it
    // was sent to.
    static bool redirectAllowed(const QUrl &requestURL, const QUrl &from, const QUrl &to, bool bearerSent,
                                bool bodySent);

private:
    template<typename T>
    static std::optional<T> decodeOrNothing(const QByteArray &bytes)
    {
        try {
            return Json::decodeBytes<T>(bytes);
        } catch (const Json::DecodeError &) {
            return std::nullopt;
        }
    }

    struct Fields
    {
        QPointer<QNetworkAccessManager> session;
        std::optional<QUrl> baseURL;
        QPointer<QObject> tokenProvider;
        QPointer<QObject> owner;
        bool hasOwner = false;
        qint64 maxReplyBytes = defaultMaxReplyBytes;
    };
    static QCoro::Task<QByteArray> run(Fields fields, Request request);

    Fields m_fields;
};

template<typename T>
QCoro::Task<T> APIClient::send(Request request)
{
    // data() starts at once (eager task) and copies what it needs, so `this` is not used after
    // the first suspension.
    const QByteArray bytes = co_await data(std::move(request));
    std::optional<T> value;
    if (bytes.size() >= backgroundDecodeThreshold)
        value = co_await QtConcurrent::run([bytes] { return decodeOrNothing<T>(bytes); });
    else
        value = decodeOrNothing<T>(bytes);
    if (!value)
        throw APIError::decoding();
    co_return std::move(*value);
}
