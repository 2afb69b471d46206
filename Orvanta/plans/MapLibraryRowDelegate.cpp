/*
 * Paints each library row as a card with thumbnail, name, author and trailing controls, and turns
 * clicks on the painted buttons into signals. There are no button widgets: paint(), editorEvent()
 * and helpEvent() get the button areas from the same rectangle functions, so what is drawn,
 * clicked and explained stays in one place. The row's data comes through the list model's roles.
 * While a row is busy an arc replaces the buttons, turned by the angle that setBusyAngle() stores.
 */
#include "plans/MapLibraryRowDelegate.h"

#include "plans/MapLibraryListModel.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

constexpr int padding = 10;
constexpr int buttonSide = 22;

// One test for painting, clicks and tooltips, so a button that isn't drawn can't be clicked. A
// busy row offers no actions, even to a user who may manage it.
bool showsButtons(const QModelIndex &index)
{
    return !index.data(MapLibraryListModel::IsBusyRole).toBool() && index.data(MapLibraryListModel::CanManageRole).toBool();
}

} // namespace

QRect MapLibraryRowDelegate::cardRect(const QRect &item)
{
    // The item is taller than the card by `spacing`, which leaves the gap below it.
    return QRect(item.left(), item.top(), item.width(), rowHeight).adjusted(0, 0, -1, 0);
}

QRect MapLibraryRowDelegate::deleteButtonRect(const QRect &item)
{
    const QRect card = cardRect(item);
    // For an item 400 wide at x 0 the card's right() is 398, so this button starts at 366 and the
    // archive button, 28 further left, at 338. QRect::right() is the last column inside the
    // rectangle, not the one after it.
    return {card.right() - padding - buttonSide, card.center().y() - buttonSide / 2, buttonSide, buttonSide};
}

QRect MapLibraryRowDelegate::archiveButtonRect(const QRect &item)
{
    return deleteButtonRect(item).translated(-(buttonSide + 6), 0);
}

void MapLibraryRowDelegate::setBusyAngle(int degrees)
{
    // Only stores the angle; the view has to repaint the busy row for it to show.
    m_busyAngle = degrees % 360;
}

QSize MapLibraryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), rowHeight + spacing};
}

void MapLibraryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const LibraryMap map = index.data(MapLibraryListModel::MapRole).value<LibraryMap>();
    const bool isLayer = index.data(MapLibraryListModel::IsLayerRole).toBool();
    const QPalette &palette = option.palette;
    const QRect card = cardRect(option.rect);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Half a pixel inwards, so that the pen of width 1 covers whole pixels and the straight edges
    // stay sharp.
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(outline, cardBackground(palette));
    painter->setPen(QPen(cardBorder(palette), 1));
    painter->drawPath(outline);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(palette.color(QPalette::Highlight), 1.5));
        painter->drawPath(outline);
    }
    // An archived plan is faded, except its texts: they stay readable, the name dimmed to secondary.
    const qreal fade = map.isArchived() ? 0.6 : 1.0;
    painter->setOpacity(fade);

    // Thumbnail or its placeholder; a layer's content is indented inside its card.
    const int contentLeft = card.left() + padding + (isLayer ? layerIndent : 0);
    const QRect thumb(QPoint(contentLeft, card.center().y() - thumbnailSize.height() / 2), thumbnailSize);
    QPainterPath thumbShape;
    thumbShape.addRoundedRect(QRectF(thumb), 6, 6);
    const QImage image = index.data(MapLibraryListModel::ThumbnailRole).value<QImage>();
    if (!image.isNull()) {
        // Fills the frame with its proportions kept; what overflows is cut.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(thumb.size()), Qt::KeepAspectRatioByExpanding);
        // An image of 200×100 in a 50×50 frame would become 100×50, centred, with about 25 cut
        // from each side.
        const QRectF target(QPointF(thumb.center()) - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        // The clip gets its own save and restore; otherwise it would cut off the texts and
        // controls painted next.
        painter->save();
        painter->setClipPath(thumbShape);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
    } else {
        painter->fillPath(thumbShape, subtleFill(palette));
        const QRect symbol(thumb.center() - QPoint(7, 7), QSize(14, 14));
        symbolIcon(QStringLiteral("map"), secondaryTextColor(palette)).paint(painter, symbol);
    }

    // Name line and author line.
    const QColor secondary = secondaryTextColor(palette);
    int x = thumb.right() + 1 + padding;
    // Busy rows keep the buttons' space too, so the name in a manageable row isn't cut at another
    // place when work starts. In the item 400 wide, text ends at 330 with controls and at 388
    // without.
    const int textRight = showsButtons(index) || index.data(MapLibraryListModel::IsBusyRole).toBool()
                              ? archiveButtonRect(option.rect).left() - 8
                              : card.right() - padding;
    QFont nameFont = textStyleFont(TextStyle::Subheadline, option.font);
    nameFont.setWeight(QFont::Medium);
    const QFontMetrics nameMetrics(nameFont);
    QFont captionFont = textStyleFont(TextStyle::Caption, option.font);
    const QFontMetrics captionMetrics(captionFont);
    const int blockHeight = nameMetrics.height() + 2 + captionMetrics.height();
    const int top = card.center().y() - blockHeight / 2;
    const int symbolSide = textStyleFont(TextStyle::Caption2, option.font).pointSize() + 4;
    // Draws at x and moves x on, so symbols follow one another and the name begins after the last
    // one. The author line doesn't use x and starts right after the thumbnail's padding.
    const auto drawSymbol = [&](const QString &name) {
        const QRect area(x, top + (nameMetrics.height() - symbolSide) / 2, symbolSide, symbolSide);
        symbolIcon(name, secondary).paint(painter, area);
        x += symbolSide + 4;
    };
    if (isLayer)
        drawSymbol(QStringLiteral("arrow.turn.down.right"));
    if (map.isArchived())
        drawSymbol(QStringLiteral("archivebox"));
    painter->setOpacity(1.0);
    painter->setFont(nameFont);
    painter->setPen(map.isArchived() ? secondary : palette.color(QPalette::Text));
    const QRect nameRect(x, top, std::max(0, textRight - x), nameMetrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(map.name, Qt::ElideRight, nameRect.width()));
    const int authorLeft = thumb.right() + 1 + padding;
    const QRect authorRect(authorLeft, top + nameMetrics.height() + 2, std::max(0, textRight - authorLeft),
                           captionMetrics.height());
    const QString author = map.createdByUsername ? QStringLiteral("Por ") + *map.createdByUsername
                                                 : QStringLiteral("Sistema");
    painter->setFont(captionFont);
    painter->setPen(secondary);
    painter->drawText(authorRect, Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(author, Qt::ElideRight, authorRect.width()));
    // Back to the row's fade for the controls, which dim with an archived plan.
    painter->setOpacity(fade);

    // Trailing control.
    if (index.data(MapLibraryListModel::IsBusyRole).toBool()) {
        // Three quarters of a ring, turned by the view while the row is busy.
        const QRect busy = deleteButtonRect(option.rect).adjusted(4, 4, -4, -4);
        painter->setPen(QPen(secondary, 2, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 90 minus the angle puts 0 at twelve o'clock and turns the arc clockwise as the angle
        // grows: at 30 it starts at 60 degrees, which is 960 sixteenths.
        painter->drawArc(busy, (90 - m_busyAngle) * 16, 270 * 16);
    } else if (showsButtons(index)) {
        symbolIcon(map.isArchived() ? QStringLiteral("tray.and.arrow.up") : QStringLiteral("archivebox"),
                   palette.color(QPalette::Highlight))
            .paint(painter, archiveButtonRect(option.rect).adjusted(3, 3, -3, -3));
        symbolIcon(QStringLiteral("trash"), systemRed(palette))
            .paint(painter, deleteButtonRect(option.rect).adjusted(3, 3, -3, -3));
    }
    painter->restore();
}

bool MapLibraryRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    // Acts when the left button is released over one of the two areas. Returning true ends the
    // handling there, so the base class doesn't see that event; the delegate itself changes no
    // data and only reports the index.
    if (event->type() == QEvent::MouseButtonRelease && showsButtons(index)) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        if (mouse->button() == Qt::LeftButton && archiveButtonRect(option.rect).contains(at)) {
            emit archiveClicked(index);
            return true;
        }
        if (mouse->button() == Qt::LeftButton && deleteButtonRect(option.rect).contains(at)) {
            emit deleteClicked(index);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool MapLibraryRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                      const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && showsButtons(index)) {
        const bool archived = index.data(MapLibraryListModel::MapRole).value<LibraryMap>().isArchived();
        QString text;
        if (archiveButtonRect(option.rect).contains(event->pos()))
            text = archived ? QStringLiteral("Restaurar") : QStringLiteral("Archivar");
        else if (deleteButtonRect(option.rect).contains(event->pos()))
            text = QStringLiteral("Borrar");
        // Outside both buttons the text stays empty and the base class handles the tooltip.
        if (!text.isEmpty()) {
            QToolTip::showText(event->globalPos(), text, view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
