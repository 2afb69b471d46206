/*
 * Shows a symbol beside a wrapping, selectable text, both in one tint. Left to itself the text
 * fills the row; once centred horizontally, its width is fixed by fitText(), which has to run
 * again whenever the text or the widget's width changes. Colours are worked out anew from the
 * palette on each palette change.
 */
#include "ui/SymbolLabel.h"

#include "ui/Icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

SymbolLabel::SymbolLabel(const QString &symbolName, Tint tint, TextStyle style, QWidget *parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
    , m_tint(tint)
    , m_icon(new QLabel(this))
    , m_text(new QLabel(this))
{
    const QFont font = textStyleFont(style);
    m_text->setFont(font);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The symbol is a square as high as one line of text, so it lines up with the first line when
    // the text wraps.
    m_icon->setFixedSize(QFontMetrics(font).height(), QFontMetrics(font).height());
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    updateColors();
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

void SymbolLabel::setText(const QString &text)
{
    m_text->setText(text);
    setAccessibleName(text);
    if (m_centred)
        fitText();
}

void SymbolLabel::setAlignment(Qt::Alignment alignment)
{
    m_text->setAlignment(alignment);
    m_centred = alignment & Qt::AlignHCenter;
    if (!m_centred)
        return;
    // The symbol stays next to a centred text: the row is centred instead of filled, the text as
    // wide as it needs up to the room there is (see resizeEvent).
    auto *row = static_cast<QHBoxLayout *>(layout());
    row->setStretchFactor(m_text, 0);
    // Equal stretches on both sides take up the spare width and keep symbol and text together in
    // the middle.
    row->insertStretch(0, 1);
    row->addStretch(1);
    fitText();
}

void SymbolLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_centred)
        fitText();
}

void SymbolLabel::fitText()
{
    const int room = width() - m_icon->width() - layout()->spacing();
    // With a width of 200, a symbol of 16 and a spacing of 6, room is 178. A text of 100 gets 102,
    // while one of 300 gets 178 and wraps; the lower limit of 1 covers a row too narrow for any
    // text.
    const int needed = m_text->fontMetrics().horizontalAdvance(m_text->text()) + 2;
    const int textWidth = std::max(1, std::min(needed, room));
    // Setting an unchanged width is skipped, so that a resize does not set off needless layout
    // work.
    if (m_text->width() != textWidth || m_text->minimumWidth() != textWidth)
        m_text->setFixedWidth(textWidth);
}

void SymbolLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    QWidget::changeEvent(event);
}

void SymbolLabel::updateColors()
{
    const QPalette base = palette();
    const QColor color = m_tint == Tint::red ? systemRed(base)
        : m_tint == Tint::green              ? systemGreen(base)
                                             : base.color(QPalette::WindowText);
    const int side = m_icon->width();
    m_icon->setPixmap(symbolIcon(m_symbolName, color).pixmap(side, side));
    QPalette textColors = m_text->palette();
    textColors.setColor(QPalette::WindowText, color);
    // The colour goes to the inner label only; this widget's own palette stays as the base for the
    // next update.
    m_text->setPalette(textColors);
}
