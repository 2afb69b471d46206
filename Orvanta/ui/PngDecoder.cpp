/*
 * Decodes a PNG held in memory into a QImage of the wanted size by feeding libpng's rows to an
 * ImageRowScaler. The constructor reads only the header and sets size, interlacing and alpha;
 * read() then sets the pixel conversions, lets libpng update its row layout, and streams the rows.
 * Both steps share the heap-held State, whose Input record tells readInput where it stands in the
 * bytes. Each libpng call that may fail on bad data in these steps runs inside a small helper that
 * turns the error jump into a false return.
 */
#include "ui/PngDecoder.h"

#include "ui/ImageRowScaler.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace {

struct Input
{
    const char *data;
    size_t size;
    size_t offset;
    // Null while the constructor reads the header; read() sets it before the first row is asked
    // for.
    const std::atomic_bool *cancelled;
};

// libpng's errors jump back (longjmp) to the call that started the work; only plain data lives
// in the frames in between.
void readInput(png_structp png, png_bytep out, size_t length)
{
    auto *input = static_cast<Input *>(png_get_io_ptr(png));
    if (input->cancelled && input->cancelled->load(std::memory_order_relaxed))
        png_error(png, "cancelled");
    // The subtraction cannot wrap because offset never passes size. With 100 bytes and offset 90,
    // a request for 12 exceeds the 10 left and stops before the copy.
    if (length > input->size - input->offset)
        png_error(png, "truncated");
    std::memcpy(out, input->data + input->offset, length);
    input->offset += length;
}

void ignoreWarning(png_structp, png_const_charp) {}

// A malformed file is an ordinary outcome here: no message on the terminal, just the jump back.
[[noreturn]] void stopOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

bool readHeader(png_structp png, png_infop info)
{
    // setjmp gives 0 on the first pass and 1 when stopOnError jumps back. Each helper sets its own
    // target, since a target is dead once the function that set it has returned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

bool updateInfo(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_update_info(png, info);
    return true;
}

void premultiply(QRgb *row, int width)
{
    // Colours are scaled by alpha: red 200 at alpha 128 becomes 100.
    for (int x = 0; x < width; ++x)
        row[x] = qPremultiply(row[x]);
}

// Rows go to the scaler as they are read; an interlaced picture is gathered in `whole` first.
bool readRows(png_structp png, png_infop info, ImageRowScaler *scaler, QRgb *row, QRgb *whole, int passes,
              bool alpha, const std::atomic_bool *cancelled)
{
    // The scaler and both buffers belong to read() and arrive as plain pointers, so a jump back
    // here skips no destructor.
    if (setjmp(png_jmpbuf(png)))
        return false;
    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    if (!whole) {
        for (int y = 0; y < height; ++y) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return false;
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
            if (alpha)
                premultiply(row, width);
            scaler->addRow(row);
        }
        return true;
    }
    // Each pass goes over all the rows again and fills in just its own pixels, so the memory must
    // stay as libpng left it. Premultiplying waits until the last pass is done.
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            if (cancelled && cancelled->load(std::memory_order_relaxed))
                return false;
            png_read_row(png, reinterpret_cast<png_bytep>(whole + qsizetype(y) * width), nullptr);
        }
    }
    for (int y = 0; y < height; ++y) {
        QRgb *line = whole + qsizetype(y) * width;
        if (alpha)
            premultiply(line, width);
        scaler->addRow(line);
    }
    return true;
}

} // namespace

struct PngDecoder::State
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    Input input{};
};

PngDecoder::PngDecoder(const QByteArray &bytes)
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
    if (!s.png)
        return;
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        return;
    // libpng keeps the address of this record, which stays fixed because State lives on the heap.
    s.input = Input{bytes.constData(), size_t(bytes.size()), 0, nullptr};
    png_set_read_fn(s.png, &s.input, readInput);
    if (!readHeader(s.png, s.info))
        return;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    png_get_IHDR(s.png, s.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // QSize holds int, so larger dimensions would not survive the conversion below.
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return;
    m_size = QSize(int(width), int(height));
    m_interlaced = interlace != PNG_INTERLACE_NONE;
    // A palette, grey or RGB picture without an alpha channel can still carry transparency in a
    // tRNS chunk.
    m_alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    m_valid = true;
}

PngDecoder::~PngDecoder()
{
    if (m_state->png)
        png_destroy_read_struct(&m_state->png, m_state->info ? &m_state->info : nullptr, nullptr);
}

qint64 PngDecoder::heldBytes(QSize target) const
{
    const qint64 row = qint64(m_size.width()) * 4;
    // For a 100x50 picture shown at 10x5, the result takes 200 bytes and the rows 1600;
    // interlacing adds 20000.
    const qint64 whole = m_interlaced ? row * m_size.height() : 0;
    // libpng keeps the previous row (at up to 16 bits a channel) besides the one being read.
    return qint64(target.width()) * target.height() * 4 + 4 * row + whole;
}

QImage PngDecoder::read(QSize target, const std::atomic_bool *cancelled)
{
    if (!m_valid)
        return {};
    State &s = *m_state;
    s.input.cancelled = cancelled;
    // Every layout becomes 8-bit premultiplied-ready BGRA (ARGB in memory as QRgb).
    png_set_expand(s.png);
    png_set_strip_16(s.png);
    png_set_gray_to_rgb(s.png);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // On a little-endian machine a QRgb lies in memory as blue, green, red, alpha, so the filler
    // alpha goes after the colours.
    png_set_bgr(s.png);
    png_set_add_alpha(s.png, 0xff, PNG_FILLER_AFTER);
#else
    png_set_add_alpha(s.png, 0xff, PNG_FILLER_BEFORE);
#endif
    const int passes = m_interlaced ? png_set_interlace_handling(s.png) : 1;
    if (!updateInfo(s.png, s.info))
        return {};
    // The buffers below have four bytes a pixel; a longer row would be written past their end.
    if (png_get_rowbytes(s.png, s.info) != size_t(m_size.width()) * 4)
        return {};
    ImageRowScaler scaler(m_size, target, m_alpha);
    if (!scaler.isValid())
        return {};
    std::vector<QRgb> row(size_t(m_size.width()));
    std::vector<QRgb> whole;
    if (m_interlaced)
        whole.resize(size_t(m_size.width()) * size_t(m_size.height()));
    if (!readRows(s.png, s.info, &scaler, row.data(), m_interlaced ? whole.data() : nullptr, passes, m_alpha,
                  cancelled))
        return {};
    return scaler.take();
}
