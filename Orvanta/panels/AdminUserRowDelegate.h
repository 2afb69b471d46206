#pragma once

#include <QStyledItemDelegate>

#include <optional>

// Paints one account: the user name with an "Admin" badge for administrators, the e-mail (or
// "Sin email") under it, and the link buttons "Editar" and "Borrar" at the trailing edge. A
// click on a link asks for that action (the list's keys and context menu ask for the same); "Borrar" is off for the signed-in administrator's own
// account, whose tooltip says why.
class AdminUserRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static inline const QString ownAccountText = QStringLiteral("No puedes borrar tu propio usuario.");

    explicit AdminUserRowDelegate(QObject *parent = nullptr);

    void setOwnUserID(std::optional<qint64> id) { m_ownUserID = id; }
    bool canDelete(const QModelIndex &index) const;

    // Where the two links sit in a row.
    QRect editRect(const QStyleOptionViewItem &option) const;
    QRect deleteRect(const QStyleOptionViewItem &option) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

signals:
    void editRequested(const QModelIndex &index);
    void deleteRequested(const QModelIndex &index);

private:
    std::optional<qint64> m_ownUserID;
};
