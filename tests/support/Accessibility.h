#pragma once
// Drives a control the way assistive technology does: through its accessible actions, which for
// a checkable button is a toggle rather than a click, and its accessible text, which the widget
// then changes as a program would (only its "changed" signals fire, never the typing ones such as
// QLineEdit::textEdited).

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QString>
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

// A field's whole text set as a screen reader sets it: the bridge turns SetTextContents into
// replaceText over the field's current length.
inline bool setTextAsAssistiveTechnology(QWidget *field, const QString &text)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    if (!accessible || !accessible->editableTextInterface() || !accessible->textInterface())
        return false;
    accessible->editableTextInterface()->replaceText(0, accessible->textInterface()->characterCount(), text);
    return true;
}
