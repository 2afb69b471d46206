/*
 * Presents the accounts of an AdminUsersViewModel as a flat Qt list model. It keeps its own copy
 * of the list and refreshes it inside the begin/end calls that match each source signal, so views
 * see the row count change exactly when Qt expects it. This relies on the source having updated
 * its list before it emits.
 */
#include "panels/AdminUserListModel.h"

#include "panels/AdminUsersViewModel.h"

AdminUserListModel::AdminUserListModel(AdminUsersViewModel *source, QObject *parent)
    : QAbstractListModel(parent)
    , m_source(source)
{
    copy();
    connect(source, &AdminUsersViewModel::usersReset, this, [this] {
        beginResetModel();
        copy();
        endResetModel();
    });
    // `first` and `last` are inclusive: 20 new rows after an existing 20 arrive as 20 and 39.
    // Until copy() runs, rowCount() still gives the old count, as beginInsertRows() requires.
    connect(source, &AdminUsersViewModel::usersInserted, this, [this](int first, int last) {
        beginInsertRows({}, first, last);
        copy();
        endInsertRows();
    });
    connect(source, &AdminUsersViewModel::usersRemoved, this, [this](int first, int last) {
        beginRemoveRows({}, first, last);
        copy();
        endRemoveRows();
    });
    connect(source, &AdminUsersViewModel::userReplaced, this, [this](int row) {
        copy();
        // No role list is given, which tells views that every role of the row may have changed.
        emit dataChanged(index(row), index(row));
    });
}

void AdminUserListModel::copy()
{
    // The source is held by a QPointer; once it is destroyed, a copy yields an empty list.
    m_users = m_source ? m_source->users() : QList<AdminUser>();
}

int AdminUserListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_users.size());
}

QVariant AdminUserListModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, foreign and out-of-range indexes, so at() below can't be reached with a
    // bad row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AdminUser &user = m_users.at(index.row());
    const bool isAdmin = user.role == QStringLiteral("admin");
    // An absent and an empty e-mail look the same here; an edit that clears the address leaves an
    // empty string.
    const QString email = user.email && !user.email->isEmpty() ? *user.email : noEmailText;
    switch (role) {
    case Qt::DisplayRole: return user.username;
    case Qt::AccessibleTextRole:
        return isAdmin ? user.username + QStringLiteral(", Admin, ") + email : user.username + QStringLiteral(", ") + email;
    case IDRole: return user.id;
    case EmailRole: return email;
    case IsAdminRole: return isAdmin;
    default: return {};
    }
}

QHash<int, QByteArray> AdminUserListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IDRole, "id");
    names.insert(EmailRole, "email");
    names.insert(IsAdminRole, "isAdmin");
    return names;
}
