// Picture bytes from a server or a user. Every picture goes through the decode at a tile's (its
// middle only), a thumbnail's, a screen's and a plan's size (no shown size): whatever it is, the result stays within the pixel
// limit, the heap the decode adds at its peak stays within the room it reserved in the shared
// budget (what the decoder says it holds, within what one decode may hold), that room is given back, and the decoder's "held whole" answer for a JPEG is libjpeg's
// own (progressive or coded in several scans).
//
// The bounds are a sixteenth of the app's (a quarter a side), so that a decode at the bound costs
// a sixteenth of the time; the paths are the same. The work bound is kept by -timeout (see
// fuzz/CMakeLists.txt for the flags).

#include "imaging/JpegDecoder.h"
#include "imaging/BoundedDecode.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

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

DecodeBounds fuzzBounds()
{
    DecodeBounds bounds;
    bounds.pixels = remoteImageMaxPixels / 16;
    bounds.heldBytes = remoteImageMaxDecodeBytes / 16;
    bounds.work = remoteImageMaxDecodeWork / 16;
    bounds.budget = bounds.heldBytes;
    return bounds;
}

// What the decode allocates beside what it holds by its own count: the zlib and libjpeg state,
// Qt's readers and the copies they make of a header.
constexpr qint64 heapSlack = 8 * 1024 * 1024;

// The heap in use, followed through the sanitizers' allocation hooks (absent without a sanitizer:
// then nothing is checked).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *) __attribute__((weak));

std::atomic<qint64> heapInUse{0};
std::atomic<qint64> heapPeak{0};
bool heapFollowed = false;

void allocated(const volatile void *, size_t size)
{
    const qint64 now = heapInUse.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size);
    qint64 peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void freed(const volatile void *pointer)
{
    if (pointer)
        heapInUse.fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// fontconfig leaks a few hundred bytes of its configuration the first time text is laid out.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: its end frees fonts that Qt keeps elsewhere, which the leak check at exit
    // would take for a leak of the last input.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static const ScopedDecodeBounds bounds(fuzzBounds());
    // What is loaded once per process (image plugins, fonts) is loaded before the heap is followed.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (const char *format : {"PNG", "JPEG", "GIF", "WEBP"})
        decodeImageInProcess(encoded(picture, format));
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
        heapFollowed = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const DecodeBounds bounds = decodeBounds();
    const std::pair<QSize, ImageFit> shapes[] = {{QSize(96, 96), ImageFit::crop},
                                                 {QSize(96, 96), ImageFit::whole},
                                                 {QSize(1920, 1080), ImageFit::whole},
                                                 {QSize(), ImageFit::whole}};
    for (const auto &[shown, fit] : shapes) {
        const ScopedDecodeBounds counted(bounds); // counts this decode's reservation afresh
        const qint64 before = heapInUse.load();
        heapPeak.store(before);
        const std::optional<RemoteImage> image = decodeImageInProcess(bytes, shown, nullptr, fit);
        const qint64 held = heapPeak.load() - before;
        // What the decode said it would hold, and reserved, is what it held.
        const qint64 reserved = DecodeReservation::mostReserved();
        if (heapFollowed && held > reserved + heapSlack) {
            std::fprintf(stderr, "decode at %dx%d held %lld bytes, %lld reserved\n", shown.width(), shown.height(),
                         static_cast<long long>(held), static_cast<long long>(reserved));
            std::abort();
        }
        if (reserved > bounds.heldBytes)
            std::abort();
        if (DecodeReservation::reserved() != 0)
            std::abort();
        if (image && qint64(image->image.width()) * image->image.height() > bounds.pixels)
            std::abort();
    }
    JpegDecoder decoder(bytes);
    const int holdsWhole = libjpegHoldsWhole(data, size);
    if (decoder.isValid() && holdsWhole >= 0 && decoder.heldWhole() != (holdsWhole == 1))
        std::abort();
    // A JPEG's work is counted scan by scan as the decode goes: a decode that ends counted no
    // more than it was allowed.
    if (decoder.isValid()) {
        const QSize thumbnail = decoder.size().scaled(QSize(96, 96), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        const QImage read = decoder.read(thumbnail.boundedTo(decoder.size()), bounds.heldBytes, bounds.work);
        if (!read.isNull() && decoder.workCounted() > bounds.work)
            std::abort();
    }
    return 0;
}
