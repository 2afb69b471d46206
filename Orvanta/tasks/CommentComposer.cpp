/*
 * Keeps the field's height, the submit button and the spinner in step with the text and two
 * separate flags, one set by the opener through setBusy() and one by submit() itself. Each text
 * change goes through fitHeight() and refresh(), and each change of a flag through refresh(). A
 * click on the submit button sets the sending flag before the trimmed text is emitted, and only
 * finishSending() lifts it. The field's text is never emptied by submitting.
 */
#include "tasks/CommentComposer.h"

#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

CommentComposer::CommentComposer(const QString &placeholder, const QString &submitLabel, bool showsCancel,
                                 QWidget *parent)
    : QWidget(parent)
    , m_submitLabel(submitLabel)
{
    m_field = new QPlainTextEdit(this);
    m_field->setTabChangesFocus(true);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setPlaceholder(placeholder);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        refresh();
    });

    m_submit = new QPushButton(submitLabel, this);
    m_submit->setAccessibleName(submitLabel);
    m_submit->setAutoDefault(false);
    m_submit->setObjectName(QStringLiteral("submit"));
    connect(m_submit, &QPushButton::clicked, this, &CommentComposer::submit);
    m_spinner = new QProgressBar(m_submit);
    // An empty range makes the bar run without showing a share done.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(40, 6);
    m_spinner->setAccessibleName(QStringLiteral("Enviando"));
    m_spinner->hide();
    auto *spinnerLayout = new QHBoxLayout(m_submit);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);

    applyColours();

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // Without this, m_cancel stays null, and cancelButton() returns null.
    if (showsCancel) {
        m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
        m_cancel->setAccessibleName(QStringLiteral("Cancelar"));
        m_cancel->setFlat(true);
        m_cancel->setAutoDefault(false);
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            clear();
            emit cancelled();
        });
        row->addWidget(m_cancel);
    }
    row->addStretch(1);
    row->addWidget(m_submit);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_field);
    layout->addLayout(row);
    // Neither has run yet, as no text has changed: this gives the empty field its one-line height
    // and disables the submit button.
    fitHeight();
    refresh();
}

void CommentComposer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The style sheet holds colours written out as text, so it has to be built again from the new
    // palette.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void CommentComposer::applyColours()
{
    // Prominent while it can be pressed, like the sign-in button: the accent as a style sheet,
    // since Fusion would wash a palette colour out. A style sheet also takes over the disabled
    // look, so that one is given from the palette.
    const QColor accent = accentFill();
    const QPalette colours = palette();
    m_submit->setStyleSheet(
        QStringLiteral("QPushButton#submit { border-radius: 5px; padding: 4px 12px; }"
                       "QPushButton#submit:enabled { background-color: %1; color: white; border: 1px solid %2; }"
                       "QPushButton#submit:enabled:pressed { background-color: %2; }"
                       "QPushButton#submit:disabled { background-color: %3; color: %4; border: 1px solid %5; }")
            .arg(accent.name(), accent.darker(120).name(), colours.color(QPalette::Button).name(),
                 colours.color(QPalette::Disabled, QPalette::ButtonText).name(), cardBorder(colours).name(QColor::HexArgb)));
}

QString CommentComposer::trimmedText(const QString &text)
{
    return text.trimmed();
}

QString CommentComposer::text() const
{
    return m_field->toPlainText();
}

void CommentComposer::setText(const QString &text)
{
    // Setting the same text again would still reset the cursor and the undo history.
    if (m_field->toPlainText() != text)
        m_field->setPlainText(text);
}

void CommentComposer::setPlaceholder(const QString &placeholder)
{
    m_field->setPlaceholderText(placeholder);
    m_field->setAccessibleName(placeholder);
}

QString CommentComposer::placeholder() const
{
    return m_field->placeholderText();
}

void CommentComposer::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    refresh();
}

void CommentComposer::finishSending()
{
    if (!m_sending)
        return;
    m_sending = false;
    refresh();
}

void CommentComposer::submit()
{
    const QString trimmed = trimmedText(text());
    if (trimmed.isEmpty() || m_busy || m_sending)
        return;
    // Set before the signal, so that a slot that calls finishSending() straight away finds the
    // flag to lift; set afterwards, it would stay on.
    m_sending = true;
    refresh();
    emit submitted(trimmed);
}

void CommentComposer::refresh()
{
    // Either flag is enough: finishSending() leaves the spinner running while setBusy(true) still
    // holds, and the other way round.
    const bool busy = m_busy || m_sending;
    m_submit->setEnabled(!busy && !trimmedText(text()).isEmpty());
    m_submit->setText(busy ? QString() : m_submitLabel);
    // With its label gone the button would shrink; 72 leaves room for the 40 wide spinner.
    m_submit->setMinimumWidth(busy ? 72 : 0);
    m_spinner->setVisible(busy);
}

void CommentComposer::fitHeight()
{
    // Visual lines (wrapped ones count), between one and maximumLines.
    int lines = 0;
    // A block not laid out yet reports 0 lines and counts as one. Three paragraphs of 1, 4 and 1
    // visual lines add up to 6, which the clamp below cuts to 5, and the field scrolls.
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, maximumLines);
    const int frame = 2 * m_field->frameWidth();
    const int margins = int(2 * m_field->document()->documentMargin());
    // The line heights alone would be too short: the frame and the document margin take room both
    // above and below the text.
    m_field->setFixedHeight(lines * m_field->fontMetrics().lineSpacing() + frame + margins
                            + m_field->contentsMargins().top() + m_field->contentsMargins().bottom());
}
