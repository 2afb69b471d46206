/*
 * Builds small preset widgets, each handed to the given parent, which owns it from then on.
 */
#include "plans/PlanControls.h"

#include <QFrame>
#include <QProgressBar>

QProgressBar *makePlanBusyIndicator(QSize size, QWidget *parent)
{
    auto *busy = new QProgressBar(parent);
    // Minimum and maximum both 0 put the bar in its busy state, with no percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(size);
    // Without visible text, this is what a screen reader announces.
    busy->setAccessibleName(QStringLiteral("Cargando"));
    return busy;
}

QFrame *makePlanDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    // Grey at low opacity reads as a faint line on either background.
    divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 70);"));
    return divider;
}
