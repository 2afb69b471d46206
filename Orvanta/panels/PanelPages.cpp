/*
 * Makes the small widgets, actions and painting that panels share. What it creates gets the given
 * parent, so Qt deletes it together with that parent. reloadAction() is symbolAction() with fixed
 * texts and an object name.
 */
#include "panels/PanelPages.h"

#include "ui/ActivityIndicator.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

QAction *symbolAction(const QString &symbolName, const QString &text, QObject *parent)
{
    auto *action = new QAction(symbolIcon(symbolName, QApplication::palette()), text, parent);
    // The name stays on the action so that the icon can be made again for a different palette.
    action->setProperty("symbolName", symbolName);
    return action;
}

QAction *reloadAction(QObject *parent)
{
    QAction *action = symbolAction(QStringLiteral("arrow.clockwise"), QStringLiteral("Recargar"), parent);
    action->setObjectName(QStringLiteral("reload"));
    return action;
}

QWidget *busyPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("busy"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(new ActivityIndicator(ActivityIndicator::Size::large, page), 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

void drawRowBackground(QPainter *painter, QStyleOptionViewItem option)
{
    // `option` is a copy, so emptying it leaves the caller's text and icon for its own painting.
    option.text.clear();
    option.icon = {};
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
}

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}
