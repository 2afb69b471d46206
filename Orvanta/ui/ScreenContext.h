#pragma once

#include "core/AppSettings.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "ui/IssueNavigator.h"

#include <QPointer>

#include <memory>

class ScreenRegistry;

// What a screen receives from whoever shows it: the long-lived objects it passes to its view
// model's operations, the navigator of the stack it is shown in (to open a task by id), and the
// registry through which it opens other screens (the task editor, the plan sheet, the account
// sheets). Copied freely; every pointer may be gone by the time a late callback reads it.
struct ScreenContext
{
    QPointer<AppSettings> settings;
    QPointer<SessionStore> session;
    QPointer<SocketClient> socket;
    // Absent where no stack hosts the screen (a sheet without one).
    QPointer<IssueNavigator> navigator;
    std::shared_ptr<const ScreenRegistry> screens;

    // Opens a task's detail on the stack this screen is shown in, when there is one.
    void openIssue(qint64 issueID) const;
};
