#pragma once

#include "core/AdminUser.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

class AdminUsersViewModel;

// The rows of the user accounts list, following the view model's list: a new first page resets
// it, further pages and new accounts insert rows, a deletion removes one, an edit changes one.
class AdminUserListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IDRole = Qt::UserRole + 1, // qint64
        EmailRole,                 // the e-mail, or "Sin email"
        IsAdminRole,               // role exactly "admin"
    };

    static inline const QString noEmailText = QStringLiteral("Sin email");

    explicit AdminUserListModel(AdminUsersViewModel *source, QObject *parent = nullptr);

    AdminUser user(int row) const { return m_users.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void copy();

    QPointer<AdminUsersViewModel> m_source;
    QList<AdminUser> m_users;
};
