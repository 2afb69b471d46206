/*
 * Swaps a button's label for an endless progress bar while it is busy. The setters only record
 * state and call refresh(), which derives text, accessible name, indicator and enabled state from
 * it together. Colours follow a separate path, from the constructor and from palette changes.
 */
#include "ui/ProgressButton.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QProgressBar>

ProgressButton::ProgressButton(const QString &text, Role role, QWidget *parent)
    : QPushButton(parent)
    , m_label(text)
    , m_role(role)
    , m_indicator(new QProgressBar(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // An empty range makes the bar run without showing a percentage.
    m_indicator->setRange(0, 0);
    m_indicator->setTextVisible(false);
    m_indicator->setFixedSize(40, 6);
    m_indicator->setAccessibleName(QStringLiteral("Cargando"));
    layout->addWidget(m_indicator, 0, Qt::AlignCenter);
    if (m_role == Role::prominent)
        styleAccentButton(this, AccentButton::prominent);
    updateColors();
    // As wide with the indicator as with the label.
    setText(m_label);
    setMinimumWidth(sizeHint().width());
    refresh();
}

void ProgressButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

void ProgressButton::setAvailable(bool available)
{
    if (m_available == available)
        return;
    m_available = available;
    refresh();
}

void ProgressButton::refresh()
{
    setText(m_busy ? QString() : m_label);
    setAccessibleName(m_busy ? QStringLiteral("Cargando") : m_label);
    m_indicator->setVisible(m_busy);
    // Leaving the busy state does not enable a button that was made unavailable meanwhile.
    setEnabled(m_available && !m_busy);
}

void ProgressButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    QPushButton::changeEvent(event);
}

void ProgressButton::updateColors()
{
    if (m_role != Role::destructive)
        return;
    QPalette colors = palette();
    colors.setColor(QPalette::Active, QPalette::ButtonText, destructiveButtonTextColor(colors));
    colors.setColor(QPalette::Inactive, QPalette::ButtonText, destructiveButtonTextColor(colors));
    // setPalette sends another PaletteChange, which leads back here; the comparison ends that
    // round trip.
    if (colors != palette())
        setPalette(colors);
}
