/*
 * Keeps one process-wide set of life bounds behind a mutex; readers get a copy, so a later
 * override leaves bounds already taken unchanged.
 */
#include "imaging/DecoderLimits.h"

#include <mutex>

namespace {

struct LifeBounds
{
    std::mutex mutex;
    DecoderLifeBounds bounds;
};

// Never destroyed: a decode the program's exit waits for still reads it.
LifeBounds &lifeBounds()
{
    static LifeBounds *const shared = new LifeBounds;
    return *shared;
}

} // namespace

DecoderLifeBounds decoderLifeBounds()
{
    const std::lock_guard lock(lifeBounds().mutex);
    return lifeBounds().bounds;
}

#ifdef ORVANTA_DECODER_TEST_REQUESTS
ScopedDecoderLifeBounds::ScopedDecoderLifeBounds(const DecoderLifeBounds &bounds)
    : m_previous(decoderLifeBounds())
{
    // m_previous was read under its own lock, already released; calling decoderLifeBounds() from
    // here on would lock the non-recursive mutex twice.
    const std::lock_guard lock(lifeBounds().mutex);
    lifeBounds().bounds = bounds;
}

ScopedDecoderLifeBounds::~ScopedDecoderLifeBounds()
{
    const std::lock_guard lock(lifeBounds().mutex);
    // Nested overrides must end in reverse order to restore the right bounds.
    lifeBounds().bounds = m_previous;
}
#endif
