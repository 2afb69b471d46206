/*
 * Checks that turning the wheel over an input inside a scroll area scrolls the form and leaves the
 * value alone until the input has focus, after which the wheel changes the value and the form
 * stays put. The data function pairs a factory that builds a control with a reader that returns
 * its value as text, so one test body serves different widget classes. Each row builds a fresh
 * form, with the control created either before or after the guard is installed, and runs the
 * unfocused half before the focused one.
 */
#include "ui/WheelGuard.h"

#include "support/Wheel.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

using MakeControl = std::function<QWidget *(QWidget *parent)>;
using ReadValue = std::function<QString(QWidget *control)>;

// A form taller than its scroll area, scrolled half-way, with `control` in the visible middle.
struct ScrolledForm
{
    // Owns the whole widget tree, since setWidget() hands the form to the area; `control` is a
    // borrowed pointer that dies with it.
    std::unique_ptr<QScrollArea> area = std::make_unique<QScrollArea>();
    QWidget *control = nullptr;

    ScrolledForm(const MakeControl &make, bool guarded, bool addedLater)
    {
        area->setWidgetResizable(true);
        area->resize(300, 200);
        auto *form = new QWidget;
        auto *column = new QVBoxLayout(form);
        // Takes the focus the window hands out when it opens.
        column->addWidget(new QLineEdit(form));
        // The two 300-pixel gaps exceed the 200-pixel area on their own, which leaves room to
        // scroll on both sides of the control.
        column->addSpacing(300);
        if (!addedLater)
            column->addWidget(control = make(form));
        column->addSpacing(300);
        area->setWidget(form);
        if (guarded)
            WheelGuard::install(area.get());
        if (addedLater) {
            // Inside a container built after the guard was installed.
            auto *box = new QWidget;
            auto *boxLayout = new QVBoxLayout(box);
            boxLayout->addWidget(control = make(box));
            // Items 0 and 1 are the line edit and the first gap, so index 2 puts the box between
            // the gaps, where the control sits in the other case.
            column->insertWidget(2, box);
        }
        area->show();
        area->ensureWidgetVisible(control);
    }
};

} // namespace

class tst_WheelGuard : public QObject
{
    Q_OBJECT

private slots:
    void wheelChangesOnlyAFocusedControl_data();
    void wheelChangesOnlyAFocusedControl();
};

void tst_WheelGuard::wheelChangesOnlyAFocusedControl_data()
{
    QTest::addColumn<MakeControl>("make");
    QTest::addColumn<ReadValue>("read");
    QTest::addColumn<bool>("addedLater");

    const MakeControl combo = [](QWidget *parent) {
        auto *box = new QComboBox(parent);
        box->addItems({QStringLiteral("Baja"), QStringLiteral("Media"), QStringLiteral("Alta"), QStringLiteral("Crítica")});
        // Starting on "Media" leaves an entry on either side, so a wheel step can change the
        // selection in both directions.
        box->setCurrentIndex(1);
        return box;
    };
    const ReadValue comboValue = [](QWidget *w) { return static_cast<QComboBox *>(w)->currentText(); };
    const MakeControl date = [](QWidget *parent) {
        auto *edit = new QDateEdit(QDate(2030, 6, 5), parent);
        edit->setCalendarPopup(true);
        return edit;
    };
    const MakeControl dateTime = [](QWidget *parent) {
        return new QDateTimeEdit(QDateTime(QDate(2030, 6, 5), QTime(10, 0)), parent);
    };
    // QDateEdit derives from QDateTimeEdit, so this cast suits both date factories.
    const ReadValue dateValue = [](QWidget *w) { return static_cast<QDateTimeEdit *>(w)->dateTime().toString(Qt::ISODate); };
    const MakeControl spin = [](QWidget *parent) {
        auto *box = new QSpinBox(parent);
        box->setRange(1, 9999);
        box->setValue(5);
        return box;
    };
    const MakeControl doubleSpin = [](QWidget *parent) {
        auto *box = new QDoubleSpinBox(parent);
        box->setValue(5);
        return box;
    };
    const ReadValue spinValue = [](QWidget *w) { return static_cast<QAbstractSpinBox *>(w)->text(); };

    // The suffix keeps row names distinct: "picker" and "picker added after install", for example.
    for (bool later : {false, true}) {
        const char *when = later ? " added after install" : "";
        QTest::addRow("picker%s", when) << combo << comboValue << later;
        QTest::addRow("date field%s", when) << date << dateValue << later;
        QTest::addRow("date and time field%s", when) << dateTime << dateValue << later;
        QTest::addRow("spin box%s", when) << spin << spinValue << later;
        QTest::addRow("decimal spin box%s", when) << doubleSpin << spinValue << later;
    }
}

void tst_WheelGuard::wheelChangesOnlyAFocusedControl()
{
    QFETCH(MakeControl, make);
    QFETCH(ReadValue, read);
    QFETCH(bool, addedLater);

    ScrolledForm form(make, true, addedLater);
    // A widget has focus only in an active window, so the focus checks below depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(form.area.get()));
    QScrollBar *scroll = form.area->verticalScrollBar();
    const QString before = read(form.control);
    const int scrolled = scroll->value();
    QVERIFY(scroll->maximum() > 0);
    QVERIFY(!form.control->hasFocus());

    // Passing over it: the value stays and the form scrolls.
    wheelOver(form.control);
    QCOMPARE(read(form.control), before);
    QVERIFY2(scroll->value() > scrolled, "the wheel should scroll the form");
    QVERIFY(!form.control->hasFocus());
    // StrongFocus accepts Tab and clicks but not the wheel, so scrolling past cannot focus the
    // control.
    QCOMPARE(form.control->focusPolicy(), Qt::StrongFocus);

    // Once the user has focused it, the wheel is its own.
    form.area->ensureWidgetVisible(form.control);
    form.control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(form.control->hasFocus());
    // Read only after that repositioning, so the final comparison measures the second wheel turn
    // alone.
    const int atFocus = scroll->value();
    wheelOver(form.control);
    QVERIFY(read(form.control) != before);
    QCOMPARE(scroll->value(), atFocus);
}

QTEST_MAIN(tst_WheelGuard)
#include "tst_WheelGuard.moc"
