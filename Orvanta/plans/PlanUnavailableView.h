#pragma once

#include <QWidget>

class QLabel;

// What the plan screens show in place of their content: a symbol, a title and an optional
// description, centred in the space they are given.
class PlanUnavailableView : public QWidget
{
    Q_OBJECT

public:
    PlanUnavailableView(const QString &symbolName, const QString &title, const QString &description = {},
                        QWidget *parent = nullptr);

    QString title() const;
    QString description() const;
    void setDescription(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateLook();

    QString m_symbolName;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};
