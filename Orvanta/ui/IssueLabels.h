#pragma once

#include "core/IssueStatus.h"
#include "core/Priority.h"

#include <QColor>
#include <QString>

// The one table of the Spanish words and colours of a status and a priority. Display only:
// requests and filters carry the wire values. The colours are the same in light and dark.
QString label(IssueStatus status);
QColor color(IssueStatus status);
QString label(Priority priority);
QColor color(Priority priority);
