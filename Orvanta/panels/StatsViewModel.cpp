/*
 * Loads the statistics and turns them into chart rows. load() starts two requests together,
 * publishes the counts when they arrive and then waits for the details; each setter stores before
 * it emits, so listeners read the new state. The object may be deleted while a request is pending,
 * so after each wait its members are touched only once `self` has been checked. statusSlices() and
 * categoryCounts() keep no cache and compute from the last stored results.
 */
#include "panels/StatsViewModel.h"

#include "core/FailureText.h"
#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

// The details request runs beside the counts; its result waits here until the counts are in.
QCoro::Task<> fetchDetails(OrvantaAPI api, std::shared_ptr<std::optional<StatsDetails>> result,
                           std::shared_ptr<std::exception_ptr> failure)
{
    // A failed request is stored, not thrown on, so awaiting the task later doesn't throw it and
    // the caller chooses which failure to show.
    try {
        *result = co_await api.fetchStatsDetails();
    } catch (...) {
        *failure = std::current_exception();
    }
}

} // namespace

StatsViewModel::StatsViewModel(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> StatsViewModel::load(AppSettings &settings, SessionStore *session)
{
    const QPointer<StatsViewModel> self(this);
    setLoading(true);
    setErrorMessage(std::nullopt);

    // Both requests start now. Deleting `detailsOwner` aborts the details when the counts fail.
    auto detailsOwner = std::make_unique<QObject>();
    auto details = std::make_shared<std::optional<StatsDetails>>();
    auto detailsFailure = std::make_shared<std::exception_ptr>();
    QCoro::Task<> detailsTask = fetchDetails(OrvantaAPI::make(settings, session, detailsOwner.get()), details, detailsFailure);

    std::optional<IssueStats> counts;
    std::exception_ptr countsFailure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, session);
        counts = co_await api.fetchStats();
    } catch (...) {
        // The exception is only stored here, because co_await isn't allowed inside a catch block
        // and the failure path has to await the details.
        countsFailure = std::current_exception();
    }
    if (countsFailure) {
        detailsOwner.reset();
        // Waits for the aborted request to finish; whatever it stored is ignored.
        co_await detailsTask;
        if (self) {
            setErrorMessage(failureText(countsFailure));
            setLoading(false);
        }
        co_return;
    }
    if (self)
        setStats(*counts);

    co_await detailsTask;
    if (!self)
        co_return;
    // Either the details or their failure is set by now. On failure the counts just stored stay,
    // and m_details keeps what an earlier load left there.
    if (*details)
        setDetails(**details);
    else
        setErrorMessage(failureText(*detailsFailure));
    setLoading(false);
}

QList<StatusSlice> StatsViewModel::statusSlices() const
{
    const struct
    {
        const char *key;
        qint64 fallback;
        QString label;
    } candidates[] = {
        {"open", m_stats.open, QStringLiteral("Abiertas")},
        {"in_progress", m_stats.inProgress, QStringLiteral("En proceso")},
        {"resolved", m_stats.resolved, QStringLiteral("Resueltas")},
    };
    QList<StatusSlice> slices;
    for (const auto &candidate : candidates) {
        const QString key = QString::fromLatin1(candidate.key);
        // A status present with 0 doesn't fall back to the counts: with 3 open in the counts and 0
        // under "open" in the breakdown, there is no open slice.
        const qint64 count = m_details.byStatus.contains(key) ? m_details.byStatus.value(key) : candidate.fallback;
        if (count > 0)
            slices.append({candidate.label, count});
    }
    return slices;
}

QList<CategoryCount> StatsViewModel::categoryCounts() const
{
    QList<CategoryCount> counts;
    for (auto it = m_details.byCategory.cbegin(); it != m_details.byCategory.cend(); ++it)
        counts.append({it.key(), it.value()});
    std::stable_sort(counts.begin(), counts.end(),
                     [](const CategoryCount &a, const CategoryCount &b) { return a.count > b.count; });
    return counts;
}

void StatsViewModel::setStats(const IssueStats &stats)
{
    m_stats = stats;
    emit statsChanged();
}

void StatsViewModel::setDetails(const StatsDetails &details)
{
    m_details = details;
    emit detailsChanged();
}

void StatsViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void StatsViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
