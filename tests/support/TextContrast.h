#pragma once

// Reads a rendered screen as a person would: every text a widget, delegate, chart or style sheet
// draws, with the colour it was drawn in, against what the rendering shows behind it.
//
//   const QImage image = window.grab().toImage();
//   const QStringList faults = unreadableTexts(window, image);
//   QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
//
// The widget is painted a second time through a paint engine that only records texts (string,
// place, pen colour and the painter's opacity), so icons and pictures are never taken for text.
// The background of a text is the colour that most pixels of its box have in the rendering, so a
// tinted row, a capsule or a card counts as what lies behind it. The text's colour is its strongest
// glyph pixel there (what anti-aliasing leaves of a thin stroke, a translucent pen laid over the
// background): among the pixels between the background and the pen, the one nearest the pen.

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

struct DrawnText
{
    QString text;
    QRect box;    // in the widget's coordinates, cut to what the painter could reach
    QColor color; // as the pen had it, with the painter's opacity in its alpha
    bool disabledWidget = false; // drawn by a widget that is disabled (a control out of use)
};

// Every text `widget` and its children paint.
QList<DrawnText> drawnTexts(QWidget &widget);

struct MeasuredText
{
    DrawnText drawn;
    QColor background; // the dominant colour of the text's box in the rendering
    QColor shown;      // the strongest glyph pixel (the pen over the background where none shows)
    qreal ratio = 0;   // WCAG contrast of shown against background
};

// The texts of `widget` measured against `rendered` (the widget's own grab, same size).
QList<MeasuredText> measuredTexts(QWidget &widget, const QImage &rendered);

// One line per text below the contrast text needs, naming the text, its place and its colours.
// Texts of disabled widgets and texts listed in `exempt` (exact strings) are passed over.
QStringList unreadableTexts(QWidget &widget, const QImage &rendered, const QStringList &exempt = {});
