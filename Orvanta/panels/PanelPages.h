#pragma once

#include <QString>

class QAction;
class QFrame;
class QObject;
class QPainter;
class QStyleOptionViewItem;
class QWidget;

// Small pieces the panels share.

// A toolbar action with a symbol; the header that shows it tints the symbol for its palette.
QAction *symbolAction(const QString &symbolName, const QString &text, QObject *parent);
// "Recargar" with the "arrow.clockwise" symbol, for a panel's header.
QAction *reloadAction(QObject *parent);
// A large activity indicator centred in the available space.
QWidget *busyPage(QWidget *parent);
// A list row's background (hover, selection) for a painted delegate; `option` as the delegate's
// initStyleOption() filled it.
void drawRowBackground(QPainter *painter, QStyleOptionViewItem option);
// A horizontal divider line.
QFrame *separator(QWidget *parent);
