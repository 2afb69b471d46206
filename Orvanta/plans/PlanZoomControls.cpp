/*
 * Lays out three tool buttons on a hand-painted card and passes their clicks on as the widget's
 * own signals; no zoom level is kept here, so whoever receives the signals does the zooming. The
 * two magnifier icons are made from the palette, once at the end of construction and again
 * whenever the palette changes.
 */
#include "plans/PlanZoomControls.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

QToolButton *makeButton(const QString &text, const QString &accessibleName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setAutoRaise(false);
    // Tab reaches the button but a click does not focus it, so clicking leaves the keyboard focus
    // where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

PlanZoomControls::PlanZoomControls(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("zoomControls"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    m_zoomOut = makeButton({}, QStringLiteral("Alejar"), this);
    m_fit = makeButton(QStringLiteral("Ajustar"), QStringLiteral("Ajustar"), this);
    m_zoomIn = makeButton({}, QStringLiteral("Acercar"), this);
    // This button already shows its name as text, so the tooltip set by makeButton would only
    // repeat it.
    m_fit->setToolTip({});
    layout->addWidget(m_zoomOut);
    layout->addWidget(m_fit);
    layout->addWidget(m_zoomIn);
    connect(m_zoomOut, &QToolButton::clicked, this, &PlanZoomControls::zoomOut);
    connect(m_fit, &QToolButton::clicked, this, &PlanZoomControls::fit);
    connect(m_zoomIn, &QToolButton::clicked, this, &PlanZoomControls::zoomIn);
    // Has to come after the buttons are created, because updateIcons dereferences both of them.
    updateIcons();
}

void PlanZoomControls::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-pixel inset keeps the 1-wide outline inside the widget: centred on 0.5, it covers 0
    // to 1 instead of being half cut off at the edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The card floats over the plan: an opaque base under the translucent card colour.
    painter.fillPath(card, palette().color(QPalette::Window));
    painter.fillPath(card, cardBackground(palette()));
    painter.setPen(QPen(cardBorder(palette()), 1));
    painter.drawPath(card);
}

void PlanZoomControls::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateIcons();
    QWidget::changeEvent(event);
}

void PlanZoomControls::updateIcons()
{
    m_zoomOut->setIcon(symbolIcon(QStringLiteral("minus.magnifyingglass"), palette()));
    m_zoomIn->setIcon(symbolIcon(QStringLiteral("plus.magnifyingglass"), palette()));
}
