#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The centred notice of an empty or failed screen: a large symbol, a title, a description and,
// optionally, one action button.
class ContentUnavailableView : public QWidget
{
    Q_OBJECT

public:
    ContentUnavailableView(const QString &title, const QString &symbolName, QWidget *parent = nullptr);

    QString title() const;
    QString description() const;
    void setDescription(const QString &text);
    // Adds the action button; returns it so the screen can connect it.
    QPushButton *addAction(const QString &text);
    QPushButton *actionButton() const { return m_action; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshIcon();

    QString m_symbolName;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_action = nullptr;
};
