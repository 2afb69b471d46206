#pragma once

// Screenshot tests: a rendered window is checked to be drawn before it is saved.

#include <QImage>

// Whether every sampled pixel has the colour of the first (nothing was drawn).
inline bool isBlank(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}
