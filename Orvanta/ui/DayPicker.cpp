/*
 * Builds a date field with a popup calendar and a fixed day-first display format.
 */
#include "ui/DayPicker.h"

#include <QDateEdit>

QDateEdit *makeDayPicker(const QString &accessibleName, QWidget *parent)
{
    auto *edit = new QDateEdit(parent);
    edit->setAccessibleName(accessibleName);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    return edit;
}
