#pragma once

#include "core/Issue.h"

#include <optional>

// Whether the task editor creates a new task or edits one: in edit mode it holds the task as it
// was loaded, which is the base of the edit form.
struct IssueEditorMode
{
    std::optional<Issue> editing;

    static IssueEditorMode create() { return {}; }
    static IssueEditorMode edit(const Issue &issue) { return {issue}; }
    bool isCreate() const { return !editing.has_value(); }

    bool operator==(const IssueEditorMode &) const = default;
};
