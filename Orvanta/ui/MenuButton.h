#pragma once

#include <QMenu>
#include <QToolButton>

// Gives `button` a menu that opens on a click. Not QToolButton::InstantPopup: Qt offers assistive
// technology no action that opens an instant popup, so a screen reader could never reach the menu.
inline void setClickMenu(QToolButton *button, QMenu *menu)
{
    button->setMenu(menu);
    button->setPopupMode(QToolButton::DelayedPopup);
    QObject::connect(button, &QToolButton::clicked, button, &QToolButton::showMenu);
}
