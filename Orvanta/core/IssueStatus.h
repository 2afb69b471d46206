#pragma once

#include "core/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The state of a task, in the order pickers offer it.
enum class IssueStatus { open, inProgress, resolved };

QString wireValue(IssueStatus status);
// Exact, case-sensitive match of a wire value; any other text gives no case.
std::optional<IssueStatus> issueStatusFromWire(const QString &text);
QList<IssueStatus> allIssueStatuses();

inline size_t qHash(IssueStatus status, size_t seed = 0) noexcept
{
    return qHash(wireValue(status), seed);
}

namespace Json {
// Read on its own a status must be one of the wire values; Issue has its own fallback.
template<>
struct Codec<IssueStatus>
{
    template<typename V>
    static IssueStatus decode(const V &v)
    {
        const std::optional<IssueStatus> status = issueStatusFromWire(Codec<QString>::decode(v));
        if (!status)
            fail(QStringLiteral("unknown status"));
        return *status;
    }
};
} // namespace Json
