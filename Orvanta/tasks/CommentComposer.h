#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// A multi-line field (1 to 5 lines tall, longer text scrolls) with a submit button and, for a
// reply, a "Cancelar" button. Submitting hands over the trimmed text and keeps it in the field:
// the opener clears the field once the post succeeded, so a failed post loses nothing. From the
// click until the opener calls finishSending() the composer is sending: its button shows the
// spinner and does not submit again, whatever else is busy.
class CommentComposer : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maximumLines = 5;

    CommentComposer(const QString &placeholder, const QString &submitLabel, bool showsCancel,
                    QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    void clear() { setText(QString()); }
    void setPlaceholder(const QString &placeholder);
    QString placeholder() const;

    // Busy: the submit button shows a spinner and does not submit.
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    bool isSending() const { return m_sending; }
    void finishSending();

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The trimmed text, or an empty text when blank.
    static QString trimmedText(const QString &text);

signals:
    void submitted(const QString &trimmedText);
    // After the field was emptied.
    void cancelled();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColours();
    void submit();
    void refresh();
    void fitHeight();

    QPlainTextEdit *m_field = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_cancel = nullptr;
    QProgressBar *m_spinner = nullptr;
    QString m_submitLabel;
    bool m_busy = false;
    bool m_sending = false;
};
