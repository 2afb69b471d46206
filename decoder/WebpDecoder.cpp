#include "decoder/WebpDecoder.h"

#include "decoder/Cancelled.h"
#include "decoder/RowScaler.h"
#include "decoder/ScalerBytes.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace decoder {

namespace {

// 0xAARRGGBB words in native order.
constexpr WEBP_CSP_MODE premultipliedWords = std::endian::native == std::endian::little ? MODE_bgrA : MODE_Argb;

// What libwebp holds besides the pictures it keeps whole, which are counted apart: a lossy
// picture's macroblock rows of samples, coefficients and modes (about 90 bytes a column), the rows
// its output goes through when it is scaled or converted, a lossless picture's cache of 16 rows
// and its top row; and the decoder's own structures.
constexpr int64_t libraryBytesPerColumn = 128;
constexpr int64_t libraryFixedBytes = 256 * 1024;

// The bytes are handed to libwebp in slices, between which a cancelled read stops: of at least
// this, and no more than this many, as libwebp reads a lossless header that a slice cuts short
// again from its start with the next.
constexpr size_t leastSlice = 64 * 1024;
constexpr size_t mostSlices = 32;

uint32_t littleEndian32(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
           | uint32_t(bytes[at + 3]) << 24;
}

// One chunk of a RIFF body: its tag, its payload, and where the next one starts.
struct Chunk
{
    std::string_view tag;
    std::span<const uint8_t> payload;
    size_t next = 0;
};

std::optional<Chunk> chunkAt(std::span<const uint8_t> bytes, size_t at)
{
    if (at > bytes.size() || bytes.size() - at < 8)
        return std::nullopt;
    const uint32_t size = littleEndian32(bytes, at + 4);
    if (size > bytes.size() - at - 8)
        return std::nullopt;
    return Chunk{std::string_view(reinterpret_cast<const char *>(bytes.data() + at), 4), bytes.subspan(at + 8, size),
                 at + 8 + size + (size & 1)};
}

// The first chunk tagged `tag` from `at` on, before any tagged `before`.
std::optional<Chunk> findChunk(std::span<const uint8_t> bytes, size_t at, std::string_view tag,
                               std::string_view before = {})
{
    for (std::optional<Chunk> chunk = chunkAt(bytes, at); chunk && chunk->tag != before;
         chunk = chunkAt(bytes, chunk->next)) {
        if (chunk->tag == tag)
            return chunk;
    }
    return std::nullopt;
}

// What libwebp holds of a lossless picture: its pixels, and the pictures its transforms and its
// choice of Huffman codes are coded as, a pixel for each block of 4 × 4 at the finest.
int64_t losslessBytes(int64_t width, int64_t height)
{
    constexpr int64_t subPictures = 3; // predictors, colour transforms, entropy
    return width * height * 4 + subPictures * ((width + 3) / 4) * ((height + 3) / 4) * 4;
}

// Decodes `coded`, of `size`, cropped to `crop` and scaled to `scaled`, into `out` (rows `stride`
// bytes apart), a slice of the bytes at a time.
bool decodeInto(std::span<const uint8_t> coded, Size size, Rect crop, Size scaled, uint8_t *out, int stride,
                const std::atomic_bool *cancelled)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return false;
    if (crop != Rect{0, 0, size.width, size.height}) {
        config.options.use_cropping = 1;
        config.options.crop_left = crop.x;
        config.options.crop_top = crop.y;
        config.options.crop_width = crop.width;
        config.options.crop_height = crop.height;
    }
    if (scaled != crop.size()) {
        config.options.use_scaling = 1;
        config.options.scaled_width = scaled.width;
        config.options.scaled_height = scaled.height;
    }
    config.output.colorspace = premultipliedWords;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = size_t(stride) * size_t(scaled.height - 1) + size_t(scaled.width) * 4;
    const std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)> decoder(WebPIDecode(nullptr, 0, &config),
                                                                       &WebPIDelete);
    if (!decoder)
        return false;
    const size_t slice = std::max(leastSlice, coded.size() / mostSlices);
    for (size_t given = 0; given < coded.size();) {
        if (isCancelled(cancelled))
            return false;
        given = std::min(coded.size(), given + slice);
        const VP8StatusCode status = WebPIUpdate(decoder.get(), coded.data(), given);
        if (status == VP8_STATUS_OK)
            return true;
        if (status != VP8_STATUS_SUSPENDED)
            return false;
    }
    return false; // the bytes end before the picture does
}

} // namespace

WebpDecoder::WebpDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled)
{
    WebPBitstreamFeatures features;
    if (isCancelled(cancelled) || WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return;
    m_canvas = {features.width, features.height};
    if (m_canvas.isEmpty() || m_canvas.pixels() > maxPixels)
        return;
    m_coded = bytes;
    m_frame = {0, 0, m_canvas.width, m_canvas.height};
    constexpr size_t riffHeader = 12;
    if (features.has_animation) {
        // The demuxer is shown the file only up to the end of the first frame, so that it lists no
        // other frame.
        const std::optional<Chunk> first = findChunk(bytes, riffHeader, "ANMF");
        if (!first)
            return;
        const WebPData prefix{bytes.data(), std::min(first->next, bytes.size())};
        const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemuxPartial(&prefix, nullptr),
                                                                             &WebPDemuxDelete);
        WebPIterator frame;
        if (!demuxer || !WebPDemuxGetFrame(demuxer.get(), 1, &frame))
            return;
        const bool complete = frame.complete;
        m_coded = {frame.fragment.bytes, frame.fragment.size};
        m_frame = {frame.x_offset, frame.y_offset, frame.width, frame.height};
        WebPDemuxReleaseIterator(&frame);
        if (!complete || WebPGetFeatures(m_coded.data(), m_coded.size(), &features) != VP8_STATUS_OK
            || features.width != m_frame.width || features.height != m_frame.height
            || intersected(m_frame, Rect{0, 0, m_canvas.width, m_canvas.height}) != m_frame)
            return;
    }
    m_lossless = features.format == 2;
    if (!m_lossless && features.format != 1)
        return;
    if (!m_lossless && features.has_alpha) {
        // A still picture's alpha chunk comes after the extended header, a frame's first.
        const std::optional<Chunk> alpha = features.has_animation ? findChunk(m_coded, 0, "ALPH", "VP8 ")
                                                                  : findChunk(m_coded, riffHeader, "ALPH", "VP8 ");
        constexpr uint8_t compression = 0x3;
        if (alpha && !alpha->payload.empty())
            m_alphaCoding = (alpha->payload[0] & compression) == 0 ? AlphaCoding::raw : AlphaCoding::lossless;
    }
    m_alpha = features.has_alpha || !coversCanvas();
    m_valid = true;
}

int64_t WebpDecoder::libraryBytes() const
{
    const int64_t width = m_frame.width;
    const int64_t height = m_frame.height;
    int64_t held = libraryFixedBytes + width * libraryBytesPerColumn;
    if (m_lossless)
        held += losslessBytes(width, height);
    // A lossy picture's alpha is decoded whole into a plane of its own, through a lossless
    // picture when it is coded as one.
    if (m_alphaCoding != AlphaCoding::none)
        held += width * height;
    if (m_alphaCoding == AlphaCoding::lossless)
        held += losslessBytes(width, height);
    return held;
}

int64_t WebpDecoder::heldBytes(Size target, bool cropped) const
{
    int64_t held = target.pixels() * 4 + libraryBytes();
    const Rect canvas{0, 0, m_canvas.width, m_canvas.height};
    const Rect region = cropped ? RowScaler::centredCrop(m_canvas, target, target) : canvas;
    if (!coversCanvas() && (region != canvas || target != m_canvas)) {
        // The frame's part that the result shows, a row of the canvas, and the scaler's sums.
        const Rect shown = intersected(m_frame, region);
        held += (int64_t(shown.width) + 1) * (shown.height + 1) * 4 + int64_t(m_canvas.width) * 4
                + scalerBytes(target, region);
    }
    return held;
}

bool WebpDecoder::read(Size target, const std::atomic_bool *cancelled, bool cropped, uint32_t *into)
{
    if (!m_valid || target.isEmpty() || target.width > m_canvas.width || target.height > m_canvas.height)
        return false;
    const Rect canvas{0, 0, m_canvas.width, m_canvas.height};
    const Rect region = cropped ? RowScaler::centredCrop(m_canvas, target, target) : canvas;
    const auto out = reinterpret_cast<uint8_t *>(into);
    if (coversCanvas())
        return decodeInto(m_coded, m_canvas, region, target, out, target.width * 4, cancelled);
    if (region == canvas && target == m_canvas) {
        const size_t at = size_t(m_frame.y) * size_t(m_canvas.width) + size_t(m_frame.x);
        return decodeInto(m_coded, m_frame.size(), {0, 0, m_frame.width, m_frame.height}, m_frame.size(),
                          out + at * 4, m_canvas.width * 4, cancelled);
    }
    return readFrameOntoCanvas(target, region, cancelled, into);
}

bool WebpDecoder::readFrameOntoCanvas(Size target, Rect region, const std::atomic_bool *cancelled, uint32_t *into)
{
    RowScaler scaler(m_canvas, target, true, turnNone, region, into);
    if (!scaler.isValid())
        return false;
    // Only the part of the frame the result shows is decoded; libwebp crops a lossy picture from
    // even coordinates, so its crop takes in the column and row before an odd corner.
    const Rect shown = intersected(m_frame, region);
    Rect crop{shown.x - m_frame.x, shown.y - m_frame.y, shown.width, shown.height};
    if (!m_lossless)
        crop = {crop.x & ~1, crop.y & ~1, crop.width + (crop.x & 1), crop.height + (crop.y & 1)};
    const int skipX = shown.x - m_frame.x - crop.x;
    const int skipY = shown.y - m_frame.y - crop.y;
    std::vector<uint32_t> frame;
    if (!shown.isEmpty()) {
        frame.resize(size_t(crop.size().pixels()));
        if (!decodeInto(m_coded, m_frame.size(), crop, crop.size(), reinterpret_cast<uint8_t *>(frame.data()),
                        crop.width * 4, cancelled))
            return false;
    }
    std::vector<uint32_t> row(size_t(m_canvas.width), 0);
    for (int y = 0; y < region.bottom(); ++y) {
        if (isCancelled(cancelled))
            return false;
        if (!frame.empty() && y >= shown.y && y < shown.bottom()) {
            const uint32_t *from = frame.data() + size_t(y - shown.y + skipY) * size_t(crop.width) + size_t(skipX);
            std::copy(from, from + shown.width, row.begin() + shown.x);
        } else if (y == shown.bottom()) {
            std::fill(row.begin() + shown.x, row.begin() + shown.right(), 0);
        }
        scaler.addRow(row.data());
    }
    return true;
}

} // namespace decoder
