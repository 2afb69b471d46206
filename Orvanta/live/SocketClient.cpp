/*
 * Owns the application's Socket.IO channel and turns its raw events into typed SocketEvents.
 * connect() builds a SocketIOConnection and wires its signals; onEvent() picks a decoder by event
 * name and hands the result to publish(), which stores and emits it. An event with an unknown
 * name, or an issue event whose first argument cannot be decoded, is dropped silently. The URL and
 * token are kept beside the connection, so that connect() can tell a repeated request from a new
 * one and logError() can mask the token.
 */
#include "live/SocketClient.h"

#include "core/DecimalInteger.h"
#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

SocketClient::SocketClient(QObject *parent)
    : SocketClient(SocketIOConnection::Options{}, parent)
{
}

SocketClient::SocketClient(const SocketIOConnection::Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
}

SocketClient::~SocketClient()
{
    disconnect();
}

void SocketClient::connect(const QUrl &url, const std::optional<QString> &token)
{
    if (url.isEmpty()) {
        disconnect();
        return;
    }
    // disconnect() resets both members, so a match means a connection object for this pair still
    // exists; reconnecting is left to that object.
    if (m_connectedURL == url && m_connectedToken == token)
        return;
    disconnect();

    std::optional<QJsonObject> auth;
    if (token && !token->isEmpty())
        auth = QJsonObject{{u"token"_s, *token}};
    auto *connection = new SocketIOConnection(url, auth, m_options, this);
    QObject::connect(connection, &SocketIOConnection::connected, this, [this] { setConnected(true); });
    QObject::connect(connection, &SocketIOConnection::disconnected, this, [this] { setConnected(false); });
    QObject::connect(connection, &SocketIOConnection::error, this, &SocketClient::logError);
    QObject::connect(connection, &SocketIOConnection::eventReceived, this, &SocketClient::onEvent);

    // Stored before open(), which can emit `error` at once for an unsupported URL: logError()
    // needs the token by then to mask it.
    m_connection = connection;
    m_connectedURL = url;
    m_connectedToken = token;
    emit connectionChanged();
    connection->open();
}

void SocketClient::disconnect()
{
    if (m_connection) {
        SocketIOConnection *connection = m_connection;
        m_connection = nullptr;
        // No late signal of the old channel may touch the state of a newer one.
        connection->QObject::disconnect(this);
        connection->close();
        // Deferred, because this may run inside a signal that the connection is still emitting.
        connection->deleteLater();
        emit connectionChanged();
    }
    m_connectedURL.reset();
    m_connectedToken.reset();
    // The `disconnected` emitted by close() no longer reaches this object, so the flag is lowered
    // here.
    setConnected(false);
}

void SocketClient::setConnected(bool connected)
{
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    emit isConnectedChanged();
}

void SocketClient::onEvent(const QString &name, const QJsonArray &args)
{
    const QJsonValue first = args.isEmpty() ? QJsonValue(QJsonValue::Undefined) : args.at(0);
    if (name == "issue:created"_L1) {
        if (const std::optional<Issue> issue = decodeIssue(first))
            publish(IssueRealtimeEvent::created(*issue));
    } else if (name == "issue:updated"_L1) {
        if (const std::optional<Issue> issue = decodeIssue(first))
            publish(IssueRealtimeEvent::updated(*issue));
    } else if (name == "issue:deleted"_L1) {
        if (const std::optional<qint64> id = deletedIssueID(first))
            publish(IssueRealtimeEvent::deleted(*id));
    } else if (name == "settings:updated"_L1) {
        publish(IssueRealtimeEvent::settingsUpdated());
    }
}

void SocketClient::publish(const IssueRealtimeEvent &payload)
{
    m_lastEvent = SocketEvent{QUuid::createUuid(), payload};
    // A copy, because a receiver of lastEventChanged may cause another event to be published,
    // which overwrites m_lastEvent.
    const SocketEvent event = *m_lastEvent;
    emit lastEventChanged();
    emit eventReceived(event);
}

// The line never carries the token, even when the server echoes it in its error.
void SocketClient::logError(const QJsonArray &args) const
{
    QString text = QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    if (m_connectedToken && !m_connectedToken->isEmpty()) {
        // The token as JSON spells it: a"b is written ["a\"b"], 8 bytes, and cutting two at each
        // end leaves a\"b. Searching for the raw token alone would miss this form.
        const QByteArray escaped = QJsonDocument(QJsonArray{*m_connectedToken}).toJson(QJsonDocument::Compact);
        const QString escapedToken = QString::fromUtf8(escaped.mid(2, escaped.size() - 4));
        text.replace(escapedToken, u"<token>"_s);
        text.replace(*m_connectedToken, u"<token>"_s);
    }
    // A plain line of standard output, not a message of Qt's log.
    const QByteArray line = "[SocketClient] error: " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

std::optional<Issue> SocketClient::decodeIssue(const QJsonValue &firstArgument)
{
    if (!firstArgument.isObject() && !firstArgument.isArray())
        return std::nullopt;
    try {
        return Issue::fromJson(firstArgument);
    } catch (const Json::DecodeError &) {
        return std::nullopt;
    }
}

std::optional<qint64> SocketClient::deletedIssueID(const QJsonValue &firstArgument)
{
    if (!firstArgument.isObject())
        return std::nullopt;
    const QJsonValue id = firstArgument.toObject().value("id"_L1);
    if (id.isDouble()) {
        // Integers, above 2^53 too, stay exact; two fallbacks tell a real value from none.
        const qint64 exact = id.toInteger(0);
        // toInteger() returns its argument when the number is not whole. 7 gives 7 at once; 0
        // gives 0 for both fallbacks and is accepted; 2.5 gives 0 and then 1, so it goes on to be
        // truncated to 2.
        if (exact != 0 || id.toInteger(1) == 0)
            return exact;
        const double value = id.toDouble();
        const double truncated = std::trunc(value);
        // -2^63 is representable; 2^63 is the first value out of range.
        if (!std::isfinite(value) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(truncated);
    }
    if (id.isString())
        return parseDecimalInteger(id.toString());
    return std::nullopt;
}
