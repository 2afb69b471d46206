#pragma once

#include <QByteArray>

// The formats pictures from outside are read in, told by the app from their first bytes: a reader
// of Qt's left to guess would take any format it knows (SVG and its linked files, TIFF, ...).
enum class PictureFormat { png, jpeg, gif, webp, other };

PictureFormat sniffedFormat(const QByteArray &bytes);
