#pragma once

#include <QByteArray>
#include <QSize>

// How a PNG is laid out. Qt scales 8-bit RGB rows while it reads them; a grey or an interlaced
// (seven passes) picture it reads whole.
enum class PngLayout { rgb, grey, interlaced };

// A PNG of `size` pixels, black above and grey below, that weighs little however large it declares
// itself: its rows are compressed while they are made, so neither the test nor the file holds the
// picture.
QByteArray hugePng(QSize size, PngLayout layout = PngLayout::rgb);

// The process's peak memory (resident) since the last resetPeakMemory(), in megabytes; Linux only
// (-1 elsewhere). resetPeakMemory() starts the count again from what is resident now.
void resetPeakMemory();
double peakMemoryMB();
