// Picture bytes from a server or a user. Every picture goes through the decode at a thumbnail's,
// a screen's and a plan's size (no shown size): whatever it is, the result stays within the pixel
// limit, and the decoder's "held whole" answer for a JPEG is libjpeg's own (progressive or coded in
// several scans). Run with -malloc_limit_mb a little over remoteImageMaxDecodeBytes.

#include "ui/JpegDecoder.h"
#include "ui/RemoteImageLoader.h"

#include <QByteArray>
#include <QGuiApplication>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

struct Failure
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's own answer, read over the whole input with its memory source; none when it finds no header.
int libjpegHoldsWhole(const unsigned char *data, size_t size)
{
    jpeg_decompress_struct info;
    Failure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<Failure *>(common->err)->jump, 1); };
    failure.manager.emit_message = [](j_common_ptr, int) {};
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    int answer = -1;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
        answer = info.progressive_mode || jpeg_has_multiple_scans(&info) ? 1 : 0;
    jpeg_destroy_decompress(&info);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (const QSize shown : {QSize(96, 96), QSize(1920, 1080), QSize()}) {
        const std::optional<RemoteImage> image = decodeImage(bytes, shown);
        if (image && qint64(image->image.width()) * image->image.height() > remoteImageMaxPixels)
            std::abort();
    }
    const JpegDecoder decoder(bytes);
    const int holdsWhole = libjpegHoldsWhole(data, size);
    if (decoder.isValid() && holdsWhole >= 0 && decoder.heldWhole() != (holdsWhole == 1))
        std::abort();
    return 0;
}
