/*
 * Draws an account row and handles the mouse on its two links, which are painted text and not
 * widgets. editRect() and deleteRect() are the one source of their geometry: paint() draws in
 * them, and editorEvent() and helpEvent() test the pointer against them, so what is seen and what
 * reacts stay together. canDelete() likewise decides the colour, the click and the tooltip of the
 * delete link. The delegate changes no data; it emits a signal with the row's index.
 */
#include "panels/AdminUserRowDelegate.h"

#include "panels/AdminUserListModel.h"
#include "panels/PanelPages.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

constexpr int inset = 14;
// Applied above and below the text, so a row gains 18 pixels in height.
constexpr int verticalPadding = 3 + 6;
// Used between the two links and also between the text column and the first link.
constexpr int linkGap = 16;

// Shared by sizeHint() and paint(), so the measured height fits the text that is drawn.
QFont nameFont(const QFont &base)
{
    QFont font = textStyleFont(TextStyle::Callout, base);
    font.setWeight(QFont::Medium);
    return font;
}

QFont badgeFont(const QFont &base)
{
    QFont font = textStyleFont(TextStyle::Caption2, base);
    font.setWeight(QFont::DemiBold);
    return font;
}

const QString editText = QStringLiteral("Editar");
const QString deleteText = QStringLiteral("Borrar");

} // namespace

AdminUserRowDelegate::AdminUserRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// With no own id set, deletion is allowed on every row.
bool AdminUserRowDelegate::canDelete(const QModelIndex &index) const
{
    return !m_ownUserID || index.data(AdminUserListModel::IDRole).toLongLong() != *m_ownUserID;
}

QRect AdminUserRowDelegate::deleteRect(const QStyleOptionViewItem &option) const
{
    const QFontMetrics metrics(option.font);
    const int width = metrics.horizontalAdvance(deleteText) + 8;
    // Measured from the right edge. For a row at x = 0 that is 400 wide, right() is 399; with a
    // text 40 wide the link is 48 wide and starts at 399 - 14 - 48 = 337. It spans the full row
    // height, which makes it easier to hit.
    return QRect(option.rect.right() - inset - width, option.rect.top(), width, option.rect.height());
}

QRect AdminUserRowDelegate::editRect(const QStyleOptionViewItem &option) const
{
    const QFontMetrics metrics(option.font);
    const int width = metrics.horizontalAdvance(editText) + 8;
    // Placed from the delete link, so a wider delete text pushes this one left. With that link at
    // 337 and a text 36 wide, x = 337 - 16 - 44 = 277.
    return QRect(deleteRect(option).left() - linkGap - width, option.rect.top(), width, option.rect.height());
}

QSize AdminUserRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Must add up the same parts that paint() stacks: padding, name, a gap of 2, e-mail, padding.
    // Font heights of 17 and 14 give 17 + 2 + 14 + 18 = 51.
    const int height = QFontMetrics(nameFont(option.font)).height() + 2
        + QFontMetrics(textStyleFont(TextStyle::Caption, option.font)).height() + 2 * verticalPadding;
    return {240, height};
}

void AdminUserRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    // Fills only the copy used for the background. The links are laid out from the untouched
    // `option`, as in the mouse handling.
    initStyleOption(&background, index);
    drawRowBackground(painter, background);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? primary : secondaryTextColor(palette);
    // Undone by restore() at the end, so pen, font and render hint don't leak into whatever is
    // painted next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRect edit = editRect(option);
    const QRect remove = deleteRect(option);
    const int left = option.rect.left() + inset;
    // The room left of the links: with the edit link at 277, 277 - 16 - 14 = 247. The name is cut
    // 60 pixels shorter, at 187, to leave space for the badge; the e-mail may use it all.
    const int textWidth = edit.left() - linkGap - left;
    const QFont name = nameFont(option.font);
    const QFontMetrics nameMetrics(name);
    const int top = option.rect.top() + verticalPadding;

    // User name, and the badge after it.
    const QString username = nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth - 60);
    painter->setFont(name);
    painter->setPen(primary);
    painter->drawText(QRect(left, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, username);
    if (index.data(AdminUserListModel::IsAdminRole).toBool()) {
        const QFont badge = badgeFont(option.font);
        const QFontMetrics badgeMetrics(badge);
        const QString text = QStringLiteral("Admin");
        // Starts 6 pixels after the name as drawn, elided or not, with 6 pixels of padding on each
        // side of the text. Vertically it is centred on the name: heights of 17 and 13 give an
        // offset of (17 - 13 - 2) / 2.0 = 1. Dividing by 2.0 keeps half pixels.
        const QRectF capsule(left + nameMetrics.horizontalAdvance(username) + 6, top + (nameMetrics.height() - badgeMetrics.height() - 2) / 2.0,
                             badgeMetrics.horizontalAdvance(text) + 12, badgeMetrics.height() + 2);
        // The fill and the text colour computed for it must use the same opacity, hence one
        // constant.
        constexpr qreal tintOpacity = 0.18;
        QColor fill = themePurple();
        fill.setAlphaF(tintOpacity);
        QPainterPath path;
        // A radius of half the height rounds the ends into semicircles.
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter->fillPath(path, fill);
        painter->setFont(badge);
        painter->setPen(selected ? primary : readableOnTint(themePurple(), tintOpacity, palette));
        painter->drawText(capsule, Qt::AlignCenter, text);
    }

    const QFont caption = textStyleFont(TextStyle::Caption, option.font);
    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    painter->setPen(secondary);
    painter->drawText(QRect(left, top + nameMetrics.height() + 2, textWidth, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(AdminUserListModel::EmailRole).toString(), Qt::ElideRight, textWidth));

    // The two links.
    painter->setFont(option.font);
    painter->setPen(selected ? primary : palette.color(QPalette::Link));
    painter->drawText(edit, Qt::AlignCenter, editText);
    // The user's own row gets the disabled colour, and keeps it when selected; an available link
    // switches to the highlighted text colour so it stands out from the selection.
    QColor red = canDelete(index) ? systemRed(palette) : palette.color(QPalette::Disabled, QPalette::Text);
    painter->setPen(selected && canDelete(index) ? primary : red);
    painter->drawText(remove, Qt::AlignCenter, deleteText);
    painter->restore();
}

bool AdminUserRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The event position and option.rect are both in the view's viewport coordinates, so
            // they compare directly.
            const QPoint at = mouse->position().toPoint();
            if (editRect(option).contains(at)) {
                emit editRequested(index);
                return true;
            }
            if (deleteRect(option).contains(at)) {
                if (canDelete(index))
                    emit deleteRequested(index);
                // Consumed even when deletion is off, so a click on the greyed link isn't passed
                // on to the base class.
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool AdminUserRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    // Only the greyed link explains itself; elsewhere in the row the base class handles the
    // tooltip.
    if (event->type() == QEvent::ToolTip && deleteRect(option).contains(event->pos()) && !canDelete(index)) {
        QToolTip::showText(event->globalPos(), ownAccountText, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
