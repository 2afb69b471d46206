#include "decoder/Decode.h"

#include "decoder/Cancelled.h"
#include "decoder/Format.h"
#include "decoder/GifDecoder.h"
#include "decoder/JpegDecoder.h"
#include "decoder/PngDecoder.h"
#include "decoder/Sizing.h"
#include "decoder/WebpDecoder.h"

#include <algorithm>

namespace decoder {

namespace {

// The decoder of the format `bytes` are in, handed to `use`; none for a format that is not decoded.
template <typename Result, typename Use>
std::optional<Result> withDecoder(std::span<const uint8_t> bytes, const std::atomic_bool *cancelled, const Use &use)
{
    switch (sniffedFormat(bytes)) {
    case Format::png: {
        PngDecoder decoder(bytes, cancelled);
        return use(decoder);
    }
    case Format::jpeg: {
        JpegDecoder decoder(bytes, cancelled);
        return use(decoder);
    }
    case Format::gif: {
        GifDecoder decoder(bytes, cancelled);
        return use(decoder);
    }
    case Format::webp: {
        WebpDecoder decoder(bytes, cancelled);
        return use(decoder);
    }
    case Format::other:
        break;
    }
    return std::nullopt;
}

// A PNG's work is known from its header: one past the bound is refused before room is asked.
bool refusedBeforeRoom(const PngDecoder &decoder, const Bounds &bounds)
{
    return decoder.work() > bounds.work;
}

template <typename Decoder>
bool refusedBeforeRoom(const Decoder &, const Bounds &)
{
    return false;
}

// Each format's read within the bounds it takes.
bool readWithin(PngDecoder &decoder, Size target, const Bounds &bounds, const std::atomic_bool *cancelled, bool cropped,
                uint32_t *into)
{
    return decoder.read(target, bounds.work, cancelled, cropped, into);
}

bool readWithin(JpegDecoder &decoder, Size target, const Bounds &bounds, const std::atomic_bool *cancelled,
                bool cropped, uint32_t *into)
{
    return decoder.read(target, bounds.heldBytes, bounds.work, cancelled, cropped, into);
}

// A GIF's or a WebP's work is no more than its pixels, which its decoder bounds.
template <typename Decoder>
bool readWithin(Decoder &decoder, Size target, const Bounds &, const std::atomic_bool *cancelled, bool cropped,
                uint32_t *into)
{
    return decoder.read(target, cancelled, cropped, into);
}

// A picture read row by row: at the size that covers what it is shown in, or the largest that fits
// what a decode may hold, into the room the allowance gives.
template <typename Decoder>
std::optional<Decoded> decodeRows(Decoder &decoder, const Request &request, Allowance &allowance,
                                  const std::atomic_bool *cancelled)
{
    const Bounds &bounds = request.bounds;
    if (!decoder.isValid() || refusedBeforeRoom(decoder, bounds))
        return std::nullopt;
    const Size full = decoder.size();
    const DecodeShape shape = decodeShape(full, request.shown, request.fit, bounds.pixels);
    const bool cropped = shape.region.size() != full;
    const auto held = [&](Size size) { return decoder.heldBytes(size, cropped); };
    const std::optional<Size> target = fittingSize(shape.target, std::min(bounds.heldBytes, bounds.budget), held);
    if (!target)
        return std::nullopt;
    uint32_t *const into = allowance.reserve(held(*target), *target, full);
    if (!into || !readWithin(decoder, *target, bounds, cancelled, cropped, into) || isCancelled(cancelled))
        return std::nullopt;
    return Decoded{*target, full, decoder.hasAlpha(), into};
}

} // namespace

std::optional<Decoded> decode(std::span<const uint8_t> bytes, const Request &request, Allowance &allowance,
                              const std::atomic_bool *cancelled)
{
    return withDecoder<Decoded>(bytes, cancelled, [&](auto &decoder) {
        return decodeRows(decoder, request, allowance, cancelled);
    });
}

std::optional<Size> measure(std::span<const uint8_t> bytes)
{
    return withDecoder<Size>(bytes, nullptr, [](const auto &decoder) {
        return decoder.isValid() ? std::optional(decoder.size()) : std::nullopt;
    });
}

} // namespace decoder
