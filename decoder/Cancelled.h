#pragma once

#include <atomic>

namespace decoder {

// Whether the decode's caller no longer wants it (no flag: it always does).
inline bool isCancelled(const std::atomic_bool *cancelled)
{
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

} // namespace decoder
