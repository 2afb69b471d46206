#pragma once

#include <QWidget>

// The card look: the content padded by 16 on every edge, on a rounded rectangle (radius 14) filled
// with cardBackground() and outlined with cardBorder(), 1 wide. Colours are read from the palette
// at every paint, so a switch between light and dark repaints the card in place.
// Panels that want other padding or another radius paint cardBackground()/cardBorder() themselves.
class CardStyle : public QWidget
{
    Q_OBJECT

public:
    static constexpr int padding = 16;
    static constexpr qreal cornerRadius = 14;

    // Takes ownership of the content (it may be null and set later).
    explicit CardStyle(QWidget *content = nullptr, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    void setContent(QWidget *content);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content = nullptr;
};
