// Picture bytes from a server or a user. Every picture goes through the decode at a tile's (its
// middle only), a thumbnail's, a screen's and a plan's size (no shown size): whatever it is, the
// result stays within the pixel limit and is of the size the request makes of the picture as
// measured, the heap the decode adds at its peak stays within the room it asked for (what the
// decoder says it holds, within what one decode may hold), and the decoder's "held whole" answer
// for a JPEG is libjpeg's own (progressive or coded in several scans).
//
// The bounds are a sixteenth of the app's (a quarter a side), so that a decode at the bound costs
// a sixteenth of the time; the paths are the same. The work bound is kept by -timeout (see
// fuzz/CMakeLists.txt for the flags).

#include "decoder/Decode.h"
#include "decoder/JpegDecoder.h"
#include "decoder/Sizing.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include <jpeglib.h>

namespace {

using decoder::Fit;
using decoder::Size;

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

constexpr decoder::Bounds bounds{
    .heldBytes = decoder::maxDecodeBytes / 16,
    .work = decoder::maxDecodeWork / 16,
    .pixels = decoder::maxPixels / 16,
    .budget = decoder::maxDecodeBytes / 16,
};

// What the decode allocates beside what it holds by its own count: the zlib and libjpeg state and
// the copies they make of a header.
constexpr int64_t heapSlack = 8 * 1024 * 1024;

// The heap in use, followed through the sanitizers' allocation hooks (absent without a sanitizer:
// then nothing is checked).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *) __attribute__((weak));

std::atomic<int64_t> heapInUse{0};
std::atomic<int64_t> heapPeak{0};
bool heapFollowed = false;

void allocated(const volatile void *, size_t size)
{
    const int64_t now = heapInUse.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void freed(const volatile void *pointer)
{
    if (pointer)
        heapInUse.fetch_sub(int64_t(__sanitizer_get_allocated_size(pointer)), std::memory_order_relaxed);
}

[[noreturn]] __attribute__((format(printf, 2, 3))) void breach(Size shown, const char *format, ...)
{
    std::fprintf(stderr, "decode at %dx%d: ", shown.width, shown.height);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::abort();
}

// The room a decode asks for, handed out from the heap: the result's buffer, which lives as long
// as the allowance.
class HeapAllowance final : public decoder::Allowance
{
public:
    explicit HeapAllowance(Size shown)
        : m_shown(shown)
    {
    }

    uint32_t *reserve(int64_t bytes, Size result, Size) override
    {
        if (++m_asked > 1)
            breach(m_shown, "room asked for %d times", m_asked);
        if (bytes > bounds.heldBytes)
            breach(m_shown, "%lld bytes asked for, %lld may be held", (long long)bytes, (long long)bounds.heldBytes);
        if (result.isEmpty() || result.pixels() * 4 > bytes)
            breach(m_shown, "a result of %dx%d in %lld bytes", result.width, result.height, (long long)bytes);
        m_reserved = bytes;
        m_result = result;
        m_pixels.assign(size_t(result.pixels()), 0);
        return m_pixels.data();
    }

    int64_t reserved() const { return m_reserved; }
    Size result() const { return m_result; }
    const uint32_t *pixels() const { return m_pixels.data(); }

private:
    Size m_shown;
    int m_asked = 0;
    int64_t m_reserved = 0;
    Size m_result;
    std::vector<uint32_t> m_pixels;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (__sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size)
        heapFollowed = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const std::optional<Size> measured = decoder::measure(bytes);
    const std::pair<Size, Fit> shapes[] = {
        {{96, 96}, Fit::crop}, {{96, 96}, Fit::whole}, {{1920, 1080}, Fit::whole}, {{}, Fit::whole}};
    for (const auto &[shown, fit] : shapes) {
        HeapAllowance allowance(shown);
        const int64_t before = heapInUse.load();
        heapPeak.store(before);
        const std::optional<decoder::Decoded> image = decoder::decode(bytes, {shown, fit, bounds}, allowance);
        const int64_t held = heapPeak.load() - before;
        // What the decode said it would hold, and asked room for, is what it held.
        if (heapFollowed && held > allowance.reserved() + heapSlack)
            breach(shown, "held %lld bytes, %lld reserved", (long long)held, (long long)allowance.reserved());
        if (!image)
            continue;
        const Size result = image->size;
        if (result.pixels() > bounds.pixels)
            breach(shown, "a result of %dx%d", result.width, result.height);
        if (image->pixels != allowance.pixels() || result != allowance.result())
            breach(shown, "a result of %dx%d outside the room given", result.width, result.height);
        if (!measured || image->full != *measured)
            breach(shown, "a picture of %dx%d, measured %dx%d", image->full.width, image->full.height,
                   measured ? measured->width : 0, measured ? measured->height : 0);
        if (!decoder::answerFits(result, image->full, shown, fit, bounds.pixels))
            breach(shown, "a result of %dx%d of a picture of %dx%d", result.width, result.height, image->full.width,
                   image->full.height);
    }
    decoder::JpegDecoder decoder(bytes);
    const int holdsWhole = libjpegHoldsWhole(data, size);
    if (decoder.isValid() && holdsWhole >= 0 && decoder.heldWhole() != (holdsWhole == 1))
        breach(decoder.size(), "held whole %d, libjpeg's answer %d", int(decoder.heldWhole()), holdsWhole);
    // A JPEG's work is counted scan by scan as the decode goes: a decode that ends counted no
    // more than it was allowed.
    if (decoder.isValid()) {
        const Size full = decoder.size();
        const Size thumbnail = std::max(full.width, full.height) <= 96 ? full : decoder::shapeAtLongestSide(full, 96);
        std::vector<uint32_t> pixels(size_t(thumbnail.pixels()), 0);
        const bool read = decoder.read(thumbnail, bounds.heldBytes, bounds.work, nullptr, false, pixels.data());
        if (read && decoder.workCounted() > bounds.work)
            breach(thumbnail, "%lld pixel passes counted", (long long)decoder.workCounted());
    }
    return 0;
}
