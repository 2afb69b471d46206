/*
 * Maps a status to its wire text and back; the way back searches allIssueStatuses() using
 * wireValue(), so a new case must be added to both.
 */
#include "core/IssueStatus.h"

QString wireValue(IssueStatus status)
{
    switch (status) {
    case IssueStatus::open:
        return QStringLiteral("open");
    case IssueStatus::inProgress:
        return QStringLiteral("in_progress");
    case IssueStatus::resolved:
        return QStringLiteral("resolved");
    }
    // Only a value outside the enum gets here.
    Q_UNREACHABLE();
}

std::optional<IssueStatus> issueStatusFromWire(const QString &text)
{
    for (IssueStatus status : allIssueStatuses()) {
        if (text == wireValue(status))
            return status;
    }
    return std::nullopt;
}

QList<IssueStatus> allIssueStatuses()
{
    return {IssueStatus::open, IssueStatus::inProgress, IssueStatus::resolved};
}
