/*
 * Reduces a task to a Content value without any painting, then draws that value as a card, or
 * draws a spinner for an index that carries no task. paintCard() works from the sides inwards:
 * thumbnail on the left, pill and attachment icons on the right, and the text in the width that
 * remains. sizeHint() adds up the same fonts and distances that paintCard() uses, so a change to
 * one needs the other. Fonts and tinted icons are cached in mutable members, because the const
 * painting methods need them again for row after row.
 */
#include "tasks/IssueRowView.h"

#include "core/AppSettings.h"
#include "tasks/IssueListModel.h"
#include "tasks/ThumbnailCache.h"
#include "ui/Icons.h"
#include "ui/IssueLabels.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString separator = QStringLiteral("·");
constexpr int lineSpacing = 4;
constexpr int statusSpacing = 6;
constexpr int dotSize = 6;
constexpr int trailingSpacing = 6;
constexpr int pillPaddingH = 8;
constexpr int pillPaddingV = 3;
// Kept free between the text column and the trailing column.
constexpr int minimumGap = 8;
constexpr qreal cardRadius = 12;
constexpr qreal thumbnailRadius = 8;

} // namespace

IssueRowView::Content IssueRowView::content(const Issue &issue, const AppSettings *settings)
{
    Content content;
    content.title = issue.title;
    if (!issue.description.isEmpty())
        content.description = issue.description;
    // Status and priority are present for every task, so the line has at least two parts; due date
    // and assignee follow only when the task has them.
    content.statusLine.append({QString(), label(issue.status)});
    content.statusLine.append({QStringLiteral("priority"), label(issue.priority)});
    if (issue.dueDate && !issue.dueDate->isEmpty())
        content.statusLine.append({QStringLiteral("calendar"), *issue.dueDate});
    if (issue.assignedToUsername)
        content.statusLine.append({QStringLiteral("person"), *issue.assignedToUsername});
    content.category = issue.category;
    if (issue.photoURL)
        content.attachmentSymbols.append(QStringLiteral("photo"));
    if (issue.textURL)
        content.attachmentSymbols.append(QStringLiteral("doc"));
    // A thumbnail path that is there but empty does not fall back to the photo.
    const std::optional<QString> &path = issue.thumbURL ? issue.thumbURL : issue.photoURL;
    // Without settings a path cannot be resolved; the URL stays absent and the card shows its
    // placeholder.
    if (path && settings)
        content.thumbnailURL = settings->resolveURL(*path);
    return content;
}

QString IssueRowView::statusLineText(const Content &content)
{
    // Only the texts are joined, symbols are left out: parts "A" and "B" give "A · B".
    QStringList parts;
    for (const Content::Part &part : content.statusLine)
        parts.append(part.text);
    return parts.join(QStringLiteral(" · "));
}

const IssueRowView::Fonts &IssueRowView::fonts(const QFont &body) const
{
    // An empty m_fontsBody differs from any font, so the first call fills the cache. A later call
    // with another body font overwrites the same object, which changes what earlier returned
    // references show.
    if (m_fontsBody != body) {
        m_fonts = Fonts{textStyleFont(TextStyle::Headline, body), textStyleFont(TextStyle::Callout, body),
                        textStyleFont(TextStyle::Caption, body), textStyleFont(TextStyle::Caption2, body),
                        textStyleFont(TextStyle::Caption2, body)};
        // The pill starts from the same style as caption2 and only gets heavier; caption2 keeps
        // its weight and sets the size of the attachment icons.
        m_fonts.pill.setWeight(QFont::Medium);
        m_fontsBody = body;
    }
    return m_fonts;
}

IssueRowView::IssueRowView(AppSettings *settings, ThumbnailCache *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_settings(settings)
    , m_thumbnails(thumbnails)
{
}

QSize IssueRowView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const Fonts &row = fonts(option.font);
    // The description line is counted whether or not the task has one, which keeps rows equally
    // high and lets the index be ignored. With line heights 20, 18 and 15 the text takes 20 + 4 +
    // 18 + 4 + 15 = 61, more than the thumbnail's 48; padding (24) and insets (10) bring the row
    // to 95.
    const int text = QFontMetrics(row.title).height() + lineSpacing + QFontMetrics(row.description).height()
        + lineSpacing + QFontMetrics(row.caption).height();
    const int height = std::max(thumbnailSize, text) + 2 * cardPadding + 2 * rowInsetVertical;
    return QSize(std::max(0, option.rect.width()), height);
}

void IssueRowView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant value = index.data(IssueListModel::IssueRole);
    // The view hands the same painter to other rows, so pen, font and render hint must not leak
    // out of this one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (value.isValid())
        paintCard(painter, option, value.value<Issue>());
    else
        paintSpinner(painter, option);
    painter->restore();
}

const QIcon &IssueRowView::icon(const QString &symbol, const QColor &tint) const
{
    // The alpha is part of the key, so tints that differ only in opacity get separate icons. The
    // returned reference holds only until a later insertion, which may move the entries; callers
    // paint with it at once.
    const QString key = symbol + QLatin1Char('|') + tint.name(QColor::HexArgb);
    auto found = m_icons.find(key);
    if (found == m_icons.end())
        found = m_icons.insert(key, symbolIcon(symbol, tint));
    return *found;
}

void IssueRowView::paintCard(QPainter *painter, const QStyleOptionViewItem &option, const Issue &issue) const
{
    const QPalette &palette = option.palette;
    const Fonts &fonts = this->fonts(option.font);
    const Content row = content(issue, m_settings);
    const QColor secondary = secondaryTextColor(palette);

    // The card.
    const QRectF card = QRectF(option.rect).adjusted(rowInsetHorizontal + 0.5, rowInsetVertical + 0.5,
                                                     -rowInsetHorizontal - 0.5, -rowInsetVertical - 0.5);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, cardRadius, cardRadius);
    painter->fillPath(cardPath, cardBackground(palette));
    const bool focused = option.state & QStyle::State_HasFocus;
    // The path is inset by half a pixel, so a pen of width 1 covers whole pixels instead of
    // blurring over two.
    painter->setPen(QPen(focused ? palette.color(QPalette::Highlight) : cardBorder(palette), 1));
    painter->drawPath(cardPath);

    const QRect inner = option.rect.adjusted(rowInsetHorizontal + cardPadding, rowInsetVertical + cardPadding,
                                             -rowInsetHorizontal - cardPadding, -rowInsetVertical - cardPadding);

    // The thumbnail, or its placeholder until it is there.
    const QRect thumb(inner.left(), inner.top(), thumbnailSize, thumbnailSize);
    std::optional<QPixmap> image;
    if (row.thumbnailURL && m_thumbnails)
        image = m_thumbnails->thumbnail(*row.thumbnailURL);
    QPainterPath thumbPath;
    thumbPath.addRoundedRect(QRectF(thumb), thumbnailRadius, thumbnailRadius);
    if (image) {
        // The rounded clip must end with the image, or it would cut away the pill and the text
        // drawn later.
        painter->save();
        painter->setClipPath(thumbPath);
        painter->drawPixmap(thumb, *image);
        painter->restore();
    } else {
        painter->fillPath(thumbPath, subtleFill(palette));
        const int glyph = 22;
        // QRect::center() rounds down for even sizes, which the + 1 makes up for. A thumbnail from
        // 24 to 71 has its centre at 47, so the glyph starts at 37 and leaves 13 pixels on either
        // side.
        icon(QStringLiteral("doc.text.image"), secondary)
            .paint(painter, QRect(thumb.center().x() - glyph / 2 + 1, thumb.center().y() - glyph / 2 + 1, glyph, glyph));
    }

    // The trailing column: category pill, then the attachment icons.
    const QFontMetrics pillMetrics(fonts.pill);
    // One pixel more than the advance: drawn text may round up where measuring did not.
    const QSize pill(pillMetrics.horizontalAdvance(row.category) + 1 + 2 * pillPaddingH,
                     pillMetrics.height() + 2 * pillPaddingV);
    // A long category may take at most a third of the inner width. At 300 a pill measuring 140
    // shrinks to 100 and its text is elided to 100 - 16 + 1 = 85.
    const int maxPillWidth = inner.width() / 3;
    // QRect::right() is the last pixel inside, so + 1 gives the edge itself.
    const QRectF pillRect(inner.right() + 1 - std::min(pill.width(), maxPillWidth), inner.top(),
                          std::min(pill.width(), maxPillWidth), pill.height());
    QPainterPath capsule;
    capsule.addRoundedRect(pillRect, pillRect.height() / 2, pillRect.height() / 2);
    painter->fillPath(capsule, subtleFill(palette));
    painter->setFont(fonts.pill);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(pillRect, Qt::AlignCenter,
                      pillMetrics.elidedText(row.category, Qt::ElideRight, int(pillRect.width()) - 2 * pillPaddingH + 1));
    int trailingLeft = int(pillRect.left());
    if (!row.attachmentSymbols.isEmpty()) {
        const int glyph = QFontMetrics(fonts.caption2).height();
        int x = inner.right() + 1;
        const int y = int(pillRect.bottom()) + trailingSpacing;
        // Placed from the right edge leftwards, hence the reverse walk: "photo" ends up left of
        // "doc".
        for (auto it = row.attachmentSymbols.crbegin(); it != row.attachmentSymbols.crend(); ++it) {
            x -= glyph;
            icon(*it, secondary).paint(painter, QRect(x, y, glyph, glyph));
            x -= trailingSpacing;
        }
        // The loop has stepped one spacing too far, which is added back. With an edge at 300 and
        // glyphs of 14, the icons start at 286 and 266 and x ends at 260, giving 266; a pill
        // starting at 230 still sets the limit.
        trailingLeft = std::min(trailingLeft, x + trailingSpacing);
    }

    // The text column.
    const int left = thumb.right() + 1 + cardPadding;
    // With the trailing column at 230 and the text starting at 84, 230 - 8 - 84 = 138 remain. A
    // very narrow row yields 0 rather than a negative width.
    const int width = std::max(0, trailingLeft - minimumGap - left);
    int y = inner.top();
    const QFontMetrics titleMetrics(fonts.title);
    painter->setFont(fonts.title);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(row.title, Qt::ElideRight, width));
    y += titleMetrics.height() + lineSpacing;
    if (row.description) {
        const QFontMetrics metrics(fonts.description);
        // One line: line breaks inside the text show as spaces.
        QString oneLine = *row.description;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter->setFont(fonts.description);
        painter->setPen(secondary);
        painter->drawText(QRect(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(oneLine, Qt::ElideRight, width));
        // Advanced only when a description was drawn; otherwise the status line moves up under the
        // title and the spare height stays at the bottom.
        y += metrics.height() + lineSpacing;
    }

    // The status line, clipped to the text column.
    const QFontMetrics caption(fonts.caption);
    const int lineHeight = caption.height();
    const QRect lineRect(left, y, width, lineHeight);
    // Status parts are not elided, so whatever passes the column's edge is cut by this clip, which
    // the restore after the loop lifts again.
    painter->save();
    painter->setClipRect(lineRect);
    painter->setFont(fonts.caption);
    int x = left;
    for (int i = 0; i < row.statusLine.size(); ++i) {
        const Content::Part &part = row.statusLine.at(i);
        painter->setPen(secondary);
        if (i > 0) {
            painter->drawText(QRect(x, y, caption.horizontalAdvance(separator), lineHeight), Qt::AlignCenter, separator);
            x += caption.horizontalAdvance(separator) + statusSpacing;
        }
        // This name marks a dot to draw and is not looked up as an icon. The colour comes from the
        // task itself, as Content holds only the label. The pen is off so that the dot has no
        // outline, then set again for the text.
        if (part.symbol == QLatin1String("priority")) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(color(issue.priority));
            painter->drawEllipse(QRectF(x, y + (lineHeight - dotSize) / 2.0, dotSize, dotSize));
            x += dotSize + 4;
            painter->setPen(secondary);
        } else if (!part.symbol.isEmpty()) {
            // Two pixels less than the line, leaving one free above and below.
            const int glyph = lineHeight - 2;
            icon(part.symbol, secondary).paint(painter, QRect(x, y + 1, glyph, glyph));
            x += glyph + 3;
        }
        const int textWidth = caption.horizontalAdvance(part.text);
        // The extra pixel guards against text drawn slightly wider than measured; the advance
        // below leaves it out, so spacing is unaffected.
        painter->drawText(QRect(x, y, textWidth + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, part.text);
        x += textWidth + statusSpacing;
    }
    painter->restore();
}

void IssueRowView::paintSpinner(QPainter *painter, const QStyleOptionViewItem &option) const
{
    const int size = 18;
    const QRectF box(option.rect.center().x() - size / 2.0, option.rect.center().y() - size / 2.0, size, size);
    QPen track(subtleFill(option.palette), 2.5);
    painter->setPen(track);
    painter->drawEllipse(box);
    QPen arc(secondaryTextColor(option.palette), 2.5);
    arc.setCapStyle(Qt::RoundCap);
    painter->setPen(arc);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise when positive. Each step thus
    // turns the quarter arc 30 degrees clockwise: step 1 starts at -480, and 12 steps make a full
    // turn.
    painter->drawArc(box, -m_spinnerStep * 30 * 16, 90 * 16);
}
