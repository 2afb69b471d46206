#include "panels/PanelPages.h"

#include "ui/ActivityIndicator.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

QAction *symbolAction(const QString &symbolName, const QString &text, QObject *parent)
{
    auto *action = new QAction(symbolIcon(symbolName, QApplication::palette()), text, parent);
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

namespace {

// Only the two roles are set; every other role follows the window's palette.
QPalette accentPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Button, themePurple());
    palette.setColor(QPalette::ButtonText, Qt::white);
    return palette;
}

} // namespace

void makeProminent(QPushButton *button)
{
    button->setPalette(accentPalette());
}

void makeSegment(QPushButton *button)
{
    const auto follow = [button](bool checked) {
        // Unchecked, the button takes its window's palette again.
        button->setPalette(checked ? accentPalette() : QPalette());
    };
    QObject::connect(button, &QPushButton::toggled, button, follow);
    follow(button->isChecked());
}

void drawRowBackground(QPainter *painter, QStyleOptionViewItem option)
{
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
