/*
 * Turns an opened URL into a task id and keeps it in one slot. handleOpenedURL reads the URL
 * through the static issueID and stores the result through the setter, which signals only real
 * changes.
 */
#include "shell/DeepLinkRouter.h"

#include "core/DecimalInteger.h"

#include <QUrlQuery>

DeepLinkRouter::DeepLinkRouter(QObject *parent)
    : QObject(parent)
{
}

std::optional<qint64> DeepLinkRouter::issueID(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("orvanta"), Qt::CaseInsensitive) != 0)
        return std::nullopt;

    if (url.host().compare(QLatin1String("issue"), Qt::CaseInsensitive) == 0) {
        // The last non-empty path component: "/7/42" and "/42/" both end in "42".
        const QStringList components = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
        if (!components.isEmpty()) {
            if (const std::optional<qint64> id = parseDecimalInteger(components.last()))
                return id;
        }
    }

    if (!url.hasQuery())
        return std::nullopt;
    // Only the first "issue" item counts, even when its value is missing or no number.
    const QUrlQuery query(url);
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        // The item name is matched with case, unlike the scheme and host above.
        if (name == QLatin1String("issue"))
            return parseDecimalInteger(value);
    }
    return std::nullopt;
}

void DeepLinkRouter::setPendingIssueID(std::optional<qint64> id)
{
    // The same link opened again while its id still waits emits nothing; once the slot is cleared,
    // it signals again.
    if (m_pendingIssueID == id)
        return;
    m_pendingIssueID = id;
    emit pendingIssueIDChanged();
}

void DeepLinkRouter::handleOpenedURL(const QUrl &url)
{
    if (const std::optional<qint64> id = issueID(url))
        setPendingIssueID(id);
}
