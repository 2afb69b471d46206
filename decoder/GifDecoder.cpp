/*
 * Decodes the first frame of a GIF into a scaled picture, using giflib over bytes held in memory.
 * The constructor reads as far as the frame's description and turns the colour table into ready
 * pixel words. Reading then carries on from that very point in the stream: it lays the frame's
 * lines over a screen-wide row of background and hands each row, top to bottom, to the scaler,
 * which writes the result. Because the stream only moves forward, a decoder can be read once.
 */
#include "decoder/GifDecoder.h"

#include "decoder/Cancelled.h"
#include "decoder/Pixels.h"
#include "decoder/RowScaler.h"
#include "decoder/ScalerBytes.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace decoder {

namespace {

// giflib's own: its state, the string tables of its decompressor, the colour tables.
constexpr int64_t libraryBytes = 64 * 1024;

constexpr uint32_t opaqueBlack = opaque(0, 0, 0);
constexpr uint32_t opaqueWhite = opaque(0xff, 0xff, 0xff);

uint32_t colourWord(const GifColorType &colour)
{
    return opaque(colour.Red, colour.Green, colour.Blue);
}

struct Source
{
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// Copies at most what is left of the input. At its end the count returned falls short of the one
// asked for, which giflib takes as a read error, so a truncated file fails instead of overrunning.
int readSource(GifFileType *gif, GifByteType *into, int length)
{
    auto *source = static_cast<Source *>(gif->UserData);
    const size_t given = std::min(size_t(std::max(length, 0)), source->bytes.size() - source->at);
    std::memcpy(into, source->bytes.data() + source->at, given);
    source->at += given;
    return int(given);
}

struct Closer
{
    void operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }
};

} // namespace

// giflib keeps a pointer to the source, so the source must stay at its address while the file is
// open. It is declared before the handle and therefore outlives it on destruction.
struct GifDecoder::State
{
    Source source;
    std::unique_ptr<GifFileType, Closer> gif;
    // The premultiplied word of each colour index, and of what lies outside the frame.
    std::array<uint32_t, 256> words{};
    uint32_t background = 0;
};

GifDecoder::GifDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled)
    : m_state(std::make_unique<State>())
{
    // Only a view is kept: the caller's bytes must live until the last read.
    m_state->source.bytes = bytes;
    int error = 0;
    m_state->gif.reset(DGifOpen(&m_state->source, readSource, &error));
    GifFileType *gif = m_state->gif.get();
    if (!gif)
        return;
    // The records up to the first frame; of them only a graphic control block's transparent
    // colour tells anything about it.
    for (GifRecordType record = UNDEFINED_RECORD_TYPE; record != IMAGE_DESC_RECORD_TYPE;) {
        if (isCancelled(cancelled) || DGifGetRecordType(gif, &record) == GIF_ERROR
            || record == TERMINATE_RECORD_TYPE)
            return;
        if (record != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
            return;
        GraphicsControlBlock control;
        // A later control block replaces the value of an earlier one.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            m_transparent = control.TransparentColor;
        // An extension's remaining sub-blocks must be read through before the next record can be.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                return;
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return;
    const GifImageDesc &frame = gif->Image;
    m_frame = {frame.Left, frame.Top, frame.Width, frame.Height};
    m_interlaced = frame.Interlace;
    // A screen side given as zero falls back to the frame's far edge: a frame at 10 that is 50
    // wide makes a screen 60 wide.
    m_screen = {gif->SWidth > 0 ? gif->SWidth : m_frame.right(), gif->SHeight > 0 ? gif->SHeight : m_frame.bottom()};
    if (m_screen.isEmpty() || m_screen.pixels() > maxPixels || m_frame.size().pixels() > maxPixels)
        return;

    // All 256 words are filled, so any index byte a damaged frame holds finds an entry. With a
    // table of 4 colours, index 5 becomes white, or clear if the picture has a transparent colour.
    const bool transparent = m_transparent >= 0;
    const ColorMapObject *map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const uint32_t pastTable = transparent ? 0 : opaqueWhite;
    for (int index = 0; index < 256; ++index) {
        uint32_t &word = m_state->words[size_t(index)];
        if (!map)
            word = transparent ? 0 : opaqueBlack;
        else
            word = index < map->ColorCount ? colourWord(map->Colors[index]) : pastTable;
    }
    // The background is looked up in the global table even when the frame brings its own.
    const ColorMapObject *global = gif->SColorMap;
    const int background = gif->SBackGroundColor;
    if (transparent)
        m_state->words[size_t(m_transparent)] = 0; // and the background stays transparent
    else if (!global)
        m_state->background = opaqueBlack;
    else
        m_state->background = background < global->ColorCount ? colourWord(global->Colors[background]) : opaqueWhite;
    m_valid = true;
}

GifDecoder::~GifDecoder() = default;

// On a screen 100 wide, a frame at 80 that is 50 wide shows 20 columns.
Rect GifDecoder::visibleFrame() const
{
    return intersected(m_frame, {0, 0, m_screen.width, m_screen.height});
}

// Adds up the buffers that read fills, and must change with them, since decode picks the target
// size and reserves room by this sum. An interlaced frame costs one more byte per visible pixel.
int64_t GifDecoder::heldBytes(Size target, bool cropped) const
{
    const Rect screen{0, 0, m_screen.width, m_screen.height};
    const Rect region = cropped ? RowScaler::centredCrop(m_screen, target, target) : screen;
    const int64_t indices = m_interlaced ? visibleFrame().size().pixels() : 0;
    return target.pixels() * 4 + scalerBytes(target, region) + int64_t(m_screen.width) * 4 + m_frame.width + indices
           + libraryBytes;
}

bool GifDecoder::read(Size target, const std::atomic_bool *cancelled, bool cropped, uint32_t *into)
{
    if (!m_valid || target.isEmpty() || target.width > m_screen.width || target.height > m_screen.height)
        return false;
    m_valid = false; // giflib reads on from where it is
    const Rect region = cropped ? RowScaler::centredCrop(m_screen, target, target) : Rect{};
    RowScaler scaler(m_screen, target, hasAlpha(), turnNone, region, into);
    if (!scaler.isValid())
        return false;
    GifFileType *gif = m_state->gif.get();
    // A frame starts on the screen or past it, never before it: what shows of it is its start.
    const Rect visible = visibleFrame();
    // As wide as the whole frame, even where it runs off the screen, because giflib is asked for
    // full lines.
    std::vector<GifPixelType> line(size_t(m_frame.width));
    // The lines of the frame on the screen, in the order giflib gives them; those of an interlaced
    // frame kept until all are in.
    std::vector<GifPixelType> indices;
    if (m_interlaced && !visible.isEmpty()) {
        indices.resize(size_t(visible.size().pixels()));
        struct Pass { int first, step; };
        // First row and step of each pass: a frame 10 rows high arrives as 0, 8, 4, 2, 6, 1, 3, 5,
        // 7, 9.
        constexpr Pass passes[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        int rowsLeft = visible.height;
        for (const Pass pass : passes) {
            for (int y = pass.first; y < m_frame.height && rowsLeft > 0; y += pass.step) {
                if (isCancelled(cancelled) || DGifGetLine(gif, line.data(), m_frame.width) == GIF_ERROR)
                    return false;
                // A line below the screen still has to be decoded to reach those after it, but is
                // dropped.
                if (y >= visible.height)
                    continue;
                std::copy_n(line.begin(), visible.width, indices.begin() + int64_t(y) * visible.width);
                --rowsLeft;
            }
        }
    }
    // Rows below the crop are never decoded; those above it still pass through the scaler.
    const int bottom = region.isEmpty() ? m_screen.height : region.bottom();
    std::vector<uint32_t> row(size_t(m_screen.width), m_state->background);
    for (int y = 0; y < bottom; ++y) {
        if (isCancelled(cancelled))
            return false;
        if (y >= visible.y && y < visible.bottom()) {
            // Lines that are not interlaced arrive in screen order, so one is decoded just as its
            // row is due.
            if (!m_interlaced && DGifGetLine(gif, line.data(), m_frame.width) == GIF_ERROR)
                return false;
            const GifPixelType *from = m_interlaced ? indices.data() + int64_t(y - visible.y) * visible.width
                                                    : line.data();
            std::transform(from, from + visible.width, row.begin() + visible.x,
                           [this](GifPixelType index) { return m_state->words[index]; });
        } else if (y == visible.bottom()) {
            // The row buffer is reused, so the frame's last line is wiped once; otherwise it would
            // repeat down to the bottom.
            std::fill_n(row.begin() + visible.x, visible.width, m_state->background);
        }
        scaler.addRow(row.data());
    }
    return true;
}

} // namespace decoder
