#pragma once

#include "core/Issue.h"

#include <QtGlobal>

#include <optional>

// What a real-time event says happened. Switch on `kind`; `issue` is set for created and
// updated, `id` for deleted.
struct IssueRealtimeEvent
{
    enum class Kind { created, updated, deleted, settingsUpdated };

    Kind kind = Kind::settingsUpdated;
    std::optional<Issue> issue;
    qint64 id = 0;

    static IssueRealtimeEvent created(const Issue &issue) { return {Kind::created, issue, 0}; }
    static IssueRealtimeEvent updated(const Issue &issue) { return {Kind::updated, issue, 0}; }
    static IssueRealtimeEvent deleted(qint64 id) { return {Kind::deleted, std::nullopt, id}; }
    static IssueRealtimeEvent settingsUpdated() { return {Kind::settingsUpdated, std::nullopt, 0}; }

    bool operator==(const IssueRealtimeEvent &) const = default;
};
