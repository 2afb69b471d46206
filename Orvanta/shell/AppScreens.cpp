#include "shell/ScreenRegistry.h"

#include "editor/IssueEditorView.h"

// Every screen of the application, registered with the windows that show it.
std::shared_ptr<const ScreenRegistry> ScreenRegistry::app()
{
    static const std::shared_ptr<const ScreenRegistry> screens = [] {
        auto registry = std::make_shared<ScreenRegistry>();
        registry->issueEditor = [](const ScreenContext &context, const IssueEditorRequest &request,
                                   QWidget *opener) -> QDialog * {
            return IssueEditorView::openSheet(context, request, opener);
        };
        return registry;
    }();
    return screens;
}
