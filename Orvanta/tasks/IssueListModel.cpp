/*
 * Holds the rows of the task list as a list of tasks plus a set of their ids, so whether a task is
 * listed is known without a walk. The mutators change both inside the matching begin and end
 * calls, keeping the view in step. The loading row is not stored: a flag adds one row at index
 * count(), just past the last task.
 */
#include "tasks/IssueListModel.h"

IssueListModel::IssueListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int IssueListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return count() + (m_showsLoadingRow ? 1 : 0);
}

QVariant IssueListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Past the index check, the one row without a task is the loading row: with 20 tasks and the
    // flag set, that is row 20.
    const Issue *issue = issueAt(index.row());
    if (role == LoadingRowRole)
        return issue == nullptr;
    if (!issue)
        return role == Qt::AccessibleTextRole ? QVariant(QStringLiteral("Cargando")) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return issue->title;
    case IssueRole:
        return QVariant::fromValue(*issue);
    case IssueIDRole:
        return issue->id;
    default:
        return {};
    }
}

QHash<int, QByteArray> IssueListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IssueRole, "issue");
    names.insert(IssueIDRole, "issueID");
    names.insert(LoadingRowRole, "loadingRow");
    return names;
}

std::optional<int> IssueListModel::rowOf(qint64 id) const
{
    // The set rules out unlisted ids before the linear walk.
    if (!m_ids.contains(id))
        return std::nullopt;
    for (int row = 0; row < count(); ++row) {
        if (m_issues.at(row).id == id)
            return row;
    }
    return std::nullopt;
}

const Issue *IssueListModel::issueAt(int row) const
{
    return row >= 0 && row < count() ? &m_issues.at(row) : nullptr;
}

void IssueListModel::reset(const QList<Issue> &issues)
{
    beginResetModel();
    m_issues.clear();
    m_ids.clear();
    m_issues.reserve(issues.size());
    for (const Issue &issue : issues) {
        // The first of equal ids wins: 5, 7, 5 is stored as 5, 7.
        if (!m_ids.contains(issue.id)) {
            m_ids.insert(issue.id);
            m_issues.append(issue);
        }
    }
    endResetModel();
}

int IssueListModel::append(const QList<Issue> &issues)
{
    // Gathered before any signal, because the insertion must announce its exact range and an empty
    // page must announce nothing. The second set catches an id repeated within the page itself.
    QList<Issue> fresh;
    QSet<qint64> freshIDs;
    for (const Issue &issue : issues) {
        if (!m_ids.contains(issue.id) && !freshIDs.contains(issue.id)) {
            freshIDs.insert(issue.id);
            fresh.append(issue);
        }
    }
    if (fresh.isEmpty())
        return 0;
    // With 20 tasks and 3 fresh ones this announces rows 20 to 22; a loading row moves from 20 to
    // 23.
    beginInsertRows({}, count(), count() + int(fresh.size()) - 1);
    m_issues.append(fresh);
    m_ids.unite(freshIDs);
    endInsertRows();
    return int(fresh.size());
}

bool IssueListModel::insertAtTop(const Issue &issue)
{
    if (m_ids.contains(issue.id))
        return false;
    beginInsertRows({}, 0, 0);
    m_issues.prepend(issue);
    m_ids.insert(issue.id);
    endInsertRows();
    return true;
}

bool IssueListModel::replace(const Issue &issue)
{
    const std::optional<int> row = rowOf(issue.id);
    if (!row)
        return false;
    // An equal task still counts as listed, but the view is not asked to repaint.
    if (m_issues.at(*row) == issue)
        return true;
    m_issues[*row] = issue;
    const QModelIndex changed = index(*row);
    emit dataChanged(changed, changed);
    return true;
}

bool IssueListModel::remove(qint64 id)
{
    const std::optional<int> row = rowOf(id);
    if (!row)
        return false;
    beginRemoveRows({}, *row, *row);
    m_issues.removeAt(*row);
    m_ids.remove(id);
    endRemoveRows();
    return true;
}

void IssueListModel::setShowsLoadingRow(bool shows)
{
    if (m_showsLoadingRow == shows)
        return;
    if (shows) {
        // count() leaves the loading row out, so it is that row's index on both insertion and
        // removal. The flag flips between begin and end because rowCount() reads it.
        beginInsertRows({}, count(), count());
        m_showsLoadingRow = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, count(), count());
        m_showsLoadingRow = false;
        endRemoveRows();
    }
}
