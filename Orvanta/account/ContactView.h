#pragma once

#include "ui/ScreenContext.h"

#include <QWidget>

class AccountForm;
class ContactViewModel;
class QDialog;
class QLineEdit;
class QPlainTextEdit;

// The contact sheet: name, reply address, subject and message to the support team, opened from
// the sign-in screen (all empty) and from the main window (name and address of the signed-in user).
class ContactView : public QWidget
{
    Q_OBJECT

public:
    // `model` becomes the view's own.
    ContactView(const ScreenContext &context, ContactViewModel *model, QWidget *parent = nullptr);

    // The sheet with a new model from the session's user, when someone is signed in.
    static QDialog *open(const ScreenContext &context, QWidget *opener);

    ContactViewModel *model() const { return m_model; }
    AccountForm *form() const { return m_form; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *emailField() const { return m_email; }
    QLineEdit *subjectField() const { return m_subject; }
    QPlainTextEdit *messageField() const { return m_message; }

    void send();

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateState();
    void updateColors();

    ScreenContext m_context;
    ContactViewModel *m_model = nullptr;
    AccountForm *m_form = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_subject = nullptr;
    QPlainTextEdit *m_message = nullptr;
};
