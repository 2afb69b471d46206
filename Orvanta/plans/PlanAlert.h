#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

// An alert or prompt as a sheet over the opener's window: a bold title, an optional message, an
// optional text field and buttons in the given order. Every button closes it after running its
// action; Escape closes it like the cancel button. Return presses the first button that neither
// cancels nor destroys.
struct PlanAlert
{
    enum class Role { normal, cancel, destructive };
    struct Button
    {
        QString text;
        Role role = Role::normal;
        // Receives the text field's content (empty when there is no field).
        std::function<void(const QString &field)> action;
    };
    struct Field
    {
        QString label;
        QString text;
    };

    QString objectName;
    QString title;
    QString message;
    std::optional<Field> field;
    QList<Button> buttons;
    // After it closed, however it closed (after the button's action).
    std::function<void()> onDismissed;

    QDialog *open(QWidget *opener) const;
    // Replaces the message of an alert that is open.
    static void setMessage(QDialog *alert, const QString &message);
};
