#pragma once

#include <QSize>

class QFrame;
class QProgressBar;
class QWidget;

// Small controls the plan screens share.

// An indeterminate progress bar of a fixed size: small in a top bar, large on a loading page.
QProgressBar *makePlanBusyIndicator(QSize size, QWidget *parent);

// The hairline under a screen's header, faint on light and dark palettes alike.
QFrame *makePlanDivider(QWidget *parent);
