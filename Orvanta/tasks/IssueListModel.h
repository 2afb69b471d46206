#pragma once

#include "core/Issue.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>

#include <optional>

// The tasks of the list, in list order, as rows for a view. Every change reaches the view as the
// smallest model signal: a page appended is one insertion at the end, a task put at the top one
// insertion at row 0, a replaced task one dataChanged of its row, a removed task one removal; only
// a new first page resets. No two rows share a task id.
//
// While `showsLoadingRow` is set one more row follows the tasks: the spinner row of a next page
// being loaded. It carries no task.
class IssueListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IssueRole = Qt::UserRole + 1, // the Issue
        IssueIDRole,                  // its id (qint64)
        LoadingRowRole,               // true on the spinner row only
    };

    explicit IssueListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Issue> &issues() const { return m_issues; }
    int count() const { return int(m_issues.size()); }
    bool contains(qint64 id) const { return m_ids.contains(id); }
    std::optional<int> rowOf(qint64 id) const;
    // The task of a row, or null for the spinner row and rows out of range.
    const Issue *issueAt(int row) const;

    // Replaces every row (one reset). A task whose id came earlier in the list is left out.
    void reset(const QList<Issue> &issues);
    // Appends the tasks whose ids are not listed yet, in their order (one insertion); returns how
    // many were appended.
    int append(const QList<Issue> &issues);
    // Puts the task at the top unless its id is listed; returns whether it did.
    bool insertAtTop(const Issue &issue);
    // Replaces the listed task of the same id in place; returns whether one was listed.
    bool replace(const Issue &issue);
    // Removes the task of that id; returns whether one was listed.
    bool remove(qint64 id);

    bool showsLoadingRow() const { return m_showsLoadingRow; }
    void setShowsLoadingRow(bool shows);

private:
    QList<Issue> m_issues;
    QSet<qint64> m_ids;
    bool m_showsLoadingRow = false;
};
