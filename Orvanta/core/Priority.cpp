/*
 * Translates priorities to their wire texts and back. The reverse lookup compares the text with
 * wireValue() of each listed priority, so the spellings stand in one place.
 */
#include "core/Priority.h"

QString wireValue(Priority priority)
{
    switch (priority) {
    case Priority::low:
        return QStringLiteral("low");
    case Priority::medium:
        return QStringLiteral("medium");
    case Priority::high:
        return QStringLiteral("high");
    case Priority::critical:
        return QStringLiteral("critical");
    }
    Q_UNREACHABLE();
}

std::optional<Priority> priorityFromWire(const QString &text)
{
    for (Priority priority : allPriorities()) {
        if (text == wireValue(priority))
            return priority;
    }
    return std::nullopt;
}

QList<Priority> allPriorities()
{
    // A priority left out here would also be unknown to priorityFromWire().
    return {Priority::low, Priority::medium, Priority::high, Priority::critical};
}
