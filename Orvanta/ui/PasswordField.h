#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

// "La contraseña debe tener al menos 8 caracteres.": the one text that states the minimum length.
const QString &passwordLengthHint();
inline constexpr int minimumPasswordLength = 8;
// The length of a text in user-perceived characters (grapheme clusters), not code units: an
// accented letter written as two code points, or an emoji, is one character.
int characterCount(const QString &text);
// Whether a new password has at least minimumPasswordLength characters, counted as above.
bool passwordMeetsMinimumLength(const QString &password);

// A password entry with an eye button that shows or hides the password. The entry starts masked
// every time the field is built. The field submits nothing itself: returnPressed() lets a form
// attach its own submit action.
class PasswordField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
    Q_PROPERTY(bool revealed READ isRevealed NOTIFY revealedChanged)

public:
    // The autofill hint given to the entry.
    enum class TextContentType { Password, NewPassword };

    PasswordField(const QString &title, std::optional<TextContentType> textContentType = std::nullopt,
                  QWidget *parent = nullptr);

    QString title() const { return m_title; }
    std::optional<TextContentType> textContentType() const { return m_textContentType; }

    QString text() const;
    void setText(const QString &text);

    bool isRevealed() const { return m_revealed; }

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *revealButton() const { return m_eye; }

public slots:
    // What the eye button does: give the entry the focus, then flip between masked and clear.
    void toggleRevealed();

signals:
    void textChanged(const QString &text);
    void revealedChanged(bool revealed);
    void returnPressed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateEye();

    QString m_title;
    std::optional<TextContentType> m_textContentType;
    bool m_revealed = false;
    QLineEdit *m_edit = nullptr;
    QToolButton *m_eye = nullptr;
};
