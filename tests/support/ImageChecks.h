#pragma once

// Looks at rendered screens: how much of a colour they hold (whether anything was drawn at all
// is isBlank() of support/Screenshots.h).
//
//   const QImage image = window.grab().toImage();
//   QVERIFY(!isBlank(image));
//   QVERIFY(pixelsNear(image, themePurple()) > 500);

#include <QColor>
#include <QImage>

#include "support/ColorDistance.h"
#include "support/Screenshots.h"

// How many pixels lie within `distance` of `color`, and how many lie beyond `distance`.
inline int pixelsNear(const QImage &image, const QColor &color, int distance = 30)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += colorDistance(image.pixelColor(x, y), color) < distance ? 1 : 0;
    }
    return count;
}

inline int pixelsFarFrom(const QImage &image, const QColor &color, int distance = 200)
{
    return image.width() * image.height() - pixelsNear(image, color, distance);
}
