#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Keeps one running process per user. A process started while another runs hands its link (or
// an empty text when it has none) over a per-user local socket and exits; the running one emits
// urlReceived.
//
// Messages are the raw link text, one per connection, ended by closing the connection, and at
// most maxMessageBytes long; longer ones, and senders too slow to finish, are dropped. The receiver does not interpret them:
// every message goes through DeepLinkRouter::issueID like any opened URL.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 4096;

    // serverName: a socket path or name; the default lives in the user's private runtime folder
    // (empty when there is none: then every process runs on its own).
    explicit SingleInstance(QString serverName = defaultServerName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultServerName();

    // Called once at start, before the event loop. When another instance is running, sends it
    // `url` (possibly empty) and returns true: the caller exits. Otherwise starts
    // listening and returns false: this process is the one instance.
    bool handOver(const QString &url);

    bool isListening() const;
    // The socket's path in the file system while listening (empty otherwise).
    QString fullServerName() const;

signals:
    void urlReceived(const QString &url);

private:
    bool sendToRunningInstance(const QString &url) const;
    void acceptConnections();

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};
