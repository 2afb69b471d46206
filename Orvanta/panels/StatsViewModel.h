#pragma once

#include "core/IssueStats.h"
#include "core/StatsDetails.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// One sector of the ring chart by status.
struct StatusSlice
{
    QString label;
    qint64 count = 0;

    bool operator==(const StatusSlice &) const = default;
};

// One bar of the chart by category.
struct CategoryCount
{
    QString label;
    qint64 count = 0;

    bool operator==(const CategoryCount &) const = default;
};

// The statistics panel's data: the counts, the breakdowns and the state of the last load. A load
// asks for both at once; the counts land as soon as they arrive, and a failure of either shows
// the error (the counts' failure winning).
class StatsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)

public:
    explicit StatsViewModel(QObject *parent = nullptr);

    const IssueStats &stats() const { return m_stats; }
    const StatsDetails &details() const { return m_details; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }

    // Runs to its end even when the panel goes.
    QCoro::Task<> load(AppSettings &settings, SessionStore *session);

    // Open, in progress and resolved, each from the breakdown when it has the status and from the
    // counts otherwise; statuses without tasks left out.
    QList<StatusSlice> statusSlices() const;
    // Every category, the largest first; equal counts keep the breakdown's order.
    QList<CategoryCount> categoryCounts() const;

signals:
    void statsChanged();
    void detailsChanged();
    void isLoadingChanged();
    void errorMessageChanged();

private:
    void setStats(const IssueStats &stats);
    void setDetails(const StatsDetails &details);
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);

    IssueStats m_stats;
    StatsDetails m_details;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};
