#pragma once

#include <QImage>
#include <QWidget>

class QTimer;

// The round profile photo of the profile sheet: the downloaded image filling a circle, or the
// person symbol while there is none (no photo, still loading, failed to load). While the photo is
// being changed a dark veil with a turning arc covers it.
class AvatarView : public QWidget
{
    Q_OBJECT

public:
    explicit AvatarView(int side, QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    QImage m_image;
    bool m_busy = false;
    int m_angle = 0;
    QTimer *m_spin = nullptr;
};
