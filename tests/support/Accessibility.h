#pragma once
// Drives a control the way assistive technology does: through its accessible actions, which for
// a checkable button is a toggle rather than a click.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QWidget>

inline bool doAccessibleAction(QWidget *control, const QString &action)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    QAccessibleActionInterface *actions = accessible ? accessible->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}
