#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class ProgressButton;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
struct SheetOptions;

// The layout the small account sheets share (password recovery, password reset, contact): a
// centred column of fixed width whose height follows its content, 28 from every edge, 16 between
// items. A bold title; then either the form (the screen's fields, the error text in red, and a row
// of "Cancelar" and the main button) or, once the form has done its job, the confirmation with a
// "Cerrar" button. Return presses the main button (or "Cerrar"); Escape closes the sheet.
class AccountForm : public QWidget
{
    Q_OBJECT

public:
    AccountForm(const QString &title, const QString &mainButtonText, int width, QWidget *parent = nullptr);

    // Where the screen puts its fields and its confirmation.
    QVBoxLayout *fields() const { return m_fields; }
    QVBoxLayout *confirmation() const { return m_confirmation; }

    QLabel *titleLabel() const { return m_title; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *cancelButton() const { return m_cancel; }
    ProgressButton *mainButton() const { return m_main; }
    QPushButton *closeButton() const { return m_close; }
    bool isShowingConfirmation() const;

    void setError(const std::optional<QString> &error);
    // Replaces the form with the confirmation, for good.
    void showConfirmation();

    // A line of text in the callout font, secondary colour, centred: the forms' explanations.
    static QLabel *explanation(const QString &text, QWidget *parent);
    // Return in `edit` runs `action` instead of pressing the sheet's main button, whether or not
    // that button is enabled.
    static void onReturn(QLineEdit *edit, std::function<void()> action);
    // Opens the screen holding a form as a sheet over `opener`, as wide as the form and as high
    // as its content.
    static QDialog *openSheet(QWidget *opener, QWidget *screen, const SheetOptions &options);

signals:
    void mainButtonClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void closeSheet();
    void updateColors();

    QLabel *m_title = nullptr;
    QWidget *m_form = nullptr;
    QVBoxLayout *m_fields = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    ProgressButton *m_main = nullptr;
    QWidget *m_confirmationPage = nullptr;
    QVBoxLayout *m_confirmation = nullptr;
    QPushButton *m_close = nullptr;
};
