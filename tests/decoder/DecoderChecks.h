#pragma once

// What the decoder library's tests share: its sizes and regions readable in a failed comparison and
// usable in a table of cases.

#include "decoder/Geometry.h"

#include <QMetaType>
#include <QTest>

namespace decoder {

inline char *toString(const Size &size)
{
    return QTest::toString(QStringLiteral("%1 x %2").arg(size.width).arg(size.height));
}

inline char *toString(const Rect &rect)
{
    return QTest::toString(
        QStringLiteral("%1 x %2 at (%3, %4)").arg(rect.width).arg(rect.height).arg(rect.x).arg(rect.y));
}

} // namespace decoder

Q_DECLARE_METATYPE(decoder::Rect)
Q_DECLARE_METATYPE(decoder::Size)
