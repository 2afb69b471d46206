#include "decoder/JpegDecoder.h"

#include "decoder/Cancelled.h"
#include "decoder/Pixels.h"
#include "decoder/RowScaler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace decoder {

namespace {

constexpr size_t chunkBytes = 64 * 1024;
// More scans than any encoder writes: each scan costs a call into libjpeg however small it is.
constexpr int maximumScans = 500;
// libjpeg's buffers for a few rows of blocks at the decoded width, per column, and its tables and
// pools whatever the width.
constexpr int64_t rowBufferBytesPerColumn = 4 * 64;
constexpr int64_t fixedBytes = 256 * 1024;
// What going over a block costs in a scan, whatever its band, in coefficients decoded: a scan of
// the DC coefficients alone takes about a third of the time of one refining the 63 others.
constexpr int blockOverhead = 32;
// Rows as libjpeg writes them, a pixel to a word of Pixels.h (its filler byte is 0xff).
constexpr J_COLOR_SPACE wordColourSpace = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// libjpeg's error exit must not return: it jumps back to the call that started the work. Only
// plain data lives in the frames it jumps over.
struct ErrorManager
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void exitOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

// Hands libjpeg the bytes a chunk at a time so that a cancelled decode stops at the next chunk,
// also while a progressive picture's scans are being gathered; counts the work of each scan as it
// begins.
struct Source
{
    jpeg_source_mgr manager;
    jpeg_progress_mgr progress;
    const JOCTET *data;
    size_t size;
    size_t offset;
    const std::atomic_bool *cancelled;
    struct Exif *exif;
    double pixels;       // width × height of the picture
    int64_t totalBlocks; // blocks of every component
    int countedScans;
    int64_t work;
    int64_t maxWork;
};

// The orientation block: only the first APP1 of the header that carries one is kept, however many
// the file has.
struct Exif
{
    std::vector<JOCTET> bytes;
    bool done = false;
};

struct Decompress
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    Source source;
    Exif exif;
};

bool isCancelled(const Source &source)
{
    return decoder::isCancelled(source.cancelled);
}

const JOCTET fakeEnd[] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    if (isCancelled(*source))
        ERREXIT(info, JERR_INPUT_EOF);
    if (source->offset >= source->size) {
        // What libjpeg's own sources do at the end: a warning and an end-of-image marker.
        WARNMS(info, JWRN_JPEG_EOF);
        source->manager.next_input_byte = fakeEnd;
        source->manager.bytes_in_buffer = sizeof fakeEnd;
        return TRUE;
    }
    const size_t length = std::min(chunkBytes, source->size - source->offset);
    source->manager.next_input_byte = source->data + source->offset;
    source->manager.bytes_in_buffer = length;
    source->offset += length;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    while (count > long(source->manager.bytes_in_buffer)) {
        count -= long(source->manager.bytes_in_buffer);
        fillInput(info);
    }
    if (count > 0) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= size_t(count);
    }
}

JOCTET nextByte(j_decompress_ptr info)
{
    // The source never suspends: at the end it hands out an end-of-image marker.
    if (info->src->bytes_in_buffer == 0)
        info->src->fill_input_buffer(info);
    --info->src->bytes_in_buffer;
    return *info->src->next_input_byte++;
}

// Reads an APP1 marker in place of libjpeg, which would keep every one it is asked to save.
boolean readApp1(j_decompress_ptr info)
{
    Exif &exif = *reinterpret_cast<Source *>(info->src)->exif;
    long length = long(nextByte(info)) << 8;
    length += nextByte(info);
    length -= 2;
    if (length > 0 && !exif.done) {
        exif.bytes.resize(size_t(length));
        for (JOCTET &byte : exif.bytes)
            byte = nextByte(info);
        exif.done = exif.bytes.size() >= 6 && std::memcmp(exif.bytes.data(), "Exif\0\0", 6) == 0;
        if (!exif.done)
            exif.bytes.clear();
    } else if (length > 0) {
        skipInput(info, length);
    }
    return TRUE;
}

// The orientation (1 to 8) in an EXIF block, 1 when there is none or it is malformed. Only the
// first directory is read: the one the orientation of the main picture belongs to.
int exifOrientation(const std::vector<JOCTET> &exif)
{
    constexpr size_t tiff = 6;
    if (exif.size() < tiff + 8)
        return 1;
    const JOCTET *header = exif.data() + tiff;
    const size_t size = exif.size() - tiff;
    const bool little = std::memcmp(header, "II\x2A\0", 4) == 0;
    if (!little && std::memcmp(header, "MM\0\x2A", 4) != 0)
        return 1;
    const auto read16 = [&](size_t at) {
        return little ? uint16_t(header[at] | header[at + 1] << 8) : uint16_t(header[at] << 8 | header[at + 1]);
    };
    const auto read32 = [&](size_t at) {
        return little ? uint32_t(read16(at) | uint32_t(read16(at + 2)) << 16)
                      : uint32_t(uint32_t(read16(at)) << 16 | read16(at + 2));
    };
    const uint64_t directory = read32(4);
    if (directory < 8 || directory + 2 > size)
        return 1;
    const size_t entries = read16(size_t(directory));
    for (size_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + uint64_t(i) * 12;
        if (entry + 12 > size)
            return 1;
        if (read16(size_t(entry)) != 0x0112)
            continue;
        constexpr uint16_t shortType = 3;
        if (read16(size_t(entry) + 2) != shortType || read32(size_t(entry) + 4) < 1)
            return 1;
        const int orientation = read16(size_t(entry) + 8);
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    return 1;
}

unsigned turnFor(int orientation)
{
    switch (orientation) {
    case 2: return turnMirror;
    case 3: return turnMirror | turnFlip;
    case 4: return turnFlip;
    case 5: return turnFlip | turnRotate90;
    case 6: return turnRotate90;
    case 7: return turnMirror | turnRotate90;
    case 8: return turnMirror | turnFlip | turnRotate90;
    default: return turnNone;
    }
}

// Adds the work of the scans begun since the last count, and stops the decode past the bound.
void countScans(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    if (info->input_scan_number <= source->countedScans)
        return;
    int64_t blocks = 0;
    for (int c = 0; c < info->comps_in_scan; ++c)
        blocks += int64_t(info->cur_comp_info[c]->width_in_blocks) * info->cur_comp_info[c]->height_in_blocks;
    // A sequential scan decodes every coefficient whatever its header says.
    const int band = info->progressive_mode ? std::clamp(info->Se - info->Ss + 1, 1, DCTSIZE2) : DCTSIZE2;
    const double share = double(blocks) / double(std::max<int64_t>(1, source->totalBlocks));
    const auto scanWork = int64_t(std::ceil(source->pixels * share * (band + blockOverhead) / (DCTSIZE2 + blockOverhead)));
    source->work += scanWork * (info->input_scan_number - source->countedScans);
    source->countedScans = info->input_scan_number;
    if (source->work > source->maxWork)
        ERREXIT(info, JERR_INPUT_EOF);
}

void checkProgress(j_common_ptr common)
{
    auto *info = reinterpret_cast<j_decompress_ptr>(common);
    const auto *source = reinterpret_cast<const Source *>(info->src);
    if (info->input_scan_number > maximumScans || isCancelled(*source))
        ERREXIT(common, JERR_INPUT_EOF);
    countScans(info);
}

// The smallest eighth libjpeg can decode at that still covers `target` with the whole picture,
// or with its middle cut to the target's shape when `cropped`.
int eighthsFor(Size full, Size target, bool cropped)
{
    const Size covering = cropped ? RowScaler::centredCrop(full, target, target).size() : full;
    for (int m = 1; m < 8; ++m) {
        if ((int64_t(covering.width) * m) / 8 >= target.width && (int64_t(covering.height) * m) / 8 >= target.height
            && (int64_t(full.width) * m + 7) / 8 >= target.width && (int64_t(full.height) * m + 7) / 8 >= target.height)
            return m;
    }
    return 8;
}

// Runs `work`, which calls libjpeg, under a jump target of a frame alive while it runs; false
// when libjpeg failed. `work` must hold nothing that needs destroying.
template <typename Work>
bool guarded(Decompress &d, Work &&work)
{
    if (setjmp(d.errors.jump))
        return false;
    work();
    return true;
}

} // namespace

struct JpegDecoder::State : Decompress
{
    bool headerRead = false; // libjpeg is past the header, ready to decode
};

JpegDecoder::JpegDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled)
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = exitOnError;
    s.errors.manager.emit_message = ignoreMessage;
    s.errors.manager.output_message = ignoreOutput;
    const bool created = guarded(s, [&] { jpeg_create_decompress(&s.info); });
    s.source.manager.init_source = initSource;
    s.source.manager.fill_input_buffer = fillInput;
    s.source.manager.skip_input_data = skipInput;
    s.source.manager.resync_to_restart = jpeg_resync_to_restart;
    s.source.manager.term_source = termSource;
    s.source.data = bytes.data();
    s.source.size = bytes.size();
    s.source.cancelled = cancelled;
    s.source.exif = &s.exif;
    s.info.src = &s.source.manager;
    s.source.progress.progress_monitor = checkProgress;
    s.info.progress = &s.source.progress;
    if (!created || !guarded(s, [&] { jpeg_set_marker_processor(&s.info, JPEG_APP0 + 1, readApp1); }) || !readHeader()
        || !guarded(s, [&] { m_heldWhole = s.info.progressive_mode || jpeg_has_multiple_scans(&s.info); })) {
        jpeg_destroy_decompress(&s.info);
        m_state.reset();
        return;
    }
    m_turn = turnFor(exifOrientation(s.exif.bytes));
    s.exif.bytes = {};
    s.exif.done = true;
    const Size stored{int(s.info.image_width), int(s.info.image_height)};
    m_size = m_turn & turnRotate90 ? stored.transposed() : stored;
    // The whole-image buffer libjpeg allocates: every component's blocks, padded to its sampling.
    for (int c = 0; c < s.info.num_components; ++c) {
        const jpeg_component_info &component = s.info.comp_info[c];
        const int64_t columns = (int64_t(component.width_in_blocks) + component.h_samp_factor - 1)
                                / component.h_samp_factor * component.h_samp_factor;
        const int64_t rows = (int64_t(component.height_in_blocks) + component.v_samp_factor - 1)
                             / component.v_samp_factor * component.v_samp_factor;
        m_coefficientBytes += columns * rows * int64_t(sizeof(JBLOCK));
        s.source.totalBlocks += int64_t(component.width_in_blocks) * component.height_in_blocks;
    }
    s.source.pixels = double(stored.width) * stored.height;
    m_valid = !m_size.isEmpty();
}

JpegDecoder::~JpegDecoder()
{
    if (m_state)
        jpeg_destroy_decompress(&m_state->info);
}

// From the first byte, also when a read() starts again.
bool JpegDecoder::readHeader()
{
    State &s = *m_state;
    s.source.manager.bytes_in_buffer = 0;
    s.source.manager.next_input_byte = nullptr;
    s.source.offset = 0;
    int result = JPEG_SUSPENDED;
    s.headerRead = guarded(s, [&] { result = jpeg_read_header(&s.info, TRUE); }) && result == JPEG_HEADER_OK;
    return s.headerRead;
}

// Frees what the decode held; a next read starts again from the header.
void JpegDecoder::backToStart()
{
    jpeg_abort_decompress(&m_state->info);
    m_state->headerRead = false;
}

int64_t JpegDecoder::heldBytes(Size target, bool cropped) const
{
    // The result, then libjpeg's buffers for a few rows of blocks at the decoded width, then the
    // coefficients of a picture it keeps whole. The turn is made while the result's rows are
    // written, so it holds nothing more.
    const bool quarter = m_turn & turnRotate90;
    const Size stored = quarter ? m_size.transposed() : m_size;
    const Size storedTarget = quarter ? target.transposed() : target;
    const int64_t decodedWidth = (int64_t(stored.width) * eighthsFor(stored, storedTarget, cropped) + 7) / 8;
    return target.pixels() * 4 + decodedWidth * rowBufferBytesPerColumn + fixedBytes
           + (m_heldWhole ? m_coefficientBytes : 0);
}

int64_t JpegDecoder::workCounted() const
{
    return m_state ? m_state->source.work : 0;
}

bool JpegDecoder::read(Size target, int64_t maxBytes, int64_t maxWork, const std::atomic_bool *cancelled, bool cropped,
                       uint32_t *into)
{
    if (!m_valid || target.isEmpty() || target.width > m_size.width || target.height > m_size.height
        || heldBytes(target, cropped) > maxBytes)
        return false;
    State &s = *m_state;
    s.source.cancelled = cancelled;
    s.source.countedScans = 0;
    s.source.work = 0;
    s.source.maxWork = maxWork;
    // A read before this one left libjpeg at the start: the header is read again.
    if (!s.headerRead && !readHeader())
        return false;
    const bool quarter = m_turn & turnRotate90;
    const Size stored = quarter ? m_size.transposed() : m_size;
    const Size storedTarget = quarter ? target.transposed() : target;
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    s.info.out_color_space = cmyk ? JCS_CMYK : wordColourSpace;
    s.info.scale_num = unsigned(eighthsFor(stored, storedTarget, cropped));
    s.info.scale_denom = 8;
    // libjpeg has no backing store: past this, allocating the coefficients fails instead of growing.
    s.info.mem->max_memory_to_use = long(std::max<int64_t>(1, maxBytes - target.pixels() * 4));
    // The first scan was read with the header.
    if (!guarded(s, [&] { countScans(&s.info); jpeg_calc_output_dimensions(&s.info); })) {
        backToStart();
        return false;
    }
    const Size decoded{int(s.info.output_width), int(s.info.output_height)};
    if (decoded.width < storedTarget.width || decoded.height < storedTarget.height)
        return false;
    // The middle is the middle whichever way the picture is turned.
    const Rect region = cropped ? RowScaler::centredCrop(decoded, storedTarget, storedTarget)
                                : Rect{0, 0, decoded.width, decoded.height};
    RowScaler scaler(decoded, storedTarget, false, m_turn, region, into);
    std::vector<uint32_t> row(size_t(decoded.width));
    std::vector<JOCTET> cmykRow(cmyk ? size_t(decoded.width) * 4 : 0);
    if (!scaler.isValid())
        return false;
    const bool done = guarded(s, [&] {
        jpeg_start_decompress(&s.info);
        while (s.info.output_scanline < s.info.output_height) {
            if (isCancelled(s.source))
                ERREXIT(&s.info, JERR_INPUT_EOF);
            JSAMPROW out = cmyk ? cmykRow.data() : reinterpret_cast<JSAMPROW>(row.data());
            if (jpeg_read_scanlines(&s.info, &out, 1) != 1)
                break;
            if (cmyk) {
                // Adobe's inverted CMYK, as the writers that make CMYK JPEGs store it.
                for (int x = 0; x < decoded.width; ++x) {
                    const JOCTET *in = cmykRow.data() + size_t(x) * 4;
                    const int k = in[3];
                    row[size_t(x)] = opaque(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
                }
            }
            scaler.addRow(row.data());
        }
    });
    backToStart();
    return done;
}

} // namespace decoder
