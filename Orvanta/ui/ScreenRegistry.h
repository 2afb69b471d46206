#pragma once

#include "core/IssueEditorMode.h"
#include "ui/MainPanel.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QDialog;
class QWidget;
struct ScreenContext;

// What the task editor is opened with: its mode, the presets the plan screen gives (plan and the
// X and Y texts of the clicked point), and the opener's callback for the saved task.
struct IssueEditorRequest
{
    IssueEditorMode mode;
    std::optional<qint64> mapID;
    std::optional<QString> x;
    std::optional<QString> y;
    std::function<void(const Issue &)> onSaved;
};

// The sheets of the account screens, opened from the sign-in screen and the main window.
enum class AccountSheet { profile, contact, forgotPassword, resetPassword };

// Where the windows find the screens they show, so that a screen plugs in with one line in
// AppScreens.cpp and no window is edited for it. The shell builds the application's registry and
// hands it down in every ScreenContext; a screen reaches other screens only through that one.
// Every builder parents what it makes to `parent`.
// A registry without a panel or task screen (a test's) shows an empty page named after it, and
// opens no sheet it lacks.
class ScreenRegistry
{
public:
    using PanelFactory = std::function<QWidget *(const ScreenContext &, QWidget *parent)>;
    using IssueScreenFactory = std::function<QWidget *(const ScreenContext &, qint64 issueID, QWidget *parent)>;
    using PlanScreenFactory = std::function<QWidget *(const ScreenContext &, std::optional<qint64> initialMapID,
                                                      std::optional<qint64> highlightIssueID, QWidget *parent)>;
    // Opens the editor sheet over `opener` and returns it.
    using EditorOpener = std::function<QDialog *(const ScreenContext &, const IssueEditorRequest &, QWidget *opener)>;
    using SheetOpener = std::function<QDialog *(const ScreenContext &, QWidget *opener)>;

    std::map<MainPanel, PanelFactory> panels;
    IssueScreenFactory issueScreen;  // what a task id pushed on a navigation stack opens
    PlanScreenFactory planScreen;    // the plan screen, for the detail's plan sheet
    EditorOpener issueEditor;
    std::map<AccountSheet, SheetOpener> accountSheets;

    QWidget *makePanel(MainPanel panel, const ScreenContext &context, QWidget *parent) const;
    QWidget *makeIssueScreen(qint64 issueID, const ScreenContext &context, QWidget *parent) const;
    // Null when no editor is registered.
    QDialog *openIssueEditor(const ScreenContext &context, const IssueEditorRequest &request, QWidget *opener) const;
    // Null when no plan screen is registered. The plan screen on `initialMapID` with `highlightIssueID` marked, as the root of a navigation
    // stack of its own inside a sheet: task ids it opens push their detail inside the sheet.
    QDialog *openPlanSheet(const ScreenContext &context, std::optional<qint64> initialMapID,
                           std::optional<qint64> highlightIssueID, QWidget *opener) const;
    // Null when that sheet is not registered.
    QDialog *openAccountSheet(AccountSheet sheet, const ScreenContext &context, QWidget *opener) const;

    // The object names the screens carry.
    static QString screenName(MainPanel panel);
    static QString screenName(AccountSheet sheet);
    static QString title(AccountSheet sheet);
};
