#include "ui/WheelGuard.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace {

bool hasFocusWithin(const QWidget *widget)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

// The wheel gives focus only to a control that asks for it; these then take it from a click or Tab.
void keepWheelFromFocusing(QWidget *widget)
{
    if (WheelGuard::guards(widget) && widget->focusPolicy() == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

} // namespace

WheelGuard::WheelGuard(QWidget *form)
    : QObject(form)
{
    setObjectName(QStringLiteral("WheelGuard"));
}

void WheelGuard::install(QWidget *form)
{
    if (form->findChild<WheelGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto *guard = new WheelGuard(form);
    guard->watch(form);
}

bool WheelGuard::guards(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

void WheelGuard::watch(QWidget *widget)
{
    widget->installEventFilter(this);
    keepWheelFromFocusing(widget);
    for (QWidget *child : widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        watch(child);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // A widget being built is not yet of its final class: its Polish settles the focus policy.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            watch(child);
        break;
    case QEvent::Polish:
        keepWheelFromFocusing(static_cast<QWidget *>(watched));
        break;
    case QEvent::Wheel:
        if (auto *widget = static_cast<QWidget *>(watched); guards(widget) && !hasFocusWithin(widget)) {
            // Not taken: the application hands the wheel on to the parents, up to the scroll area.
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
