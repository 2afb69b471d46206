#pragma once

#include <QTimer>
#include <QWidget>

// A spinning activity indicator, large (32) or small (16); it turns only while shown.
class ActivityIndicator : public QWidget
{
    Q_OBJECT

public:
    enum class Size { small, large };

    explicit ActivityIndicator(Size size = Size::large, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_side = 32;
    int m_step = 0;
    QTimer m_timer;
};
