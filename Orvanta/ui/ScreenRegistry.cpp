/*
 * Turns a request for a panel, task screen or sheet into a widget by calling the builder
 * registered for it. Panels and task screens fall back to an empty named page, so their callers
 * get a widget even when no builder is set, while the sheet openers return null. The plan sheet is
 * the one assembled here, from the registered plan screen, a navigation stack and a close button.
 */
#include "ui/ScreenRegistry.h"

#include "ui/IssueNavigator.h"
#include "ui/NavigationStack.h"
#include "ui/ScreenContext.h"
#include "ui/Sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// What a registry without that screen (a test's) shows: an empty page carrying the screen's name.
QWidget *emptyScreen(const QString &name, QWidget *parent)
{
    auto *screen = new QWidget(parent);
    screen->setObjectName(name);
    return screen;
}

} // namespace

void ScreenContext::openIssue(qint64 issueID) const
{
    // The navigator may never have been set or may be destroyed by now; in both cases the request
    // is dropped.
    if (navigator)
        navigator->openIssue(issueID);
}

QString ScreenRegistry::screenName(MainPanel panel)
{
    switch (panel) {
    case MainPanel::issues: return QStringLiteral("IssueListView");
    case MainPanel::plan: return QStringLiteral("PlanView");
    case MainPanel::stats: return QStringLiteral("StatsView");
    case MainPanel::notifications: return QStringLiteral("NotificationsView");
    case MainPanel::admin: return QStringLiteral("AdminView");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new panel lacks its case.
    return {};
}

QString ScreenRegistry::screenName(AccountSheet sheet)
{
    switch (sheet) {
    case AccountSheet::profile: return QStringLiteral("ProfileView");
    case AccountSheet::contact: return QStringLiteral("ContactView");
    case AccountSheet::forgotPassword: return QStringLiteral("ForgotPasswordView");
    case AccountSheet::resetPassword: return QStringLiteral("ResetPasswordView");
    }
    return {};
}

QString ScreenRegistry::title(AccountSheet sheet)
{
    switch (sheet) {
    case AccountSheet::profile: return QStringLiteral("Editar perfil");
    case AccountSheet::contact: return QStringLiteral("Contactar con soporte");
    case AccountSheet::forgotPassword: return QStringLiteral("Recuperar contraseña");
    case AccountSheet::resetPassword: return QStringLiteral("Restablecer contraseña");
    }
    return {};
}

QWidget *ScreenRegistry::makePanel(MainPanel panel, const ScreenContext &context, QWidget *parent) const
{
    // An entry can exist and still hold an empty function, and calling that would throw, so both
    // are tested.
    if (const auto found = panels.find(panel); found != panels.end() && found->second)
        return found->second(context, parent);
    return emptyScreen(screenName(panel), parent);
}

QWidget *ScreenRegistry::makeIssueScreen(qint64 issueID, const ScreenContext &context, QWidget *parent) const
{
    if (issueScreen)
        return issueScreen(context, issueID, parent);
    return emptyScreen(QStringLiteral("IssueDetailView"), parent);
}

QDialog *ScreenRegistry::openIssueEditor(const ScreenContext &context, const IssueEditorRequest &request,
                                         QWidget *opener) const
{
    return issueEditor ? issueEditor(context, request, opener) : nullptr;
}

QDialog *ScreenRegistry::openPlanSheet(const ScreenContext &context, std::optional<qint64> initialMapID,
                                       std::optional<qint64> highlightIssueID, QWidget *opener) const
{
    if (!planScreen)
        return nullptr;
    // Starts without a parent; openSheet puts it in the dialog's layout, which takes it over.
    auto *content = new QWidget;
    auto *stack = new NavigationStack(context, content);
    // The plan screen gets the stack's own context, not the caller's, so that tasks it opens land
    // on this stack and not on the one behind the sheet.
    stack->setRoot(planScreen(stack->context(), initialMapID, highlightIssueID, stack));
    auto *buttons = new QDialogButtonBox(content);
    QPushButton *close = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::RejectRole);
    close->setAccessibleName(QStringLiteral("Cerrar"));
    // Buttons in a dialog are auto-default, and Return could otherwise press this one and close
    // the sheet.
    close->setAutoDefault(false);
    auto *layout = new QVBoxLayout(content);
    layout->addWidget(stack, 1);
    layout->addWidget(buttons);
    // The false lets the sheet grow, with 900x640 as both its minimum and its first size.
    QDialog *sheet = openSheet(opener, content, {QStringLiteral("PlanViewSheet"), QStringLiteral("Plano"), QSize(900, 640), false, {}});
    // Connected last because the dialog exists only once openSheet returns. Rejecting it closes
    // the sheet as Escape does.
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    return sheet;
}

QDialog *ScreenRegistry::openAccountSheet(AccountSheet sheet, const ScreenContext &context, QWidget *opener) const
{
    // Same double test as in makePanel, but a missing sheet opens nothing, so callers must expect
    // null.
    if (const auto found = accountSheets.find(sheet); found != accountSheets.end() && found->second)
        return found->second(context, opener);
    return nullptr;
}
