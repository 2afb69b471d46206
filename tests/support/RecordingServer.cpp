/*
 * Turns each incoming HTTP request into a RecordedRequest and answers it with a scripted Reply.
 * handleRequest() parses and stores the request, asks replyFor() for the answer, and has it
 * written at once, from a timer, or later through releaseHeld(). These paths end in write(), which
 * builds the HTTP/1.1 text by hand. The scripting calls just fill the queue, routes, handler and
 * default reply that replyFor() consults, so they must come before the request they are meant for.
 */
#include "support/RecordingServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// Routes are compared with these names exactly, so a route for "get" matches no request.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Clients go by the number, so an unlisted status still gives a usable line, e.g. "HTTP/1.1 418
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// An empty result means either no such header or one with an empty value; hasHeader() tells the
// two apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Decoding loses the difference between a separator and an encoded slash: "/a%2Fb" and "/a/b" both
// give "/a/b".
QString RecordedRequest::decodedPath() const
{
    return QUrl::fromPercentEncoding(path.toUtf8());
}

std::optional<QString> RecordedRequest::queryValue(const QString &name) const
{
    for (const URLQueryItem &item : queryItems) {
        if (item.name == name)
            return item.value;
    }
    return std::nullopt;
}

RecordingServer::Reply RecordingServer::Reply::json(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

RecordingServer::Reply RecordingServer::Reply::json(int status, const QJsonValue &value)
{
    QJsonDocument document;
    // Anything but an array is taken as an object, so a string, a number or null is sent as {}.
    if (value.isArray())
        document.setArray(value.toArray());
    else
        document.setObject(value.toObject());
    return json(status, document.toJson(QJsonDocument::Compact));
}

RecordingServer::Reply RecordingServer::Reply::empty(int status)
{
    Reply reply;
    reply.status = status;
    return reply;
}

RecordingServer::Reply RecordingServer::Reply::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return reply;
}

RecordingServer::Reply RecordingServer::Reply::redirect(int status, const QUrl &location)
{
    Reply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Location"), location.toEncoded()));
    return reply;
}

RecordingServer::Reply RecordingServer::Reply::drop()
{
    Reply reply;
    reply.dropConnection = true;
    return reply;
}

// Appends without replacing: a second Content-Type on a json() reply sends both lines. When
// chained on a temporary, the returned reference must be copied or passed on within the same
// expression.
RecordingServer::Reply &RecordingServer::Reply::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

RecordingServer::Reply &RecordingServer::Reply::withDelay(std::chrono::milliseconds value)
{
    delay = value;
    return *this;
}

RecordingServer::Reply &RecordingServer::Reply::held()
{
    hold = true;
    return *this;
}

RecordingServer::RecordingServer(QObject *parent)
    : QAbstractHttpServer(parent)
{
    // Port 0 lets the system pick a free port, so parallel tests do not collide. A failed listen()
    // leaves 0 here, which isListening() checks.
    m_port = listen(QHostAddress::LocalHost, 0);
}

RecordingServer::~RecordingServer() = default;

QUrl RecordingServer::url() const
{
    QUrl result;
    result.setScheme(QStringLiteral("http"));
    result.setHost(QStringLiteral("127.0.0.1"));
    result.setPort(m_port);
    return result;
}

QUrl RecordingServer::url(const QString &path) const
{
    QUrl result = url();
    // setPath() takes the path as decoded text: a "%" or "?" in it is encoded, not read as an
    // escape or the start of a query.
    result.setPath(path);
    return result;
}

// Held replies and running delay timers are left alone, so they can still be sent after a reset.
void RecordingServer::reset()
{
    m_requests.clear();
    m_queue.clear();
    m_routes.clear();
    m_handler = nullptr;
    m_defaultReply.reset();
}

void RecordingServer::enqueue(const Reply &reply)
{
    m_queue.append(reply);
}

void RecordingServer::route(const QByteArray &method, const QString &path, const Reply &reply)
{
    m_routes.append({method, path, reply});
}

void RecordingServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void RecordingServer::setDefaultReply(const Reply &reply)
{
    m_defaultReply = reply;
}

RecordedRequest RecordingServer::lastRequest() const
{
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
}

RecordedRequest RecordingServer::takeFirstRequest()
{
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.takeFirst();
}

bool RecordingServer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    // The count covers what m_requests holds now, including requests from before the call, so
    // taking or clearing requests lowers it.
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, int(timeout.count()));
}

RecordingServer::Reply RecordingServer::replyFor(const RecordedRequest &request)
{
    // A queued reply goes to whatever request comes next, whatever its method or path, and is used
    // up by it.
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    // Paths are compared in their encoded form, so a route for "a b" has to be written "a%20b".
    // The reply is copied and the route stays for later requests.
    for (const Route &candidate : std::as_const(m_routes)) {
        if ((candidate.method.isEmpty() || candidate.method == request.method) && candidate.path == request.path)
            return candidate.reply;
    }
    // A handler that returns nullopt passes the request on to the default reply.
    if (m_handler) {
        if (std::optional<Reply> reply = m_handler(request))
            return *reply;
    }
    if (m_defaultReply)
        return *m_defaultReply;
    QJsonObject body{{QStringLiteral("error"),
                      QStringLiteral("no reply scripted for %1 %2")
                          .arg(QString::fromLatin1(request.method), request.path)}};
    return Reply::json(404, QJsonValue(body));
}

bool RecordingServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest recorded;
    recorded.method = methodName(request.method());
    const QUrl target = request.url();
    recorded.path = target.path(QUrl::FullyEncoded);
    recorded.hasQuery = target.hasQuery();
    recorded.rawQuery = target.query(QUrl::FullyEncoded);
    // Splitting an empty string would give one empty piece, and so an item without a name for a
    // bare "?".
    if (!recorded.rawQuery.isEmpty()) {
        // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its name or
        // value.
        for (const QString &pair : recorded.rawQuery.split(QLatin1Char('&'))) {
            // The first "=" divides the pair: "a=b=c" gives the name "a" and the value "b=c".
            // Without any "=", the whole piece is the name.
            const qsizetype equals = pair.indexOf(QLatin1Char('='));
            URLQueryItem item;
            item.name = QUrl::fromPercentEncoding(pair.left(equals < 0 ? pair.size() : equals).toUtf8());
            if (equals >= 0)
                item.value = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
            recorded.queryItems.append(item);
        }
    }
    recorded.headers = request.headers();
    recorded.body = request.body();
    // Stored before replyFor() runs, so a handler that looks at lastRequest() sees the request it
    // is answering.
    m_requests.append(recorded);

    // Chosen before the signal goes out: a reply enqueued by a slot of requestRecorded() serves
    // the next request, not this one.
    const Reply reply = replyFor(recorded);
    emit requestRecorded(recorded);

    // Holding wins over a delay: a reply with both is written as soon as releaseHeld() is called.
    // The QPointer turns null if the socket is deleted in the meantime.
    if (reply.hold) {
        m_held.append({QPointer<QTcpSocket>(socket), reply});
    } else if (reply.delay.count() <= 0) {
        write(socket, reply);
    } else {
        QPointer<QTcpSocket> guard(socket);
        ++m_delayed;
        // With this as context, the timer dies with the server. The count drops even when the
        // socket has gone, so delayedReplies() still gets back to 0.
        QTimer::singleShot(reply.delay, this, [this, guard, reply] {
            --m_delayed;
            if (guard)
                write(guard, reply);
        });
    }
    return true;
}

void RecordingServer::releaseHeld()
{
    // The list is emptied first, so a request held from here on waits for the next releaseHeld().
    const QList<QPair<QPointer<QTcpSocket>, Reply>> held = std::exchange(m_held, {});
    for (const auto &[socket, reply] : held) {
        if (socket)
            write(socket, reply);
    }
}

void RecordingServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest() answers everything.
}

void RecordingServer::write(QTcpSocket *socket, const Reply &reply)
{
    if (reply.dropConnection) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // These statuses carry no body by the HTTP rules, so a scripted one is left out. Other replies
    // state their length, even 0, so that the client knows where the reply ends on a connection
    // that stays open: {"id":1} gives 8.
    const bool bodyless = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
    if (!bodyless)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    if (!bodyless)
        out += reply.body;
    socket->write(out);
}
