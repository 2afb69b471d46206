#include "decoder/PngDecoder.h"

#include "decoder/Cancelled.h"
#include "decoder/Pixels.h"
#include "decoder/RowScaler.h"
#include "decoder/ScalerBytes.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace decoder {

namespace {

// What libpng may hold while it reads the header: its own structures and the palette, as every
// other chunk is skipped.
constexpr int64_t headerLibraryBytes = 1024 * 1024;

// What libpng may hold while it reads rows of `width` pixels: the row being read and the one
// before it, each at up to 8 bytes a pixel whatever the transformations, besides what it held for
// the header, the inflate window and the read buffer.
int64_t rowLibraryBytes(int width)
{
    return 16 * int64_t(width) + headerLibraryBytes;
}

// libpng's errors jump back (longjmp) to the setjmp of the function that made the call; each such
// function holds only plain data, and State lives on the heap, so whatever it records survives.
enum Jump { failed = 1, rowsComplete = 2 };

struct Progress
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    const std::atomic_bool *cancelled = nullptr;
    int64_t held = 0;
    int64_t peak = 0;
    int64_t limit = headerLibraryBytes;
    // Rows libpng inflates in all (each interlace pass's rows counted apart), and those done.
    int64_t rowsExpected = -1;
    int64_t rowsInflated = 0;
};

Progress &progressOf(png_structp png)
{
    return *static_cast<Progress *>(png_get_io_ptr(png));
}

void readInput(png_structp png, png_bytep out, size_t length)
{
    Progress &p = progressOf(png);
    if (isCancelled(p.cancelled))
        png_error(png, "cancelled");
    // Once the last row is in, libpng would inflate whatever follows in the stream only to check
    // its end: a few bytes can stand for gigabytes of it.
    if (p.rowsInflated == p.rowsExpected)
        png_longjmp(png, rowsComplete);
    if (length > p.size - p.offset)
        png_error(png, "truncated");
    std::memcpy(out, p.data + p.offset, length);
    p.offset += length;
}

// Called on every row once it is inflated and converted, before it reaches the caller's buffer.
void countRow(png_structp png, png_row_infop, png_bytep)
{
    ++progressOf(png).rowsInflated;
}

// libpng's allocations, counted and held within the limit of the step under way. The size sits
// before each block.
png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    auto *p = static_cast<Progress *>(png_get_mem_ptr(png));
    if (size > png_alloc_size_t(std::max<int64_t>(0, p->limit - p->held)))
        return nullptr;
    auto *block = static_cast<std::max_align_t *>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block)
        return nullptr;
    *reinterpret_cast<png_alloc_size_t *>(block) = size;
    p->held += int64_t(size);
    p->peak = std::max(p->peak, p->held);
    return block + 1;
}

void release(png_structp png, png_voidp pointer)
{
    if (!pointer)
        return;
    auto *p = static_cast<Progress *>(png_get_mem_ptr(png));
    auto *block = static_cast<std::max_align_t *>(pointer) - 1;
    p->held -= int64_t(*reinterpret_cast<png_alloc_size_t *>(block));
    std::free(block);
}

void ignoreWarning(png_structp, png_const_charp) {}

// A malformed file is an ordinary outcome here: no message on the terminal, just the jump back.
[[noreturn]] void stopOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, failed);
}

struct Header
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colour = 0;
    int interlace = 0;
    bool transparency = false;
};

bool readHeader(png_structp png, Progress *progress, png_infop *info, Header *header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, progress, readInput);
    *info = png_create_info_struct(png);
    if (!*info)
        return false;
    // Nothing but the header, palette, transparency and image data is read: every other chunk,
    // known or not, is skipped without being kept or inflated.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_cache_max(png, 1);
    png_set_chunk_malloc_max(png, 64 * 1024);
    png_read_info(png, *info);
    int depth = 0;
    png_get_IHDR(png, *info, &header->width, &header->height, &depth, &header->colour, &header->interlace, nullptr,
                 nullptr);
    header->transparency = png_get_valid(png, *info, PNG_INFO_tRNS) != 0;
    return true;
}

// Sets every layout to become 8-bit ARGB words (see Pixels.h), or opaque grey to stay 8-bit grey
// when `grey`; false when libpng refuses.
bool startRows(png_structp png, png_infop info, int width, bool grey, int *passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_expand(png);
    png_set_strip_16(png);
    if (!grey) {
        png_set_gray_to_rgb(png);
        if constexpr (std::endian::native == std::endian::little) {
            png_set_bgr(png);
            png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        } else {
            png_set_add_alpha(png, 0xff, PNG_FILLER_BEFORE);
        }
    }
    png_set_read_user_transform_fn(png, countRow);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t(width) * (grey ? 1 : 4);
}

// The rows libpng inflates: every row of the picture, or of each interlace pass that has pixels.
int64_t inflatedRows(Size size, bool interlaced)
{
    if (!interlaced)
        return size.height;
    int64_t rows = 0;
    for (int pass = 0; pass < 7; ++pass) {
        if (PNG_PASS_COLS(png_uint_32(size.width), pass) > 0)
            rows += PNG_PASS_ROWS(png_uint_32(size.height), pass);
    }
    return rows;
}

// Reads every row into `rows`: one row reused (`perRow` 0), each handed to `take` once read, or
// an interlaced picture's whole (`perRow` the bytes of a row), filled over its passes. The row
// libpng was reading when it reached the end of the rows is complete.
template <typename Take>
bool readRows(png_structp png, Progress *progress, png_bytep rows, ptrdiff_t perRow, int height, int passes, Take take)
{
    // The row being read, kept where a jump back leaves it intact.
    volatile int reading = 0;
    switch (setjmp(png_jmpbuf(png))) {
    case 0:
        break;
    case rowsComplete:
        if (perRow == 0 && reading == height - 1) {
            take(rows);
            return true;
        }
        return perRow != 0 && progress->rowsInflated == progress->rowsExpected;
    default:
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            if (isCancelled(progress->cancelled))
                return false;
            reading = y;
            png_bytep row = rows + perRow * y;
            png_read_row(png, row, nullptr);
            if (perRow == 0)
                take(row);
        }
    }
    return true;
}

} // namespace

struct PngDecoder::State
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    Progress progress;
};

PngDecoder::PngDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled)
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.progress.data = bytes.data();
    s.progress.size = bytes.size();
    s.progress.cancelled = cancelled;
    s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning, &s.progress, allocate,
                                     release);
    if (!s.png)
        return;
    Header header;
    if (!readHeader(s.png, &s.progress, &s.info, &header))
        return;
    if (header.width == 0 || header.height == 0 || header.width > 0x7fffffff || header.height > 0x7fffffff)
        return;
    m_size = {int(header.width), int(header.height)};
    m_interlaced = header.interlace != PNG_INTERLACE_NONE;
    m_alpha = (header.colour & PNG_COLOR_MASK_ALPHA) || header.transparency;
    m_grey = header.colour == PNG_COLOR_TYPE_GRAY && !m_alpha;
    m_valid = true;
}

PngDecoder::~PngDecoder()
{
    if (m_state->png)
        png_destroy_read_struct(&m_state->png, m_state->info ? &m_state->info : nullptr, nullptr);
}

int64_t PngDecoder::heldBytes(Size target, bool) const
{
    const int64_t row = int64_t(m_size.width) * 4;
    // An interlaced picture is read into its whole instead of a row; grey at a byte a pixel, each
    // row made a row of colour for the scaler.
    const int64_t read = !m_interlaced ? row : m_grey ? m_size.pixels() + row : row * m_size.height;
    return target.pixels() * 4 + read + scalerBytes(target, Rect{0, 0, m_size.width, m_size.height})
           + rowLibraryBytes(m_size.width);
}

int64_t PngDecoder::work() const
{
    return m_size.pixels() * (m_interlaced ? 2 : 1);
}

int64_t PngDecoder::libraryPeakBytes() const
{
    return m_state->progress.peak;
}

bool PngDecoder::read(Size target, int64_t maxWork, const std::atomic_bool *cancelled, bool cropped, uint32_t *into)
{
    if (!m_valid || work() > maxWork)
        return false;
    State &s = *m_state;
    s.progress.cancelled = cancelled;
    s.progress.limit = rowLibraryBytes(m_size.width);
    s.progress.rowsExpected = inflatedRows(m_size, m_interlaced);
    const bool grey = m_interlaced && m_grey;
    int passes = 1;
    if (!startRows(s.png, s.info, m_size.width, grey, &passes))
        return false;
    const Rect region = cropped ? RowScaler::centredCrop(m_size, target, target) : Rect{0, 0, m_size.width, m_size.height};
    RowScaler scaler(m_size, target, m_alpha, turnNone, region, into);
    if (!scaler.isValid())
        return false;
    const int width = m_size.width;
    // The row read, or made from a grey one.
    std::vector<uint32_t> row(m_interlaced && !grey ? 0 : size_t(width));
    const auto take = [&](png_bytep pixels) {
        auto *line = reinterpret_cast<uint32_t *>(pixels);
        if (m_alpha) {
            for (int x = region.x; x < region.right(); ++x)
                line[x] = premultiplied(line[x]);
        }
        scaler.addRow(line);
    };
    if (!m_interlaced)
        return readRows(s.png, &s.progress, reinterpret_cast<png_bytep>(row.data()), 0, m_size.height, passes, take);
    const ptrdiff_t perRow = ptrdiff_t(width) * (grey ? 1 : 4);
    std::vector<png_byte> whole(size_t(perRow) * size_t(m_size.height));
    if (!readRows(s.png, &s.progress, whole.data(), perRow, m_size.height, passes, take))
        return false;
    for (int y = 0; y < m_size.height; ++y) {
        png_bytep line = whole.data() + perRow * y;
        if (grey) {
            for (int x = 0; x < width; ++x)
                row[size_t(x)] = opaque(line[x], line[x], line[x]);
            line = reinterpret_cast<png_bytep>(row.data());
        }
        take(line);
    }
    return true;
}

} // namespace decoder
