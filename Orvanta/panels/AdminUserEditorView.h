#pragma once

#include "panels/AdminUserEditorViewModel.h"
#include "ui/ScreenContext.h"

#include <QWidget>

#include <functional>

class ActivityIndicator;
class PasswordField;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet that creates an account or edits one: user name (fixed once the account exists),
// e-mail, role and password. A save hands the account to `onSaved` and closes the sheet.
class AdminUserEditorView : public QWidget
{
    Q_OBJECT

public:
    using SavedCallback = std::function<void(const AdminUser &)>;

    AdminUserEditorView(const ScreenContext &context, AdminUserEditorMode mode, SavedCallback onSaved,
                        QWidget *parent = nullptr);

    // Opens the editor as a 440 × 380 sheet over `opener`.
    static QDialog *open(const ScreenContext &context, AdminUserEditorMode mode, SavedCallback onSaved, QWidget *opener);

    AdminUserEditorViewModel *model() const { return m_model; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *emailField() const { return m_email; }
    QComboBox *roleField() const { return m_role; }
    PasswordField *passwordField() const { return m_password; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }

private:
    void submit();
    void refresh();
    void readForm();

    ScreenContext m_context;
    AdminUserEditorViewModel *m_model = nullptr;
    SavedCallback m_onSaved;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_email = nullptr;
    QComboBox *m_role = nullptr;
    PasswordField *m_password = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_errorRow = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_submit = nullptr;
    ActivityIndicator *m_spinner = nullptr;
};
