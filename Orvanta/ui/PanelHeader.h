#pragma once

#include <QList>
#include <QWidget>

class QAction;
class QHBoxLayout;
class QLabel;

// The bar over a panel: its title at the leading edge and its toolbar buttons at the trailing
// edge, one per action (icon and text; disabled with the action).
class PanelHeader : public QWidget
{
    Q_OBJECT

public:
    explicit PanelHeader(const QString &title, QWidget *parent = nullptr);

    QString title() const;
    // Replaces the buttons (the actions stay owned by their screens).
    void setActions(const QList<QAction *> &actions);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshIcons();

    QLabel *m_title = nullptr;
    QHBoxLayout *m_buttons = nullptr;
};
