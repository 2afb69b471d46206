#pragma once

// A mouse-wheel notch over the middle of `control`, delivered as the platform does: to the
// deepest widget under the pointer, from where the application hands it on to the parents (as it
// does only for events that come from the window system).

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

inline void wheelOver(QWidget *control, int notches = -1)
{
    const QPoint centre = control->rect().center();
    QWidget *target = control;
    if (QWidget *inner = control->childAt(centre))
        target = inner;
    const QPoint local = target->mapFrom(control, centre);
    QWheelEvent event(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() would mark it synthesized, and those stay with their first receiver.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
}
