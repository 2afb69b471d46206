#pragma once

#include "decoder/Decode.h"

#include <list>
#include <vector>

// Room for a decode from memory of the test's own, granted unless it refuses; it remembers what it
// was asked, and keeps every buffer it gave while it lives.
class TestAllowance : public decoder::Allowance
{
public:
    struct Asked
    {
        int64_t bytes = 0;
        decoder::Size result;
        decoder::Size full;
    };

    explicit TestAllowance(bool grants = true)
        : m_grants(grants)
    {
    }

    uint32_t *reserve(int64_t bytes, decoder::Size result, decoder::Size full) override
    {
        asked.push_back({bytes, result, full});
        if (!m_grants)
            return nullptr;
        return m_buffers.emplace_back(size_t(result.pixels()), 0u).data();
    }

    std::vector<Asked> asked;

private:
    bool m_grants;
    std::list<std::vector<uint32_t>> m_buffers;
};
