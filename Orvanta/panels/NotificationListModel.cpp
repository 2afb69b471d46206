/*
 * Exposes the notification list to views as flat rows, with display text computed on request.
 * Replacing the items rebuilds a parallel list of keys inside one model reset, so a row number
 * indexes both lists. Lookups go through roles, and the role names make the same values reachable
 * by name.
 */
#include "panels/NotificationListModel.h"

#include "core/DateHelpers.h"
#include "panels/NotificationsViewModel.h"

#include <QHash>

NotificationListModel::NotificationListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void NotificationListModel::setItems(const QList<AppNotification> &items)
{
    // Returning before the reset lets an attached view keep its selection and scroll position when
    // a reload brings nothing new.
    if (items == m_items)
        return;
    beginResetModel();
    m_items = items;
    m_keys.clear();
    QHash<QString, int> seen;
    for (const AppNotification &item : m_items) {
        const QString id = item.id();
        // Three items with the id "a" get the keys "a", "a#1" and "a#2".
        const int repeat = seen[id]++;
        m_keys.append(repeat == 0 ? id : id + QLatin1Char('#') + QString::number(repeat));
    }
    endResetModel();
}

int NotificationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant NotificationListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that are out of range or belong to another model, so the row lookups below
    // stay in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AppNotification &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return item.issueTitle;
    case Qt::AccessibleTextRole:
        return item.issueTitle + QStringLiteral(". ") + NotificationsViewModel::summary(item) + QStringLiteral(". ")
            + displayDate(item.createdAt);
    case Qt::ToolTipRole: return NotificationsViewModel::summary(item);
    case KindRole: return int(item.type);
    case IssueIDRole: return item.issueID;
    case SummaryRole: return NotificationsViewModel::summary(item);
    case DateRole: return displayDate(item.createdAt);
    case KeyRole: return m_keys.at(index.row());
    default: return {};
    }
}

QHash<int, QByteArray> NotificationListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(IssueIDRole, "issueID");
    names.insert(SummaryRole, "summary");
    names.insert(DateRole, "date");
    names.insert(KeyRole, "key");
    return names;
}
