#pragma once

#include <QColor>
#include <QtGlobal>

// The sum of the three channel differences between two colours.
inline int colorDistance(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}
