#pragma once

#include <QObject>

// How a screen opens a task without knowing where it is shown: it asks its navigator, and the
// navigation stack that owns the navigator pushes the task's detail. The main window's stack and
// the stack inside a sheet each have one.
class IssueNavigator : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void openIssue(qint64 issueID) { emit issueRequested(issueID); }

signals:
    void issueRequested(qint64 issueID);
};
