/*
 * Takes a request from URL building through sending to either a reply body or a thrown APIError.
 * run() does the whole trip in one coroutine: it resolves the URL, sets headers and bearer, sends,
 * attaches the redirect, size and owner guards, waits, then sorts the outcome. The guards must be
 * attached before the wait because they act while the reply is running. Their flags are read
 * before the general network error, since an aborted reply would otherwise look like a plain
 * cancellation.
 */
#include "core/APIClient.h"

#include "core/NetworkAccess.h"
#include "core/TokenProviding.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <memory>

namespace {

// Deletion waits for the event loop, because the coroutine may be resumed from inside one of the
// reply's own signals, where deleting it directly would destroy an object that is still emitting.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Null both when the object is gone and when it does not implement TokenProviding. Callers look it
// up at each use, as it may vanish during an await.
TokenProviding *provider(const QPointer<QObject> &object)
{
    return object ? dynamic_cast<TokenProviding *>(object.data()) : nullptr;
}

// Fills in the scheme's default port, so an https URL without a port and one with ":443" count as
// the same origin. Other schemes without a port give -1.
int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1StringView("https") ? 443 : scheme == QLatin1StringView("http") ? 80 : -1);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

// Characters a query name or value may keep as they are; everything else is percent-encoded,
// so a value can never end its item ("&"), split it ("="), read as a space ("+") or end the
// query ("#").
const QByteArray kQueryKeep = QByteArrayLiteral("!$'()*,:@/?");
// Characters a path segment may keep besides the unreserved ones ("/" separates segments).
const QByteArray kPathKeep = QByteArrayLiteral("/!$&'()*+,;=:@");

} // namespace

APIClient::APIClient(QNetworkAccessManager *session, std::optional<QUrl> baseURL, QObject *tokenProvider,
                     QObject *owner)
    : m_fields{session, std::move(baseURL), tokenProvider, owner, owner != nullptr}
{
}

QCoro::Task<QByteArray> APIClient::data(Request request)
{
    return run(m_fields, std::move(request));
}

std::optional<QUrl> APIClient::requestURL(const QUrl &baseURL, const QString &path,
                                          const QList<URLQueryItem> &query)
{
    // Slashes are trimmed on both sides of the joint and exactly one is put back: base path
    // "/api/" with "/tasks/a b" becomes "/api/tasks/a%20b", and an empty base path gives
    // "/tasks/a%20b".
    QByteArray basePath = baseURL.path(QUrl::FullyEncoded).toUtf8();
    while (basePath.endsWith('/'))
        basePath.chop(1);
    QString relative = path;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);

    QUrl url = baseURL;
    // The text is already percent-encoded; TolerantMode accepts that, while DecodedMode would
    // encode each "%" a second time.
    url.setPath(QString::fromLatin1(basePath + '/' + QUrl::toPercentEncoding(relative, kPathKeep)),
                QUrl::TolerantMode);

    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const URLQueryItem &item : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            // An item without a value is written as its bare name, one with an empty value keeps
            // the "=": a with "x&y", b without a value and c with "" give "a=x%26y&b&c=".
            encoded += QUrl::toPercentEncoding(item.name, kQueryKeep);
            if (item.value)
                encoded += '=' + QUrl::toPercentEncoding(*item.value, kQueryKeep);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::TolerantMode);
    }

    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The origin is compared with the first URL, not with the previous hop. A change from http to
// https on the same host is another origin too: refused once a bearer or body was sent, allowed
// for a bare request.
bool APIClient::redirectAllowed(const QUrl &requestURL, const QUrl &from, const QUrl &to, bool bearerSent,
                                bool bodySent)
{
    if (from.scheme().compare(QLatin1StringView("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1StringView("https"), Qt::CaseInsensitive) != 0)
        return false;
    // The bearer header goes along on every hop, and so may the body (a 307 or 308 resends it, a
    // sign-in's password included), so each hop must stay where it was sent first.
    if ((bearerSent || bodySent) && !sameOrigin(requestURL, to))
        return false;
    return true;
}

// Static, with its arguments by value, so everything needed lives in the coroutine frame. Errors
// thrown before the first suspension also reach the caller through the task, when it is awaited.
QCoro::Task<QByteArray> APIClient::run(Fields fields, Request request)
{
    if (!fields.baseURL)
        throw APIError::transport(QStringLiteral("No hay ningún servidor configurado."));
    const std::optional<QUrl> url = requestURL(*fields.baseURL, request.path, request.query);
    if (!url)
        throw APIError::transport(QStringLiteral("URL de petición inválida."));

    QNetworkRequest http(*url);
    http.setTransferTimeout(transferTimeoutMs);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Under this policy the reply holds each redirect until redirectAllowed() is emitted on it, so
    // the handler below judges a hop before it is followed.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    http.setRawHeader("Accept", "application/json");
    if (request.contentType)
        http.setRawHeader("Content-Type", request.contentType->toUtf8());

    // Stays empty when no bearer goes out; that decides bearerSent below and is what
    // handleUnauthorized() receives.
    QString tokenSent;
    if (request.authorized) {
        if (TokenProviding *tokens = provider(fields.tokenProvider)) {
            const std::optional<QString> token = tokens->token();
            if (token && !token->isEmpty()) {
                tokenSent = *token;
                http.setRawHeader("Authorization", "Bearer " + token->toUtf8());
            }
        }
    }

    // A null owner alone is ambiguous: hasOwner separates a client built without one, which may
    // send, from a client whose owner has since been destroyed.
    if (fields.hasOwner && !fields.owner)
        throw APIError::transport(QCoreApplication::translate("QNetworkReplyHttpImpl", "Operation canceled"));

    QNetworkAccessManager *session = fields.session ? fields.session.data() : sharedNetworkAccessManager();
    const QByteArray verb = request.method.toLatin1();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.body ? session->sendCustomRequest(http, verb, *request.body)
                     : session->sendCustomRequest(http, verb));
    QNetworkReply *raw = reply.get();

    // Shared because the handler lives as long as the reply, which deleteLater() lets outlast this
    // coroutine.
    auto refusedRedirect = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::redirected, raw,
                     [raw, original = *url, bearerSent = !tokenSent.isEmpty(), bodySent = request.body.has_value(),
                      refusedRedirect](const QUrl &target) {
                         const QUrl from = raw->url();
                         // A redirect target may be relative, so it is resolved before its scheme
                         // and origin are compared.
                         if (redirectAllowed(original, from, from.resolved(target), bearerSent, bodySent)) {
                             emit raw->redirectAllowed();
                         } else {
                             *refusedRedirect = true;
                             raw->abort();
                         }
                     });
    const std::shared_ptr<const bool> tooLarge = limitReplySize(raw, fields.maxReplyBytes);
    const std::shared_ptr<ReplyBody> gathered = gatherReplyBody(raw, fields.maxReplyBytes);
    if (fields.owner)
        abortWhenDestroyed(fields.owner, raw);

    co_await raw;

    // Either helper may be the one to notice the excess, so both results count.
    if (*tooLarge || gathered->tooLarge)
        throw APIError::replyTooLarge();
    if (*refusedRedirect)
        throw APIError::transport(QCoreApplication::translate("QHttp", "Insecure redirect"));

    if (std::optional<APIError> failure = APIError::transportFailure(*raw))
        throw std::move(*failure);
    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No network error but no HTTP status either: there is nothing to judge the reply by, so it
    // counts as an unexpected format.
    if (!statusAttribute.isValid())
        throw APIError::decoding();

    const int status = statusAttribute.toInt();
    QByteArray body = takeReplyBody(*raw, *gathered);
    if (status >= 200 && status <= 299)
        co_return body;

    if (status == 401) {
        // The session decides whether this 401 ends it; it compares tokenSent with the token it
        // holds now. Awaited before the caller sees the error.
        if (TokenProviding *tokens = provider(fields.tokenProvider))
            co_await tokens->handleUnauthorized(tokenSent);
    }
    throw APIError::fromStatus(status, body);
}
