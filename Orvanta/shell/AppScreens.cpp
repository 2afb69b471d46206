/*
 * Fills a single registry with functions that build the application's screens and dialogs, some
 * keyed by panel or account sheet, others held in members of their own. The registry is made on
 * the first call and the same one is handed out on later calls. Its functions capture nothing:
 * context, ids and parent or opener arrive with each call, so no screen exists until one is asked
 * for. The concrete view classes are named only in this source, so users of the header need not
 * include them.
 */
#include "shell/AppScreens.h"

#include "account/ContactView.h"
#include "account/ForgotPasswordView.h"
#include "account/ProfileView.h"
#include "account/ResetPasswordView.h"
#include "editor/IssueEditorView.h"
#include "panels/AdminView.h"
#include "panels/NotificationsView.h"
#include "panels/StatsView.h"
#include "plans/PlanView.h"
#include "tasks/IssueDetailView.h"
#include "tasks/IssueListView.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"

std::shared_ptr<const ScreenRegistry> appScreens()
{
    // The lambda runs once, on the first call; C++ guards the initialisation of a local static, so
    // even simultaneous first calls build one registry. The static pointer holds a reference of
    // its own, so the registry outlives the windows that use it.
    static const std::shared_ptr<const ScreenRegistry> screens = [] {
        auto registry = std::make_shared<ScreenRegistry>();
        registry->issueEditor = [](const ScreenContext &context, const IssueEditorRequest &request,
                                   QWidget *opener) -> QDialog * {
            return IssueEditorView::openSheet(context, request, opener);
        };

        // Account sheets: the profile (main window), support (both windows), password recovery and reset (sign-in).
        registry->accountSheets[AccountSheet::profile] = [](const ScreenContext &c, QWidget *opener) -> QDialog * {
            return ProfileView::open(c, opener);
        };
        registry->accountSheets[AccountSheet::contact] = [](const ScreenContext &c, QWidget *opener) -> QDialog * {
            return ContactView::open(c, opener);
        };
        registry->accountSheets[AccountSheet::forgotPassword] = [](const ScreenContext &c, QWidget *opener) -> QDialog * {
            return ForgotPasswordView::open(c, opener);
        };
        registry->accountSheets[AccountSheet::resetPassword] = [](const ScreenContext &c, QWidget *opener) -> QDialog * {
            return ResetPasswordView::open(c, opener);
        };

        registry->issueScreen = [](const ScreenContext &c, qint64 id, QWidget *parent) -> QWidget * {
            return new IssueDetailView(c, id, parent);
        };
        registry->panels[MainPanel::issues] = [](const ScreenContext &context, QWidget *parent) -> QWidget * {
            return new IssueListView(context, parent);
        };

        // Notifications, statistics and administration panels.
        registry->panels[MainPanel::notifications] = [](const ScreenContext &c, QWidget *p) { return new NotificationsView(c, p); };
        // With no return type written, the lambda returns a StatsView pointer, which converts to
        // the QWidget pointer that the other panel functions declare explicitly.
        registry->panels[MainPanel::stats] = [](const ScreenContext &c, QWidget *p) { return new StatsView(c, p); };
        registry->panels[MainPanel::admin] = [](const ScreenContext &c, QWidget *p) { return new AdminView(c, p); };

        // The plan screen: the "Plano" panel, and the sheet a task's detail opens on its plan.
        registry->panels[MainPanel::plan] = [](const ScreenContext &context, QWidget *parent) -> QWidget * {
            // The panel names neither a plan nor a task to highlight; planScreen below builds the
            // same class but passes on the values its caller gives.
            return new PlanView(context, std::nullopt, std::nullopt, parent);
        };
        registry->planScreen = [](const ScreenContext &context, std::optional<qint64> initialMapID,
                                  std::optional<qint64> highlightIssueID, QWidget *parent) -> QWidget * {
            return new PlanView(context, initialMapID, highlightIssueID, parent);
        };
        // The pointer turns into one to a const registry here, so entries can be added only inside
        // this lambda.
        return registry;
    }();
    return screens;
}
