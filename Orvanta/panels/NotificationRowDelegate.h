#pragma once

#include <QStyledItemDelegate>

// Paints one notification: the kind's symbol in a 20-wide column, then the task's title, the
// summary (at most two lines) and the date. Every row has the same height.
class NotificationRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The symbol of a kind (AppNotification::Kind as int) and its tint.
    static QString symbolName(int kind);
    static QColor symbolColor(int kind);
};
