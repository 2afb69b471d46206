#pragma once

#include <QObject>

class QWidget;

// Keeps the mouse wheel from changing a value the user only scrolls past: a closed picker, a date
// field or a spin box takes the wheel only while it has keyboard focus; otherwise the wheel goes on
// to the widgets under it, so the scroll area holding the form scrolls. Such controls no longer take
// focus from the wheel (a click or Tab gives it).
//
// A form installs it once, on its top widget; controls added to it at any time, anywhere
// under that widget are covered too.
class WheelGuard : public QObject
{
    Q_OBJECT

public:
    static void install(QWidget *form);
    // Whether the wheel would change `widget`'s value (a picker, a date field, a spin box).
    static bool guards(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QWidget *form);
    void watch(QWidget *widget);
};
