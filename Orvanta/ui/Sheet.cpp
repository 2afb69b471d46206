/*
 * Wraps a screen in a window-modal dialog, keeps one sheet per caller's slot, and closes a sheet
 * from inside its screen. The dialog deletes itself on closing, which is what clears the QPointer
 * slot and lets presentSheet build a new one.
 */
#include "ui/Sheet.h"

#include <QDialog>
#include <QVBoxLayout>

QDialog *openSheet(QWidget *opener, QWidget *screen, const SheetOptions &options)
{
    auto *dialog = new QDialog(opener);
    dialog->setObjectName(options.objectName);
    dialog->setWindowTitle(options.title);
    dialog->setAccessibleName(options.title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);

    // A size counts as empty when either side is zero or less.
    if (!options.size.isEmpty()) {
        if (options.fixedSize)
            dialog->setFixedSize(options.size);
        else {
            dialog->setMinimumSize(options.size);
            dialog->resize(options.size);
        }
    }
    if (options.onDismissed)
        QObject::connect(dialog, &QDialog::finished, dialog, [callback = options.onDismissed] { callback(); });
    dialog->open();
    return dialog;
}

void presentSheet(QPointer<QDialog> &slot, const std::function<QDialog *()> &make)
{
    if (slot) {
        slot->raise();
        slot->activateWindow();
        return;
    }
    slot = make();
}

void dismissSheet(QWidget *screen)
{
    // The walk starts at the screen itself and stops at the nearest dialog, so an outer sheet
    // stays open.
    for (QWidget *widget = screen; widget; widget = widget->parentWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget)) {
            dialog->accept();
            return;
        }
    }
}
