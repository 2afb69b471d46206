#pragma once

#include <QWidget>

class QToolButton;

// The zoom buttons that float over the plan's bottom-right corner: zoom out, "Ajustar", zoom in,
// on a small card.
class PlanZoomControls : public QWidget
{
    Q_OBJECT

public:
    explicit PlanZoomControls(QWidget *parent = nullptr);

    QToolButton *zoomOutButton() const { return m_zoomOut; }
    QToolButton *fitButton() const { return m_fit; }
    QToolButton *zoomInButton() const { return m_zoomIn; }

signals:
    void zoomOut();
    void fit();
    void zoomIn();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateIcons();

    QToolButton *m_zoomOut = nullptr;
    QToolButton *m_fit = nullptr;
    QToolButton *m_zoomIn = nullptr;
};
