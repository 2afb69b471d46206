/*
 * Keeps two parallel records of what is open: the list of task ids and the widgets in the stack,
 * where the root sits at index 0 and the pushed screens follow in path order. A request from the
 * navigator leads to push(), the back button to goBack(); both change the two records together,
 * then call refresh() and announce the new path.
 */
#include "ui/NavigationStack.h"

#include "ui/Icons.h"
#include "ui/IssueNavigator.h"
#include "ui/ScreenRegistry.h"

#include <QEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

NavigationStack::NavigationStack(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_navigator(new IssueNavigator(this))
{
    // Must be set before any screen is made, since push() hands this context to each one.
    m_context.navigator = m_navigator;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_backButton = new QPushButton(QStringLiteral("Atrás"), this);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_backButton->setAccessibleName(QStringLiteral("Atrás"));
    m_backButton->setFlat(true);
    m_backButton->setAutoDefault(false);
    m_backButton->setShortcut(QKeySequence::Back);
    m_backButton->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette()));
    layout->addWidget(m_backButton, 0, Qt::AlignLeft);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("navigationStack"));
    layout->addWidget(m_stack, 1);

    connect(m_backButton, &QPushButton::clicked, this, &NavigationStack::goBack);
    connect(m_navigator, &IssueNavigator::issueRequested, this, &NavigationStack::push);
    refresh();
}

void NavigationStack::setRoot(QWidget *screen)
{
    // m_root is a QPointer, so a root already destroyed elsewhere reads as null and is skipped.
    if (m_root) {
        m_stack->removeWidget(m_root);
        m_root->deleteLater();
    }
    m_root = screen;
    if (screen)
        m_stack->insertWidget(0, screen);
    refresh();
}

void NavigationStack::push(qint64 issueID)
{
    m_path.append(issueID);
    const ScreenRegistry *screens = m_context.screens.get();
    QWidget *screen = screens ? screens->makeIssueScreen(issueID, m_context, m_stack)
                              : ScreenRegistry().makeIssueScreen(issueID, m_context, m_stack);
    screen->setProperty("issueID", issueID);
    m_stack->addWidget(screen);
    refresh();
    emit pathChanged();
}

void NavigationStack::goBack()
{
    if (m_path.isEmpty())
        return;
    m_path.removeLast();
    // The last widget belongs to the last id. With a root and ids 7 and 9 pushed, the path becomes
    // [7], the widget at index 2 goes and refresh() shows index 1.
    QWidget *top = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(top);
    // Removing a widget from the stack does not delete it; the deferred delete lets a screen whose
    // own code led here finish first.
    top->deleteLater();
    refresh();
    emit pathChanged();
}

QWidget *NavigationStack::currentScreen() const
{
    return m_stack->currentWidget();
}

void NavigationStack::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        m_backButton->setIcon(symbolIcon(QStringLiteral("chevron.left"), palette()));
    QWidget::changeEvent(event);
}

void NavigationStack::refresh()
{
    m_stack->setCurrentIndex(m_stack->count() - 1);
    m_backButton->setVisible(!m_path.isEmpty());
}
