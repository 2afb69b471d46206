/*
 * Builds a small alert from a plain description (title, message, optional text field, buttons) and
 * opens it as a sheet without blocking. The answer comes later through the buttons' actions, which
 * receive the field's text, and then through onDismissed. Whatever those callbacks need is copied,
 * because the description may be gone before the user answers.
 */
#include "plans/PlanAlert.h"

#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

QDialog *PlanAlert::open(QWidget *opener) const
{
    auto *content = new QWidget;
    content->setMinimumWidth(340);
    content->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto *heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("alertTitle"));
    QFont font = textStyleFont(TextStyle::Headline);
    font.setBold(true);
    heading->setFont(font);
    heading->setWordWrap(true);
    // Labels otherwise guess the format, and text that looks like markup would be rendered instead
    // of shown as written.
    heading->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    auto *text = new QLabel(message, content);
    text->setObjectName(QStringLiteral("alertMessage"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    // An empty message hides the label but keeps it in the sheet, so setMessage can find it and
    // show it later.
    text->setVisible(!message.isEmpty());
    layout->addWidget(text);
    QLineEdit *edit = nullptr;
    if (field) {
        edit = new QLineEdit(field->text, content);
        edit->setObjectName(QStringLiteral("alertField"));
        edit->setPlaceholderText(field->label);
        edit->setAccessibleName(field->label);
        // The suggested text is selected, so typing replaces it.
        edit->selectAll();
        layout->addWidget(edit);
    }

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    QList<QPushButton *> made;
    QPushButton *defaultButton = nullptr;
    for (const Button &button : buttons) {
        auto *push = new QPushButton(button.text, content);
        push->setAccessibleName(button.text);
        push->setAutoDefault(false);
        if (button.role == Role::destructive)
            push->setStyleSheet(QStringLiteral("color: %1;").arg(destructiveButtonTextColor(content->palette()).name()));
        // The first normal button answers Return. Cancel and destructive buttons are not chosen,
        // so an alert made of just those two has no default and Return does not confirm a
        // deletion.
        if (!defaultButton && button.role == Role::normal)
            defaultButton = push;
        row->addWidget(push);
        made.append(push);
    }
    layout->addLayout(row);
    if (defaultButton)
        defaultButton->setDefault(true);

    // The field may already be destroyed when a callback runs; the text passed is then empty. It
    // is also empty for alerts without a field.
    const QPointer<QLineEdit> fieldGuard(edit);
    // Closed without a button (Escape, the window's close): the cancel button's action runs as if pressed.
    auto answered = std::make_shared<bool>(false);
    // Taken from the first cancel button that has an action; it stays empty when none has.
    std::function<void(const QString &)> cancelAction;
    for (const Button &button : buttons) {
        if (button.role == Role::cancel && !cancelAction)
            cancelAction = button.action;
    }
    // The click handler sets answered before it closes the dialog, so a pressed cancel button does
    // not run its action a second time here. onDismissed runs after either kind of closing.
    const auto dismissed = [answered, cancelAction, fieldGuard, onDismissed = onDismissed] {
        if (!*answered && cancelAction)
            cancelAction(fieldGuard ? fieldGuard->text() : QString());
        if (onDismissed)
            onDismissed();
    };
    QDialog *dialog = openSheet(opener, content, {objectName, title, {}, true, dismissed});
    // The widgets in made follow the order of buttons, so one index serves both.
    for (qsizetype i = 0; i < made.size(); ++i) {
        const Button button = buttons.at(i);
        QObject::connect(made.at(i), &QPushButton::clicked, dialog, [dialog, button, fieldGuard, answered] {
            *answered = true;
            // Read before the dialog closes, while the field still holds what was typed.
            const QString text = fieldGuard ? fieldGuard->text() : QString();
            if (button.action)
                button.action(text);
            if (button.role == Role::cancel)
                dialog->reject();
            else
                dialog->accept();
        });
    }
    if (edit)
        edit->setFocus();
    return dialog;
}

// Changes the text of an alert already open, found by the object name that open() gives the label.
// A null alert is ignored.
void PlanAlert::setMessage(QDialog *alert, const QString &message)
{
    if (auto *text = alert ? alert->findChild<QLabel *>(QStringLiteral("alertMessage")) : nullptr) {
        text->setText(message);
        text->setVisible(!message.isEmpty());
    }
}
