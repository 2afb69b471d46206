#include "ui/JpegDecoder.h"

#include "ui/ImageRowScaler.h"

#include <cstdio>
#include <csetjmp>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr size_t chunkBytes = 64 * 1024;
// More scans than any encoder writes; each scan of a progressive picture goes over all of it, so a
// small file of thousands of scans would keep a thread busy for minutes.
constexpr int maximumScans = 500;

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
// also while a progressive picture's scans are being gathered.
struct Source
{
    jpeg_source_mgr manager;
    jpeg_progress_mgr progress;
    const JOCTET *data;
    size_t size;
    size_t offset;
    const std::atomic_bool *cancelled;
};

const JOCTET fakeEnd[] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    if (source->cancelled && source->cancelled->load(std::memory_order_relaxed))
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

void checkProgress(j_common_ptr common)
{
    auto *info = reinterpret_cast<j_decompress_ptr>(common);
    const auto *source = reinterpret_cast<const Source *>(info->src);
    if (info->input_scan_number > maximumScans
        || (source->cancelled && source->cancelled->load(std::memory_order_relaxed)))
        ERREXIT(common, JERR_INPUT_EOF);
}

// The smallest eighth libjpeg can decode at that still covers `target`.
int eighthsFor(QSize full, QSize target)
{
    for (int m = 1; m < 8; ++m) {
        if ((qint64(full.width()) * m + 7) / 8 >= target.width() && (qint64(full.height()) * m + 7) / 8 >= target.height())
            return m;
    }
    return 8;
}

} // namespace

struct JpegDecoder::State
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    Source source;
};

JpegDecoder::JpegDecoder(const QByteArray &bytes)
    : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = exitOnError;
    s.errors.manager.emit_message = ignoreMessage;
    s.errors.manager.output_message = ignoreOutput;
    if (setjmp(s.errors.jump)) {
        jpeg_destroy_decompress(&s.info);
        m_state.reset();
        return;
    }
    jpeg_create_decompress(&s.info);
    s.source.manager.init_source = initSource;
    s.source.manager.fill_input_buffer = fillInput;
    s.source.manager.skip_input_data = skipInput;
    s.source.manager.resync_to_restart = jpeg_resync_to_restart;
    s.source.manager.term_source = termSource;
    s.source.manager.bytes_in_buffer = 0;
    s.source.manager.next_input_byte = nullptr;
    s.source.data = reinterpret_cast<const JOCTET *>(bytes.constData());
    s.source.size = size_t(bytes.size());
    s.source.offset = 0;
    s.source.cancelled = nullptr;
    s.info.src = &s.source.manager;
    s.source.progress.progress_monitor = checkProgress;
    s.info.progress = &s.source.progress;
    if (jpeg_read_header(&s.info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&s.info);
        m_state.reset();
        return;
    }
    m_size = QSize(int(s.info.image_width), int(s.info.image_height));
    m_heldWhole = s.info.progressive_mode || jpeg_has_multiple_scans(&s.info);
    // The whole-image buffer libjpeg allocates: every component's blocks, padded to its sampling.
    for (int c = 0; c < s.info.num_components; ++c) {
        const jpeg_component_info &component = s.info.comp_info[c];
        const qint64 columns = (qint64(component.width_in_blocks) + component.h_samp_factor - 1) / component.h_samp_factor
                               * component.h_samp_factor;
        const qint64 rows = (qint64(component.height_in_blocks) + component.v_samp_factor - 1) / component.v_samp_factor
                            * component.v_samp_factor;
        m_coefficientBytes += columns * rows * qint64(sizeof(JBLOCK));
    }
    m_valid = !m_size.isEmpty();
}

JpegDecoder::~JpegDecoder()
{
    if (m_state)
        jpeg_destroy_decompress(&m_state->info);
}

qint64 JpegDecoder::heldBytes(QSize target) const
{
    // The result, then libjpeg's buffers for a few rows of blocks at the decoded width, then the
    // coefficients of a picture it keeps whole.
    const qint64 decodedWidth = (qint64(m_size.width()) * eighthsFor(m_size, target) + 7) / 8;
    return qint64(target.width()) * target.height() * 4 + decodedWidth * 4 * 64 + (m_heldWhole ? m_coefficientBytes : 0);
}

QImage JpegDecoder::read(QSize target, qint64 maxBytes, const std::atomic_bool *cancelled)
{
    if (!m_valid || target.isEmpty() || target.width() > m_size.width() || target.height() > m_size.height())
        return {};
    State &s = *m_state;
    s.source.cancelled = cancelled;
    const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
#else
    s.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
#endif
    s.info.scale_num = unsigned(eighthsFor(m_size, target));
    s.info.scale_denom = 8;
    // libjpeg has no backing store: past this, allocating the coefficients fails instead of growing.
    s.info.mem->max_memory_to_use = long(std::max<qint64>(1, maxBytes - qint64(target.width()) * target.height() * 4));
    jpeg_calc_output_dimensions(&s.info);
    const QSize decoded(int(s.info.output_width), int(s.info.output_height));
    if (decoded.width() < target.width() || decoded.height() < target.height())
        return {};
    ImageRowScaler scaler(decoded, target, false);
    std::vector<QRgb> row(size_t(decoded.width()));
    std::vector<JOCTET> cmykRow(cmyk ? size_t(decoded.width()) * 4 : 0);
    if (!scaler.isValid())
        return {};
    if (setjmp(s.errors.jump)) {
        jpeg_abort_decompress(&s.info);
        return {};
    }
    jpeg_start_decompress(&s.info);
    while (s.info.output_scanline < s.info.output_height) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            ERREXIT(&s.info, JERR_INPUT_EOF);
        JSAMPROW out = cmyk ? cmykRow.data() : reinterpret_cast<JSAMPROW>(row.data());
        if (jpeg_read_scanlines(&s.info, &out, 1) != 1)
            break;
        if (cmyk) {
            // Adobe's inverted CMYK, as the writers that make CMYK JPEGs store it.
            for (int x = 0; x < decoded.width(); ++x) {
                const JOCTET *in = cmykRow.data() + size_t(x) * 4;
                const int k = in[3];
                row[size_t(x)] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
        scaler.addRow(row.data());
    }
    jpeg_abort_decompress(&s.info);
    return scaler.take();
}
