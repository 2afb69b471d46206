#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>

// A long document goes into its view a slice at a time. The next slice takes as many characters
// as this one's pace fits in `targetMs` (laying out included), within [least, most].
inline qsizetype nextSliceCharacters(qsizetype done, const QElapsedTimer &took, int targetMs, qsizetype least,
                                     qsizetype most)
{
    const qint64 nanoseconds = std::max<qint64>(1, took.nsecsElapsed());
    return std::clamp<qsizetype>(done * targetMs * 1'000'000 / nanoseconds, least, most);
}
