#pragma once

#include <QObject>
#include <QUrl>

#include <optional>

// Holds the task id of the latest "orvanta:" link that the main window has not opened yet.
// One slot, no queue: a newer link replaces a waiting one; a link without an id changes nothing.
class DeepLinkRouter final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<qint64> pendingIssueID READ pendingIssueID WRITE setPendingIssueID
                   NOTIFY pendingIssueIDChanged)

public:
    explicit DeepLinkRouter(QObject *parent = nullptr);

    // The task id a link carries: orvanta://issue/<id>, or any orvanta: URL with a query item
    // "issue=<id>". Pure; never fails.
    static std::optional<qint64> issueID(const QUrl &url);

    std::optional<qint64> pendingIssueID() const { return m_pendingIssueID; }
    void setPendingIssueID(std::optional<qint64> id);

    // The handler of opened URLs: keeps the id the URL carries, ignores any other URL silently.
    void handleOpenedURL(const QUrl &url);

signals:
    void pendingIssueIDChanged();

private:
    std::optional<qint64> m_pendingIssueID;
};
