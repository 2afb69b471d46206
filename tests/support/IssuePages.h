#pragma once

// Tasks and pages of tasks for tests of the task list.
//
//   server.enqueue(RecordingServer::Reply::json(200, issuesPage(sampleIssues(1, 50), 120)));

#include "core/Issue.h"
#include "core/Paginated.h"

#include <QJsonDocument>
#include <QList>
#include <QString>

#include <optional>

// A task with an id, the title "Tarea <id>" and nothing optional.
inline Issue sampleIssue(qint64 id)
{
    Issue issue;
    issue.id = id;
    issue.title = QStringLiteral("Tarea %1").arg(id);
    issue.category = QStringLiteral("Electricidad");
    issue.createdAt = QStringLiteral("2024-03-01T10:00:00Z");
    return issue;
}

// Tasks first..last.
inline QList<Issue> sampleIssues(qint64 first, qint64 last)
{
    QList<Issue> list;
    for (qint64 id = first; id <= last; ++id)
        list.append(sampleIssue(id));
    return list;
}

// The JSON of one page of GET /v1/issues.
inline QByteArray issuesPage(const QList<Issue> &items, std::optional<qint64> total)
{
    Paginated<Issue> reply;
    reply.items = items;
    reply.total = total;
    return QJsonDocument(reply.toJson()).toJson(QJsonDocument::Compact);
}
