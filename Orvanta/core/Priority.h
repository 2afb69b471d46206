#pragma once

#include "core/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The urgency of a task, in the order pickers offer it.
enum class Priority { low, medium, high, critical };

QString wireValue(Priority priority);
// Exact, case-sensitive match of a wire value; any other text gives no case.
std::optional<Priority> priorityFromWire(const QString &text);
QList<Priority> allPriorities();

inline size_t qHash(Priority priority, size_t seed = 0) noexcept
{
    return qHash(wireValue(priority), seed);
}

namespace Json {
// Read on its own a priority must be one of the wire values; Issue has its own fallback.
template<>
struct Codec<Priority>
{
    template<typename V>
    static Priority decode(const V &v)
    {
        const std::optional<Priority> priority = priorityFromWire(Codec<QString>::decode(v));
        if (!priority)
            fail(QStringLiteral("unknown priority"));
        return *priority;
    }
};
} // namespace Json
