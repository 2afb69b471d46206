/*
 * Wraps a line edit and an eye button, and counts password length in graphemes for the
 * minimum-length check. The edit holds the text and its signals are passed on, while m_revealed is
 * the field's own state: toggleRevealed() flips it, then brings the echo mode and the eye into
 * line before telling listeners.
 */
#include "ui/PasswordField.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QToolButton>

const QString &passwordLengthHint()
{
    // Built once on first use, so the returned reference stays valid for later callers.
    static const QString hint = QStringLiteral("La contraseña debe tener al menos ") + QString::number(minimumPasswordLength)
        + QStringLiteral(" caracteres.");
    return hint;
}

int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and returns -1 past the end. An "e" with a combining accent followed
    // by "a" gives boundaries 2 and 3, so the count is 2; empty text gives 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool passwordMeetsMinimumLength(const QString &password)
{
    return characterCount(password) >= minimumPasswordLength;
}

PasswordField::PasswordField(const QString &title, std::optional<TextContentType> textContentType, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_textContentType(textContentType)
    , m_edit(new QLineEdit(this))
    , m_eye(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_edit, 1, Qt::AlignVCenter);
    layout->addWidget(m_eye, 0, Qt::AlignVCenter);

    m_edit->setPlaceholderText(title);
    m_edit->setAccessibleName(title);
    m_edit->setEchoMode(QLineEdit::Password);
    if (m_textContentType)
        m_edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    setFocusProxy(m_edit);

    // A borderless button that never takes the focus: pressing it hands the focus to the entry.
    m_eye->setAutoRaise(true);
    m_eye->setFocusPolicy(Qt::NoFocus);
    m_eye->setCursor(Qt::ArrowCursor);
    updateEye();

    connect(m_edit, &QLineEdit::textChanged, this, &PasswordField::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &PasswordField::returnPressed);
    connect(m_eye, &QToolButton::clicked, this, &PasswordField::toggleRevealed);
}

QString PasswordField::text() const
{
    return m_edit->text();
}

void PasswordField::setText(const QString &text)
{
    // Setting the same text again would still move the cursor to the end and clear the undo
    // history, so an equal value is left alone.
    if (text != m_edit->text())
        m_edit->setText(text);
}

void PasswordField::toggleRevealed()
{
    m_edit->setFocus(Qt::OtherFocusReason);
    m_revealed = !m_revealed;
    // The same entry switches its echo mode, so the typed text and the cursor stay as they are.
    m_edit->setEchoMode(m_revealed ? QLineEdit::Normal : QLineEdit::Password);
    updateEye();
    emit revealedChanged(m_revealed);
}

void PasswordField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateEye();
}

void PasswordField::updateEye()
{
    // Icon and text describe what the next press does, not the current state: a revealed password
    // shows "eye.slash" and "Ocultar contraseña". The tint comes from the current palette, hence
    // the call from changeEvent().
    const QString help = m_revealed ? QStringLiteral("Ocultar contraseña") : QStringLiteral("Mostrar contraseña");
    m_eye->setIcon(symbolIcon(m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                              secondaryTextColor(palette())));
    m_eye->setToolTip(help);
    m_eye->setAccessibleName(help);
}
