#pragma once

#include "core/AppNotification.h"

#include <QAbstractListModel>
#include <QList>

// The rows of the notifications panel, in the feed's order. Items whose identities coincide are
// all listed: a repeated identity gets its position among equals appended to its key.
class NotificationListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // AppNotification::Kind as int
        IssueIDRole,                 // qint64
        SummaryRole,                 // the summary line
        DateRole,                    // the creation time as shown
        KeyRole,                     // unique per row
    };

    explicit NotificationListModel(QObject *parent = nullptr);

    // Replaces every row; an equal list changes nothing.
    void setItems(const QList<AppNotification> &items);
    const QList<AppNotification> &items() const { return m_items; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<AppNotification> m_items;
    QStringList m_keys;
};
