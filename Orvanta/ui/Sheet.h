#pragma once

#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// The one way to show a screen as a sheet: a window-modal dialog over the opener's window,
// opened with open() (no nested event loop) and deleted when it closes.
//
// Roles: Escape closes the sheet (reject); Return presses the button the screen marked default
// with QPushButton::setDefault(true). A screen closes its own sheet with dismissSheet(this), after
// a save or on its "Cancelar"; it reports a save to its opener through its own callback or signal.
struct SheetOptions
{
    QString objectName; // the screen's name + "Sheet", so tests and screen readers find it
    QString title;
    QSize size;             // the sheet's size; empty for the screen's own size hint
    bool fixedSize = true;  // false: `size` is the minimum and the sheet may grow
    std::function<void()> onDismissed; // after it closed, however it closed
};

// Wraps `screen` in a new sheet over `opener`'s window and opens it.
QDialog *openSheet(QWidget *opener, QWidget *screen, const SheetOptions &options);

// Opens the sheet `make` builds into `slot`, which empties itself when the sheet closes; a sheet
// already open there is brought to the front instead.
void presentSheet(QPointer<QDialog> &slot, const std::function<QDialog *()> &make);

// Closes the sheet hosting `screen`, if any (accept: the screen finished its job).
void dismissSheet(QWidget *screen);
