/*
 * Maps each status and priority to a fixed display word and colour through plain switches, one
 * pair of overloads per enum. Nothing is stored, so calls are independent of each other and of
 * order.
 */
#include "ui/IssueLabels.h"

#include "ui/Theme.h"

QString label(IssueStatus status)
{
    switch (status) {
    case IssueStatus::open: return QStringLiteral("Abierta");
    case IssueStatus::inProgress: return QStringLiteral("En proceso");
    case IssueStatus::resolved: return QStringLiteral("Resuelta");
    }
    // Reached only if the value matches no enumerator, which is undefined behaviour rather than a
    // fallback. The switch has no default, so a new enumerator needs its own case here and in
    // color().
    Q_UNREACHABLE();
}

QColor color(IssueStatus status)
{
    switch (status) {
    case IssueStatus::open: return themePurple();
    case IssueStatus::inProgress: return themeOrange();
    case IssueStatus::resolved: return themeGreen();
    }
    Q_UNREACHABLE();
}

QString label(Priority priority)
{
    switch (priority) {
    case Priority::low: return QStringLiteral("Baja");
    case Priority::medium: return QStringLiteral("Media");
    case Priority::high: return QStringLiteral("Alta");
    case Priority::critical: return QStringLiteral("Crítica");
    }
    Q_UNREACHABLE();
}

QColor color(Priority priority)
{
    switch (priority) {
    case Priority::low: return themeGreen();
    case Priority::medium: return colorFromHex(QStringLiteral("#f1c40f"));
    case Priority::high: return colorFromHex(QStringLiteral("#e67e22"));
    case Priority::critical: return themeRose();
    }
    Q_UNREACHABLE();
}
