#pragma once

#include "ui/ScreenContext.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class IssueNavigator;
class QPushButton;
class QStackedWidget;

// A navigation stack: a root screen with task details pushed on top of it, and an "Atrás" button
// over them while anything is pushed. Task ids come from its navigator (handed to its screens in
// their context) and open the registered task screen. The main window's detail column is one;
// the task detail's plan sheet holds another.
class NavigationStack : public QWidget
{
    Q_OBJECT

public:
    // `context`'s navigator is replaced by this stack's own.
    explicit NavigationStack(const ScreenContext &context, QWidget *parent = nullptr);

    // The context its screens get: the given one with this stack's navigator.
    const ScreenContext &context() const { return m_context; }
    IssueNavigator *navigator() const { return m_navigator; }

    // Replaces the root screen (deleted later); pushed screens stay on top of it.
    void setRoot(QWidget *screen);
    QWidget *root() const { return m_root; }

    // The task ids pushed, bottom first.
    QList<qint64> path() const { return m_path; }
    void push(qint64 issueID);
    void goBack();

    QWidget *currentScreen() const;
    QStackedWidget *stack() const { return m_stack; }
    QPushButton *backButton() const { return m_backButton; }

signals:
    void pathChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    ScreenContext m_context;
    IssueNavigator *m_navigator = nullptr;
    QList<qint64> m_path;
    QPointer<QWidget> m_root;
    QPushButton *m_backButton = nullptr;
    QStackedWidget *m_stack = nullptr;
};
