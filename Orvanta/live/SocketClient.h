#pragma once

#include "core/Issue.h"
#include "live/SocketEvent.h"
#include "live/SocketIOConnection.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The application's one real-time channel. Server events become SocketEvents: each is put in
// `lastEvent` and also emitted through eventReceived(), once per event and in order, so a burst
// of events is never collapsed into the last one. Confined to the GUI thread.
//
// connect() and disconnect() hide QObject's overloads inside this class; wire signals of a
// SocketClient with QObject::connect.
class SocketClient final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(std::optional<SocketEvent> lastEvent READ lastEvent NOTIFY lastEventChanged)

public:
    explicit SocketClient(QObject *parent = nullptr);
    // Tests shorten the reconnection timing.
    explicit SocketClient(const SocketIOConnection::Options &options, QObject *parent = nullptr);
    ~SocketClient() override;

    // Opens, keeps or replaces the channel. An empty url closes it. The same url and token as
    // the open channel keep it, connected or not; an absent token differs from an empty one.
    void connect(const QUrl &url, const std::optional<QString> &token);
    // Closes the channel, if any. lastEvent keeps its value.
    void disconnect();

    bool isConnected() const { return m_isConnected; }
    const std::optional<SocketEvent> &lastEvent() const { return m_lastEvent; }
    // The open channel (manager and socket of the default namespace in one object), if any.
    SocketIOConnection *connection() const { return m_connection; }
    const std::optional<QUrl> &connectedURL() const { return m_connectedURL; }
    const std::optional<QString> &connectedToken() const { return m_connectedToken; }

    // Readers of an event's first argument (Undefined when the event has none).
    static std::optional<Issue> decodeIssue(const QJsonValue &firstArgument);
    static std::optional<qint64> deletedIssueID(const QJsonValue &firstArgument);

signals:
    void isConnectedChanged();
    void lastEventChanged(); // on every event, even an equal one
    void eventReceived(const SocketEvent &event);
    void connectionChanged();

private:
    void setConnected(bool connected);
    void onEvent(const QString &name, const QJsonArray &args);
    void logError(const QJsonArray &args) const;
    void publish(const IssueRealtimeEvent &payload);

    const SocketIOConnection::Options m_options;
    bool m_isConnected = false;
    std::optional<SocketEvent> m_lastEvent;
    SocketIOConnection *m_connection = nullptr; // owned
    std::optional<QUrl> m_connectedURL;
    std::optional<QString> m_connectedToken;
};
