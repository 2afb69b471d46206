/*
 * Compares the leading bytes with fixed signatures, so empty input ends as other.
 */
#include "imaging/PictureFormat.h"

PictureFormat sniffedFormat(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return PictureFormat::png;
    if (bytes.startsWith(QByteArrayView("\xff\xd8", 2)))
        return PictureFormat::jpeg;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return PictureFormat::gif;
    // Bytes 4 to 7 hold the RIFF size, which varies by file, so they are not compared.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return PictureFormat::webp;
    return PictureFormat::other;
}
