#pragma once

#include <QString>

class QDateEdit;
class QWidget;

// A date-only field with a calendar, named `accessibleName`, showing the day as every form shows
// one: day, month and four-digit year ("05/06/2030").
QDateEdit *makeDayPicker(const QString &accessibleName, QWidget *parent);
