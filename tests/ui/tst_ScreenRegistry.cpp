// The seams the screens plug into: registered screens fill the windows, a screen opens a
// task through its stack's navigator (the main window's or a sheet's own), sheets keep their roles,
// and screen work ends or outlives its screen as it should.
#include "ui/IssueNavigator.h"
#include "ui/NavigationStack.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"
#include "ui/ScreenWork.h"
#include "ui/Sheet.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A screen that remembers what it was built with.
QWidget *probe(const QString &name, const ScreenContext &context, QWidget *parent)
{
    auto *widget = new QLabel(name, parent);
    widget->setObjectName(name);
    // Stored as a plain `QObject *`, so a test must read it back with `value<QObject *>()`; the
    // comparison is then by identity, showing which stack's navigator the screen was given.
    widget->setProperty("navigator", QVariant::fromValue<QObject *>(context.navigator.data()));
    return widget;
}

// Only the stats panel, the task screen and the plan screen are registered. The gaps matter: tests
// use the admin panel, the task editor and the account sheet to see what happens when nothing is
// registered.
std::shared_ptr<ScreenRegistry> probes()
{
    auto registry = std::make_shared<ScreenRegistry>();
    registry->panels[MainPanel::stats] = [](const ScreenContext &c, QWidget *p) { return probe(u"stats"_s, c, p); };
    registry->issueScreen = [](const ScreenContext &c, qint64 id, QWidget *p) {
        return probe(u"issue-"_s + QString::number(id), c, p);
    };
    registry->planScreen = [](const ScreenContext &c, std::optional<qint64> map, std::optional<qint64> issue, QWidget *p) {
        // An absent id is written as -1, so map 3 with task 11 gives "plan-3-11" and map 3 alone
        // gives "plan-3--1".
        return probe(u"plan-%1-%2"_s.arg(map.value_or(-1)).arg(issue.value_or(-1)), c, p);
    };
    return registry;
}

} // namespace

// Probe screens stand in for the real ones: their object names show which ids reached the factory,
// and their "navigator" property shows which stack they belong to. The tests go from the bare
// registry to a stack, to a sheet with a stack inside, then to how sheets close and how work
// tickets expire.
class tst_ScreenRegistry : public QObject
{
    Q_OBJECT

private slots:
    void registeredScreensFillTheWindows()
    {
        const auto registry = probes();
        const ScreenContext context{nullptr, nullptr, nullptr, nullptr, registry};
        QWidget parent;
        QCOMPARE(registry->makePanel(MainPanel::stats, context, &parent)->objectName(), u"stats"_s);
        // An unregistered panel still yields a widget, an empty one carrying the panel's name, so
        // callers get no null here. Sheets and editors differ: they return null.
        QWidget *missing = registry->makePanel(MainPanel::admin, context, &parent);
        QCOMPARE(missing->objectName(), u"AdminView"_s);
        QVERIFY(missing->children().isEmpty());
        QCOMPARE(registry->makeIssueScreen(9, context, &parent)->objectName(), u"issue-9"_s);
        QCOMPARE(ScreenRegistry().makeIssueScreen(9, context, &parent)->objectName(), u"IssueDetailView"_s);
        // Nothing registered: nothing opens.
        QVERIFY(!registry->openIssueEditor(context, {}, &parent));
        QVERIFY(!registry->openAccountSheet(AccountSheet::contact, context, &parent));
        // A default-constructed registry has no plan screen, so no sheet opens; the same ids do
        // open one in planSheetHasAStackOfItsOwn, where the factory is set.
        QVERIFY(!ScreenRegistry().openPlanSheet(context, 3, 11, &parent));
    }

    void screensOpenTasksThroughTheirStack()
    {
        const auto registry = probes();
        NavigationStack stack(ScreenContext{nullptr, nullptr, nullptr, nullptr, registry});
        // The root is built from `stack.context()`, not from the context passed to the
        // constructor, because it is the stack's context that carries the stack's own navigator.
        stack.setRoot(registry->makePanel(MainPanel::stats, stack.context(), &stack));
        QCOMPARE(stack.root()->property("navigator").value<QObject *>(), stack.navigator());
        QVERIFY(stack.backButton()->isHidden());

        // Opening 4 then 5 makes the path {4, 5}; the click on the back button returns to 4 and
        // `goBack()` then returns to the root, where the button hides again.
        stack.context().openIssue(4);
        stack.context().openIssue(5);
        QCOMPARE(stack.path(), (QList<qint64>{4, 5}));
        QCOMPARE(stack.currentScreen()->objectName(), u"issue-5"_s);
        // A pushed detail opens tasks on the same stack.
        QCOMPARE(stack.currentScreen()->property("navigator").value<QObject *>(), stack.navigator());
        QVERIFY(!stack.backButton()->isHidden());
        QTest::mouseClick(stack.backButton(), Qt::LeftButton);
        QCOMPARE(stack.currentScreen()->objectName(), u"issue-4"_s);
        stack.goBack();
        QCOMPARE(stack.currentScreen(), stack.root());
        QVERIFY(stack.backButton()->isHidden());
        stack.goBack(); // nothing to pop
        QCOMPARE(stack.currentScreen(), stack.root());

        // A new root keeps what is pushed on top of it.
        stack.push(8);
        // Task 8 stays current while the root beneath it is replaced, so the new label shows up
        // only after going back. It has no object name and is recognised by its text.
        stack.setRoot(new QLabel(u"other"_s));
        QCOMPARE(stack.currentScreen()->objectName(), u"issue-8"_s);
        stack.goBack();
        QCOMPARE(qobject_cast<QLabel *>(stack.currentScreen())->text(), u"other"_s);
    }

    void planSheetHasAStackOfItsOwn()
    {
        const auto registry = probes();
        QWidget window;
        window.show();
        NavigationStack main(ScreenContext{nullptr, nullptr, nullptr, nullptr, registry}, &window);
        QDialog *sheet = registry->openPlanSheet(main.context(), 3, 11, &window);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        auto *planScreen = sheet->findChild<QLabel *>(u"plan-3-11"_s);
        QVERIFY(planScreen);
        auto *inner = sheet->findChild<NavigationStack *>();
        QCOMPARE(planScreen->property("navigator").value<QObject *>(), inner->navigator());
        // Goes through the inner stack's context, so the task lands on the sheet's path while the
        // main window's stays empty.
        inner->context().openIssue(11); // a pin
        QCOMPARE(inner->path(), QList<qint64>{11});
        QVERIFY(main.path().isEmpty());

        // Becomes null when the dialog is destroyed, which is how the end of the sheet is
        // detected; `sheet` itself must not be used after the click.
        QPointer<QDialog> guard(sheet);
        for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
            // The button is found by its visible text, so changing that label leaves the sheet
            // open and the wait below runs out.
            if (button->text() == u"Cerrar"_s)
                button->click();
        }
        QTRY_VERIFY(!guard);

    }

    void sheetRoles()
    {
        QWidget window;
        window.show();
        auto *screen = new QWidget;
        auto *save = new QPushButton(u"Guardar"_s, screen);
        // Being the default button is what lets the Return key sent to the dialog reach it further
        // down.
        save->setDefault(true);
        (new QVBoxLayout(screen))->addWidget(save);
        int saves = 0, dismissed = 0;
        QObject::connect(save, &QPushButton::clicked, screen, [&, screen] {
            ++saves;
            dismissSheet(screen);
        });
        QPointer<QDialog> slot;
        // The factory runs only while the slot is empty. The second call below passes one that
        // returns null, and the slot still holds the first dialog.
        presentSheet(slot, [&] {
            return openSheet(&window, screen, {u"EditorSheet"_s, u"Editar"_s, QSize(400, 300), true, [&] { ++dismissed; }});
        });
        QVERIFY(slot && slot->isVisible());
        QCOMPARE(slot->size(), QSize(400, 300));
        QCOMPARE(slot->objectName(), u"EditorSheet"_s);
        QDialog *first = slot;
        presentSheet(slot, [&]() -> QDialog * { return nullptr; }); // already open: kept
        QCOMPARE(slot.data(), first);

        // Return clicks the default button, whose handler counts the save and then dismisses the
        // sheet that holds the screen.
        QTest::keyClick(slot, Qt::Key_Return);
        QCOMPARE(saves, 1);
        // Waits in the event loop until the dialog is destroyed and the slot clears itself. The
        // callback writes to a local by reference, so the sheet must be gone before this function
        // returns.
        QTRY_VERIFY(!slot);
        QCOMPARE(dismissed, 1);

        // Escape closes without saving.
        auto *other = new QPushButton(u"Guardar"_s);
        // The dismissal callback runs for Escape as it does after a save, so the shared count goes
        // from 1 to 2.
        QPointer<QDialog> sheet = openSheet(&window, other, {u"OtherSheet"_s, u"Otro"_s, {}, true, [&] { ++dismissed; }});
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        QCOMPARE(dismissed, 2);
    }

    void screenWorkTickets()
    {
        auto owner = std::make_unique<QObject>();
        ScreenWork work(owner.get());
        // A ticket tests true only while its run is the current one. Starting another run,
        // cancelling, or destroying the owner each turns it false, and code resuming after a wait
        // can test it before touching the screen.
        const ScreenWork::Ticket first = work.begin();
        QVERIFY(first);
        const ScreenWork::Ticket second = work.begin();
        QVERIFY(!first); // a newer run supersedes it
        QVERIFY(second);
        work.cancel();
        QVERIFY(!second);
        const ScreenWork::Ticket third = work.begin();
        // `work` outlives its owner here, and the ticket must still be safe to test once the owner
        // is destroyed.
        owner.reset(); // the screen went
        QVERIFY(!third);
    }
};

// Widgets need a QApplication, which this macro creates when the test is built with Qt Widgets.
QTEST_MAIN(tst_ScreenRegistry)
#include "tst_ScreenRegistry.moc"
