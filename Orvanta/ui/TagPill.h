#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A small capsule label: the text in its colour (caption font, semibold) on a capsule of the same
// colour at 18 % opacity, padded 6 left and right and 2 top and bottom. The text is shown as given.
class TagPill : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    static constexpr int horizontalPadding = 6;
    static constexpr int verticalPadding = 2;
    static constexpr qreal fillOpacity = 0.18;

    TagPill(const QString &text, const QColor &color, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updatePillFont();

    QString m_text;
    QColor m_color;
};
