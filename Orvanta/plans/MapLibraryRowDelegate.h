#pragma once

#include <QStyledItemDelegate>

// Paints one plan of the library as a card the list's width: thumbnail, name with the layer and
// archived symbols, who uploaded it, and the archive and delete buttons (or a turning busy mark) at
// its end. A layer's content is indented inside its card; archived plans are drawn faded. Clicks
// on the two buttons come out as signals with the row's index.
class MapLibraryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 58;
    static constexpr int spacing = 8;
    static constexpr int layerIndent = 20;
    static constexpr QSize thumbnailSize{56, 38};

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the row's card and its two buttons are drawn within the item's rectangle.
    static QRect cardRect(const QRect &item);
    static QRect archiveButtonRect(const QRect &item);
    static QRect deleteButtonRect(const QRect &item);

    // How far the busy mark is turned, in degrees clockwise.
    int busyAngle() const { return m_busyAngle; }
    void setBusyAngle(int degrees);

signals:
    void archiveClicked(const QModelIndex &index);
    void deleteClicked(const QModelIndex &index);

private:
    int m_busyAngle = 0;
};
