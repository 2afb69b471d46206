/*
 * Draws a notification row from the model's roles: icon on the left, then title, summary and date
 * stacked on the right. The size hint and the painting build on the same fonts, paddings and line
 * gaps, so a change to the vertical layout in one has to be made in the other. The height reserves
 * two summary lines, while painting moves the date up when the summary takes fewer.
 */
#include "panels/NotificationRowDelegate.h"

#include "core/AppNotification.h"
#include "panels/NotificationListModel.h"
#include "panels/PanelPages.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace {

constexpr int horizontalInset = 14;
constexpr int verticalPadding = 3 + 6;
constexpr int iconColumn = 20;
constexpr int iconSize = 16;
constexpr int spacing = 10;
constexpr int lineSpacing = 3;

// Shared by sizeHint and paint so that the measured title height is the painted one.
QFont titleFont(const QFont &base)
{
    QFont font = textStyleFont(TextStyle::Callout, base);
    font.setWeight(QFont::Medium);
    return font;
}

// Up to `maxLines` lines of `text` wrapped to `width`, the last one elided; returns the lines drawn.
int drawWrapped(QPainter *painter, const QString &text, const QFont &font, const QRect &rect, int maxLines)
{
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    int y = rect.top();
    int drawn = 0;
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        // The width has to be set before the start and length are read, since it decides how much
        // text the line takes.
        textLine.setLineWidth(rect.width());
        const bool last = line == maxLines - 1;
        // The last line takes the whole remaining text rather than its own wrapped part; otherwise
        // it would always fit and elision would never show that something was cut.
        const QString part = text.mid(textLine.textStart(), last ? -1 : textLine.textLength());
        // Simplifying turns line breaks in the remainder into spaces, so the elided text stays on
        // one line.
        const QString shown = last ? metrics.elidedText(part.simplified(), Qt::ElideRight, rect.width()) : part.trimmed();
        painter->drawText(QRect(rect.left(), y, rect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shown);
        y += metrics.height();
        ++drawn;
    }
    layout.endLayout();
    return drawn;
}

} // namespace

// An integer that matches no kind leaves the switch and gives an empty name.
QString NotificationRowDelegate::symbolName(int kind)
{
    switch (AppNotification::Kind(kind)) {
    case AppNotification::Kind::comment: return QStringLiteral("bubble.left");
    case AppNotification::Kind::reply: return QStringLiteral("arrowshape.turn.up.left");
    case AppNotification::Kind::log: return QStringLiteral("clock.arrow.circlepath");
    }
    return {};
}

QColor NotificationRowDelegate::symbolColor(int kind)
{
    return AppNotification::Kind(kind) == AppNotification::Kind::log ? themeOrange() : themePurple();
}

// The index is ignored: the height depends on the font alone, which is what lets the list treat
// its rows as uniform.
QSize NotificationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QFont base = option.font;
    const int height = QFontMetrics(titleFont(base)).height() + lineSpacing
        + 2 * QFontMetrics(textStyleFont(TextStyle::Caption, base)).height() + lineSpacing
        + QFontMetrics(textStyleFont(TextStyle::Caption2, base)).height() + 2 * verticalPadding;
    return {200, height};
}

void NotificationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The background is drawn from an initialised copy; the rest of the method reads the option as
    // it was passed in.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    drawRowBackground(painter, background);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the highlight's text colour replaces the secondary colour, and the icon's
    // tint as well, so they contrast with the highlight.
    const QColor secondary = selected ? primary : secondaryTextColor(palette);

    // The view's painter is reused for other rows, so font and pen changes are undone at the end.
    painter->save();
    const QRect content = option.rect.adjusted(horizontalInset, verticalPadding, -horizontalInset, -verticalPadding);
    const int kind = index.data(NotificationListModel::KindRole).toInt();
    const QFont title = titleFont(option.font);
    const int titleHeight = QFontMetrics(title).height();
    // Centres the icon in its column and on the title line: 2 pixels in from the left, and with a
    // title height of 20 also 2 down.
    const QRect iconRect(content.left() + (iconColumn - iconSize) / 2, content.top() + (titleHeight - iconSize) / 2, iconSize, iconSize);
    symbolIcon(symbolName(kind), selected ? primary : symbolColor(kind)).paint(painter, iconRect);

    // For a row starting at x = 0 the text begins at 14 + 20 + 10 = 44.
    const int textLeft = content.left() + iconColumn + spacing;
    const int textWidth = content.right() - textLeft;
    int y = content.top();
    painter->setFont(title);
    painter->setPen(primary);
    painter->drawText(QRect(textLeft, y, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      QFontMetrics(title).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    y += titleHeight + lineSpacing;

    const QFont caption = textStyleFont(TextStyle::Caption, option.font);
    const int captionHeight = QFontMetrics(caption).height();
    painter->setFont(caption);
    painter->setPen(secondary);
    const int lines = drawWrapped(painter, index.data(NotificationListModel::SummaryRole).toString(), caption,
                                  QRect(textLeft, y, textWidth, 2 * captionHeight), 2);
    // The date follows the summary; rows keep one height for the longest summary.
    y += std::max(lines, 1) * captionHeight + lineSpacing;

    const QFont caption2 = textStyleFont(TextStyle::Caption2, option.font);
    painter->setFont(caption2);
    painter->drawText(QRect(textLeft, y, textWidth, QFontMetrics(caption2).height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      index.data(NotificationListModel::DateRole).toString());
    painter->restore();
}
