/*
 * Lays out a title, a stretch and a nested row of buttons that setActions() rebuilds from scratch.
 * Icons are not taken from the caller: refreshIcons() draws them from each action's "symbolName"
 * property, after a rebuild and again when the palette changes, because the tint is fixed when an
 * icon is made.
 */
#include "ui/PanelHeader.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

PanelHeader::PanelHeader(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("panelHeader"));
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("panelTitle"));
    QFont font = textStyleFont(TextStyle::Title2);
    font.setWeight(QFont::DemiBold);
    m_title->setFont(font);
    m_title->setAccessibleName(title);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(6);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->addWidget(m_title);
    layout->addStretch(1);
    layout->addLayout(m_buttons);
}

QString PanelHeader::title() const
{
    return m_title->text();
}

void PanelHeader::setActions(const QList<QAction *> &actions)
{
    // takeAt() hands over the layout item but not its widget, so both are deleted. The button only
    // refers to its action, which survives.
    while (QLayoutItem *item = m_buttons->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (QAction *action : actions) {
        auto *button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setAccessibleName(action->text());
        m_buttons->addWidget(button);
    }
    refreshIcons();
}

void PanelHeader::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
    QWidget::changeEvent(event);
}

void PanelHeader::refreshIcons()
{
    for (int i = 0; i < m_buttons->count(); ++i) {
        auto *button = qobject_cast<QToolButton *>(m_buttons->itemAt(i)->widget());
        QAction *action = button ? button->defaultAction() : nullptr;
        // Setting the icon on the action is enough, as its button follows the action's changes. An
        // action without the property keeps the icon it has.
        if (action && action->property("symbolName").isValid())
            action->setIcon(symbolIcon(action->property("symbolName").toString(), palette()));
    }
}
