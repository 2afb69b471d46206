// The filter bar's commits as the server sees them: every edit is made through the real widgets of
// the task list screen (offscreen), and the test compares the GET /v1/issues queries that followed,
// names and values in order, with what the edit must send: nothing, once, or more.
#include "core/AppSettings.h"
#include "core/DateHelpers.h"
#include "core/KeychainService.h"
#include "core/Paginated.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "support/Accessibility.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "support/Wheel.h"
#include "tasks/IssueFilterBar.h"
#include "tasks/IssueListView.h"
#include "tasks/IssueListViewModel.h"
#include "ui/ScreenRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Edit = std::function<void(IssueFilterBar &)>;

// The expected rows read the clock when the data table is built, before the first edit runs, so a
// run that crosses midnight compares two different days.
QString today()
{
    return formatDay(QDate::currentDate());
}

// A query as one readable text, decoded: "page=1&pageSize=50&order=new&q=fuga".
QString queryText(const RecordedRequest &request)
{
    // The items keep the order in which they arrived, so comparing two texts also checks the order
    // of the parameters. A name without a value reads as "name=", the same as an empty value.
    QStringList items;
    for (const URLQueryItem &item : request.queryItems)
        items.append(item.name + u'=' + item.value.value_or(QString()));
    return items.join(u'&');
}

// The query of the first page with no filter set. Most expected texts append to it, which works
// because the filter parameters come after the order; a row that changes the order itself has to
// write the text out in full.
const QString plain = u"page=1&pageSize=50&order=new"_s;

// Picks by the shown text, with an exact match. Setting the index that is already current makes a
// combo box emit no change, which is what the "same again" rows rely on. A missing text fails the
// test here but returns from this helper alone, so the calling edit goes on.
void choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
}

// The button toggles, so this expects a closed popover; on an open one the click would close it
// and the checks would fail.
void openPopover(IssueFilterBar &bar)
{
    QTest::mouseClick(bar.moreFiltersButton(), Qt::LeftButton);
    QVERIFY(bar.showAdvanced());
    QVERIFY(bar.advancedPopover()->isVisible());
}

// One signed-in task list screen talking to a local recording server. The view is declared last
// because it holds pointers to the settings, session and socket: members are destroyed in reverse
// order, so it goes before what it points to.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    SocketClient socket;
    std::unique_ptr<IssueListView> view;

    explicit Fixture(bool withMaps)
    {
        // The address, the session and the routes are in place before the view exists, since
        // showing it already sends requests that need them.
        settings.setServerURLString(server.url().toString());
        runTask(session.signIn(u"tok"_s, SessionUser{7, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(200, R"(["Electricidad","Fontanería"])"));
        server.route("GET", u"/v1/users/for-assign"_s,
                     RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"luis"},{"id":5,"username":"marta"}]})"));
        // An empty list of plans is what makes the bar offer the toggle and the number stepper in
        // place of the plan picker.
        server.route("GET", u"/v1/maps"_s,
                     RecordingServer::Reply::json(200, withMaps ? R"([{"id":1,"name":"Planta baja"}])" : "[]"));
        server.route("GET", u"/v1/issues"_s,
                     RecordingServer::Reply::json(200, R"({"items":[{"id":1,"title":"Fuga","category":"Fontanería"}],"total":1})"));
        view = std::make_unique<IssueListView>(
            ScreenContext{&settings, &session, &socket, nullptr, std::make_shared<ScreenRegistry>()});
        view->resize(1000, 600);
        view->show();
        // The screen's own first requests: three reference lists and the first page.
        server.waitForRequests(4);
        // Arrival at the server is not enough: the replies must also have been taken in, or the
        // late end of the first load would overlap with the edit. Clearing the record afterwards
        // keeps the opening requests out of the counts.
        QTRY_VERIFY(!view->model()->isLoading());
        server.clearRequests();
    }

    // The queries of the task list requests that the edit sent, in the order they were sent.
    // Requests sent back to back may reach the server in either order over parallel connections:
    // the server's record gives the exact queries, the commits give their order.
    QStringList queriesAfter(const Edit &edit)
    {
        // Collects what the bar committed and what the server received separately, then compares
        // the two. The server record is not cleared here, so a second call on the same fixture
        // needs clearRequests() first if the earlier edit sent something.
        QStringList committed;
        // The filter is read at the moment of each commit, so two commits within one edit give two
        // different texts and not the last state twice. The page is fixed at 1 because a changed
        // filter starts the list again.
        const QMetaObject::Connection recording = QObject::connect(view->filterBar(), &IssueFilterBar::committed, [&] {
            QStringList items;
            for (const URLQueryItem &item : view->model()->filter().queryItems(1, IssueListViewModel::pageSize))
                items.append(item.name + u'=' + item.value.value_or(QString()));
            committed.append(items.join(u'&'));
        });
        edit(*view->filterBar());
        // The lambda writes to a local list and the connection has no context object, so without
        // this it would stay on the bar after the function returns and write to a list that is
        // gone.
        QObject::disconnect(recording);
        // The path is compared whole, so requests for /v1/issues/categories do not count as list
        // requests.
        const auto listRequests = [&] {
            const QList<RecordedRequest> requests = server.requests();
            return std::count_if(requests.cbegin(), requests.cend(),
                                 [](const RecordedRequest &request) { return request.path == u"/v1/issues"_s; });
        };
        (void)QTest::qWaitFor([&] { return listRequests() >= committed.size(); }, 30000);
        (void)holdsFor([&] { return listRequests() == committed.size(); }); // a request too many shows below
        // The results of both waits are ignored on purpose: a request missing or too many makes
        // this list differ from the commits, and the caller's comparison then shows the actual
        // queries.
        QStringList received;
        for (const RecordedRequest &request : server.requests()) {
            if (request.path == u"/v1/issues"_s)
                received.append(queryText(request));
        }
        // Both sides are sorted, so arrival order does not matter but duplicates still do. For
        // example, commits of "…&status=in_progress" and then the plain query sort with the plain
        // one first, as does the record; they match, and the commits are returned in their own
        // order. On a mismatch the sorted record is returned.
        QStringList sorted = committed;
        sorted.sort();
        received.sort();
        if (received != sorted)
            return received;
        return committed;
    }
};

} // namespace

// Test data columns store their values through Qt's metatype system, which has to know the type.
// The macro specialises a Qt template and so must stand at global scope, which is why the unnamed
// namespace is closed before it and opened again later.
Q_DECLARE_METATYPE(Edit)

using Control = std::function<QWidget *(IssueFilterBar &)>;
Q_DECLARE_METATYPE(Control)

namespace {

// Whether `text` shows whole in `field`: typed there, it needs no horizontal scrolling.
bool showsWhole(QLineEdit *field, const QString &text)
{
    // Measures by scrolling: the cursor's place at the start of the text is noted, the cursor goes
    // to the end, and the character now at the noted place is looked up. If the field had to
    // scroll, that is no longer position 0.
    const QString kept = field->text();
    // Keeps the bar from taking the probe text as something the user typed.
    const QSignalBlocker block(field);
    field->setText(text);
    field->home(false);
    // QLineEdit keeps its cursor rectangle protected, and the input method query is the public way
    // to get it.
    const QPoint start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    field->end(false);
    const bool whole = field->cursorPositionAt(start) == 0;
    // Puts the text back while signals are still blocked. The cursor position is not restored.
    field->setText(kept);
    return whole;
}

} // namespace

// Data functions hold edits as callables next to the queries they must cause, and the test
// functions run them on a new Fixture. Expected lists are exact: an empty list means the edit must
// send nothing.
class tst_IssueFilterBar : public QObject
{
    Q_OBJECT

private slots:
    // The width checks below depend on text metrics, so the font is fixed and not left to the
    // platform's default.
    void initTestCase()
    {
        useTestSettings();
        QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
    }
    // Runs before each data row too, so nothing that one row leaves in the user defaults reaches
    // the next Fixture.
    void init() { userDefaults().clear(); }

    void commits_data()
    {
        // The values streamed into each row must follow this order and have exactly these types,
        // which is why the lambdas are wrapped in Edit.
        QTest::addColumn<bool>("withMaps");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QStringList>("queries");

        // The text is captured by value because the row's edit runs after this function has
        // returned.
        const auto type = [](const QString &text) {
            return [text](IssueFilterBar &bar) { QTest::keyClicks(bar.searchField(), text); };
        };
        const auto typeAndReturn = [](const QString &text, int returns) {
            return [text, returns](IssueFilterBar &bar) {
                QTest::keyClicks(bar.searchField(), text);
                for (int i = 0; i < returns; ++i)
                    QTest::keyClick(bar.searchField(), Qt::Key_Return);
            };
        };

        QTest::newRow("typing sends nothing") << true << Edit(type(u"fuga"_s)) << QStringList();
        // The spaces at both ends are dropped while those between the words stay.
        QTest::newRow("Return sends the trimmed text")
            << true << Edit(typeAndReturn(u" fuga de agua "_s, 1)) << QStringList{plain + u"&q=fuga de agua"_s};
        // Return is an explicit request, so it sends the same query a second time; picking the
        // same entry of a picker again does not.
        QTest::newRow("Return again sends again")
            << true << Edit(typeAndReturn(u"fuga"_s, 2)) << QStringList{plain + u"&q=fuga"_s, plain + u"&q=fuga"_s};
        // Here the text arrives without key presses, and Return must still send it.
        QTest::newRow("text set by a screen reader, then Return")
            << true << Edit([](IssueFilterBar &bar) {
                   QVERIFY(setTextAsAssistiveTechnology(bar.searchField(), u"fuga"_s));
                   QTest::keyClick(bar.searchField(), Qt::Key_Return);
               })
            << QStringList{plain + u"&q=fuga"_s};
        // Empty text leaves the parameter out altogether; it is not sent as "q=".
        QTest::newRow("Return on an empty field") << true << Edit(typeAndReturn(QString(), 1)) << QStringList{plain};
        // Typed text waits until something commits. The status pick is that commit and takes the
        // text along, so one query carries both and none carries the text alone.
        QTest::newRow("a status after typing sends both once")
            << true << Edit([](IssueFilterBar &bar) {
                   QTest::keyClicks(bar.searchField(), u"fuga"_s);
                   choose(bar.statusPicker(), u"Resuelta"_s);
               })
            << QStringList{plain + u"&q=fuga&status=resolved"_s};
        QTest::newRow("status back to Todos")
            << true << Edit([](IssueFilterBar &bar) {
                   choose(bar.statusPicker(), u"En proceso"_s);
                   choose(bar.statusPicker(), u"Todos"_s);
               })
            << QStringList{plain + u"&status=in_progress"_s, plain};
        QTest::newRow("category")
            << true << Edit([](IssueFilterBar &bar) { choose(bar.categoryPicker(), u"Fontanería"_s); })
            << QStringList{plain + u"&category=Fontanería"_s};
        // The second pick changes no value and sends nothing, hence one query for two picks.
        QTest::newRow("order, then the same order again")
            << true << Edit([](IssueFilterBar &bar) {
                   choose(bar.orderPicker(), u"Fecha límite"_s);
                   choose(bar.orderPicker(), u"Fecha límite"_s);
               })
            << QStringList{u"page=1&pageSize=50&order=due_date"_s};
        QTest::newRow("scope")
            << true << Edit([](IssueFilterBar &bar) { choose(bar.scopePicker(), u"Creadas por mí"_s); })
            << QStringList{plain + u"&only_created_by_me=true"_s};
        QTest::newRow("opening and closing the popover")
            << true << Edit([](IssueFilterBar &bar) {
                   openPopover(bar);
                   QTest::mouseClick(bar.moreFiltersButton(), Qt::LeftButton);
                   QVERIFY(!bar.showAdvanced());
               })
            << QStringList();
        // Switching the toggle on is a commit by itself, with the current day as its value, and
        // switching it off commits again without the parameter.
        QTest::newRow("Desde on and off")
            << true << Edit([](IssueFilterBar &bar) {
                   openPopover(bar);
                   bar.fromToggle()->click();
                   QVERIFY(bar.fromPicker()->isVisible());
                   QCOMPARE(bar.fromPicker()->date(), QDate::currentDate()); // the day shown is the day sent
                   bar.fromToggle()->click();
                   QVERIFY(!bar.fromPicker()->isVisible());
               })
            << QStringList{plain + u"&from="_s + today(), plain};
        // Five changes give four queries: Hasta on sends today, its new day sends 2024-03-01,
        // Desde on adds today, its new day sends 2024-03-09, and the same day set again sends
        // nothing. A start after the end goes out as picked, neither swapped nor adjusted, and
        // "from" stands before "to" although Hasta was set first.
        QTest::newRow("picking days, Hasta before Desde")
            << true << Edit([](IssueFilterBar &bar) {
                   openPopover(bar);
                   bar.toToggle()->click();
                   bar.toPicker()->setDate(QDate(2024, 3, 1));
                   bar.fromToggle()->click();
                   bar.fromPicker()->setDate(QDate(2024, 3, 9));
                   bar.fromPicker()->setDate(QDate(2024, 3, 9));
               })
            << QStringList{plain + u"&to="_s + today(), plain + u"&to=2024-03-01"_s,
                           plain + u"&from="_s + today() + u"&to=2024-03-01"_s, plain + u"&from=2024-03-09&to=2024-03-01"_s};
        // The picker shows names but the query carries the id, here 3 for "luis" in the fixture's
        // reply.
        QTest::newRow("assignee, then the same again")
            << true << Edit([](IssueFilterBar &bar) {
                   openPopover(bar);
                   choose(bar.assigneePicker(), u"luis"_s);
                   choose(bar.assigneePicker(), u"luis"_s);
               })
            << QStringList{plain + u"&assigned_to=3"_s};
        QTest::newRow("plan picker")
            << true << Edit([](IssueFilterBar &bar) {
                   openPopover(bar);
                   QVERIFY(!bar.mapToggle()->isVisible());
                   choose(bar.mapPicker(), u"Planta baja"_s);
                   choose(bar.mapPicker(), u"Cualquiera"_s);
               })
            << QStringList{plain + u"&mapId=1"_s, plain};
        // Five gestures, four queries: the toggle starts at plan 1, a step up gives 2, a step down
        // gives 1, the next step down stops at the minimum and sends nothing, and the toggle off
        // removes the parameter.
        QTest::newRow("plan stepper without plans")
            << false << Edit([](IssueFilterBar &bar) {
                   openPopover(bar);
                   QVERIFY(!bar.mapPicker()->isVisible());
                   QVERIFY(!bar.mapStepper()->isVisible());
                   bar.mapToggle()->click();
                   QVERIFY(bar.mapStepper()->isVisible());
                   QCOMPARE(bar.mapStepper()->text(), u"Plano #1"_s);
                   bar.mapStepper()->stepBy(1);
                   bar.mapStepper()->stepBy(-1);
                   bar.mapStepper()->stepBy(-1); // stays at 1
                   bar.mapToggle()->click();
               })
            << QStringList{plain + u"&mapId=1"_s, plain + u"&mapId=2"_s, plain + u"&mapId=1"_s, plain};
        // The typed text is not sent until the assignee pick carries it. Clearing then drops the
        // assignee alone: text and status stay in the query and the popover stays open. The clear
        // button shows just while an advanced filter is set, so it is checked before the pick,
        // after it and after the click.
        QTest::newRow("clearing the advanced filters keeps the rest")
            << true << Edit([](IssueFilterBar &bar) {
                   choose(bar.statusPicker(), u"Abierta"_s);
                   QTest::keyClicks(bar.searchField(), u"fuga"_s);
                   openPopover(bar);
                   QVERIFY(!bar.clearAdvancedButton()->isVisible());
                   choose(bar.assigneePicker(), u"marta"_s);
                   QVERIFY(bar.clearAdvancedButton()->isVisible());
                   QTest::mouseClick(bar.clearAdvancedButton(), Qt::LeftButton);
                   QVERIFY(!bar.clearAdvancedButton()->isVisible());
                   QVERIFY(bar.showAdvanced());
               })
            << QStringList{plain + u"&status=open"_s, plain + u"&q=fuga&status=open&assigned_to=5"_s,
                           plain + u"&q=fuga&status=open"_s};
    }

    void commits()
    {
        QFETCH(bool, withMaps);
        QFETCH(Edit, edit);
        QFETCH(QStringList, queries);
        // A new screen and server for each row, so no row starts with the filter of another.
        Fixture f(withMaps);
        QCOMPARE(f.queriesAfter(edit), queries);
    }

    // The bar observes values, not gestures: a change from elsewhere commits like a pick, a refill
    // of the choices does not, and advanced fields set while the popover is hidden do not.
    void commitsFollowValuesNotGestures()
    {
        Fixture f(true);
        IssueListViewModel *model = f.view->model();
        IssueFilter filter = model->filter();
        // Both are advanced fields and the popover is closed, so the bar takes them over without
        // sending a query.
        filter.assignedTo = 5;
        filter.fromDate = QDate(2024, 1, 2);
        QCOMPARE(f.queriesAfter([&](IssueFilterBar &) { model->setFilter(filter); }), QStringList());
        // The popover is hidden, so isVisible() would be false whatever the button's state.
        // isVisibleTo() asks whether it would show if the popover did, which proves that the bar
        // took the values over.
        QVERIFY(f.view->filterBar()->clearAdvancedButton()->isVisibleTo(f.view->filterBar()->advancedPopover()));

        // A status change does commit, and its query also carries the assignee and the start day
        // that were set silently before.
        filter.status = IssueStatus::open;
        QCOMPARE(f.queriesAfter([&](IssueFilterBar &) { model->setFilter(filter); }),
                 QStringList{plain + u"&status=open&assigned_to=5&from=2024-01-02"_s});

        // The status query is still in the server's record and would count as one request too many
        // for the next edit.
        f.server.clearRequests();
        QCOMPARE(f.queriesAfter([&](IssueFilterBar &bar) {
                     bar.setCategories({u"Otra"_s});
                     bar.setAssignees({});
                     bar.setMaps({});
                 }),
                 QStringList());
        // Assignee 5 is no longer among the choices after the refill, yet the filter keeps it:
        // emptying a list of choices must not edit the filter.
        QCOMPARE(f.view->filterBar()->filter(), filter);
    }

    void texts()
    {
        // A bar on its own, without screen or server, so the pickers hold just their built-in
        // entries and no category or user from a reply.
        IssueFilterBar bar;
        QCOMPARE(bar.searchField()->placeholderText(), u"Buscar título, descripción o autor…"_s);
        QCOMPARE(bar.searchField()->accessibleName(), bar.searchField()->placeholderText());
        const auto items = [](QComboBox *combo) {
            QStringList texts;
            for (int i = 0; i < combo->count(); ++i)
                texts.append(combo->itemText(i));
            return texts;
        };
        QCOMPARE(items(bar.statusPicker()), (QStringList{u"Todos"_s, u"Abierta"_s, u"En proceso"_s, u"Resuelta"_s}));
        QCOMPARE(items(bar.categoryPicker()), QStringList{u"Todas"_s});
        QCOMPARE(items(bar.orderPicker()), (QStringList{u"Más recientes"_s, u"Más antiguas"_s, u"Prioridad"_s,
                                                         u"Fecha límite"_s, u"Estado"_s, u"Categoría"_s}));
        QCOMPARE(items(bar.scopePicker()), (QStringList{u"Todas"_s, u"Asignadas a mí"_s, u"Creadas por mí"_s}));
        QCOMPARE(items(bar.assigneePicker()), QStringList{u"Cualquiera"_s});
        for (QWidget *control : std::initializer_list<QWidget *>{
                 bar.statusPicker(), bar.categoryPicker(), bar.orderPicker(), bar.scopePicker(), bar.moreFiltersButton(),
                 bar.fromToggle(), bar.fromPicker(), bar.toToggle(), bar.toPicker(), bar.assigneePicker(), bar.mapPicker(),
                 bar.mapToggle(), bar.mapStepper(), bar.clearAdvancedButton()})
            QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
        QCOMPARE(bar.advancedPopover()->size(), QSize(340, 320));

        // The signature joins four places with bars and writes a dash for an unset field: the
        // start day comes first and the assignee third, so 2024-03-01 and 7 give
        // "2024-03-01|-|7|-".
        IssueFilter filter;
        QCOMPARE(IssueFilterBar::advancedSignature(filter), u"-|-|-|-"_s);
        filter.fromDate = QDate(2024, 3, 1);
        filter.assignedTo = 7;
        QCOMPARE(IssueFilterBar::advancedSignature(filter), u"2024-03-01|-|7|-"_s);
    }

    // With plans to choose from, the plan is the picker only: no stepper shows or writes.
    void planStepperOnlyWithoutPlans()
    {
        Fixture f(true);
        IssueFilterBar *bar = f.view->filterBar();
        openPopover(*bar);
        QStringList queries = f.queriesAfter([](IssueFilterBar &bar) { choose(bar.mapPicker(), u"Planta baja"_s); });
        QCOMPARE(queries, QStringList{plain + u"&mapId=1"_s});
        QVERIFY(bar->mapPicker()->isVisibleTo(bar->advancedPopover()));
        QVERIFY(!bar->mapStepper()->isVisibleTo(bar->advancedPopover()));
        QVERIFY(!bar->mapToggle()->isVisibleTo(bar->advancedPopover()));
        // Removes the plan query from the record, as the next edit is expected to send none.
        f.server.clearRequests();
        // Writes to the hidden stepper directly. Plan 1, chosen in the picker, must survive it.
        queries = f.queriesAfter([](IssueFilterBar &bar) { bar.mapStepper()->setValue(5); });
        QCOMPARE(queries, QStringList());
        QCOMPARE(bar->filter().mapID, std::optional<qint64>(1));
    }

    // The window is 940 wide at its default and minimum size, beside a sidebar of 190 to 260
    // (210 at first): the bar wraps rather than dropping or cutting anything.
    void everyLabelShowsAtWindowWidths_data()
    {
        // The rows come to 679, 729 and 1389 pixels for the bar.
        QTest::addColumn<int>("width");
        QTest::newRow("minimum window, widest sidebar") << 940 - 260 - 1;
        QTest::newRow("default window") << 940 - 210 - 1;
        QTest::newRow("wide window") << 1600 - 210 - 1;
    }

    void everyLabelShowsAtWindowWidths()
    {
        QFETCH(int, width);
        Fixture f(true);
        f.view->resize(width, 600);
        IssueFilterBar *bar = f.view->filterBar();
        // The resize reaches the bar through the view's layout, and its height for the new width
        // may take a further pass, so both are waited for before anything is measured.
        QTRY_COMPARE(bar->width(), width);
        QTRY_VERIFY(bar->height() >= bar->heightForWidth(width));
        const QRect inside = bar->rect();
        QStringList shown;
        // The labels are found by object name and their texts are compared as a list further down,
        // so a missing, extra or reordered label fails too.
        for (QLabel *label : bar->findChildren<QLabel *>(u"pickerLabel"_s)) {
            QVERIFY2(label->isVisible(), qPrintable(label->text()));
            // A label narrower than its size hint would be drawn cut, even when it lies fully
            // inside the bar.
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            QVERIFY2(inside.contains(QRect(label->mapTo(bar, QPoint(0, 0)), label->size())), qPrintable(label->text()));
            shown.append(label->text());
        }
        QCOMPARE(shown, (QStringList{u"Estado"_s, u"Categoría"_s, u"Orden"_s, u"Ámbito"_s}));
        QList<QWidget *> controls{bar->searchField(), bar->statusPicker(), bar->categoryPicker(), bar->orderPicker(),
                                  bar->scopePicker(), bar->moreFiltersButton()};
        for (QWidget *control : controls) {
            // Mapped to the bar's coordinates, so the rectangles can be compared whatever parent a
            // control sits in.
            const QRect place(control->mapTo(bar, QPoint(0, 0)), control->size());
            QVERIFY2(control->isVisible() && inside.contains(place), qPrintable(control->accessibleName()));
            QVERIFY2(control->width() >= control->minimumSizeHint().width(), qPrintable(control->accessibleName()));
            // Rectangles that merely touch do not intersect; sharing a pixel is what fails.
            for (QWidget *other : controls) {
                if (other != control)
                    QVERIFY(!place.intersects(QRect(other->mapTo(bar, QPoint(0, 0)), other->size())));
            }
        }
        QCOMPARE(bar->moreFiltersButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QVERIFY(bar->moreFiltersButton()->width() >= bar->moreFiltersButton()->sizeHint().width());
        // A placeholder cannot be measured as text, so the helper puts the same words in as typed
        // text.
        QVERIFY(showsWhole(bar->searchField(), IssueFilterBar::searchPlaceholder));
    }

    // The popover opens inside the window, its controls named by their labels.
    void popoverInsideTheWindow()
    {
        Fixture f(false);
        f.view->resize(940 - 260 - 1, 600);
        IssueFilterBar *bar = f.view->filterBar();
        QTRY_COMPARE(bar->width(), 940 - 260 - 1);
        // Far right in a narrow window, where a centred popover would stick out.
        bar->moreFiltersButton()->move(bar->width() - bar->moreFiltersButton()->width(), 0);
        openPopover(*bar);
        // The popover's frame is in screen coordinates, so the view's rectangle is brought there
        // as well.
        const QRect window(f.view->mapToGlobal(QPoint(0, 0)), f.view->size());
        QVERIFY(window.contains(bar->advancedPopover()->frameGeometry()));

        bar->mapToggle()->click();
        // The two rows differ: a form row's label can be a plain label or a button such as a
        // toggle, so both kinds are tried. The stepper's name is compared with its own text, which
        // includes the number, and the assignee's with its label.
        for (QWidget *field : std::initializer_list<QWidget *>{bar->assigneePicker(), bar->mapStepper()}) {
            auto *rows = qobject_cast<QFormLayout *>(field->parentWidget()->layout());
            QWidget *label = rows->labelForField(field);
            const QString text = qobject_cast<QLabel *>(label) ? qobject_cast<QLabel *>(label)->text()
                                                              : qobject_cast<QAbstractButton *>(label)->text();
            if (field == bar->mapStepper())
                QCOMPARE(field->accessibleName(), bar->mapStepper()->text());
            else
                QCOMPARE(field->accessibleName(), text);
        }
        bar->fromToggle()->click();
        QCOMPARE(bar->fromPicker()->accessibleName(), bar->fromToggle()->text());
    }

    // The wheel over a picker, date field or stepper that the user has not focused changes no
    // filter and reloads nothing.
    void wheelPassesOverUnfocusedControls_data()
    {
        QTest::addColumn<bool>("withMaps");
        // The callable first brings its control into view, by opening the popover or switching on
        // a toggle, and then returns it.
        QTest::addColumn<Control>("control");
        QTest::newRow("Estado") << true << Control([](IssueFilterBar &bar) -> QWidget * { return bar.statusPicker(); });
        QTest::newRow("Categoría") << true << Control([](IssueFilterBar &bar) -> QWidget * { return bar.categoryPicker(); });
        QTest::newRow("Orden") << true << Control([](IssueFilterBar &bar) -> QWidget * { return bar.orderPicker(); });
        QTest::newRow("Ámbito") << true << Control([](IssueFilterBar &bar) -> QWidget * { return bar.scopePicker(); });
        QTest::newRow("Asignada a") << true << Control([](IssueFilterBar &bar) -> QWidget * {
            openPopover(bar);
            return bar.assigneePicker();
        });
        QTest::newRow("Plano") << true << Control([](IssueFilterBar &bar) -> QWidget * {
            openPopover(bar);
            return bar.mapPicker();
        });
        // Switching the toggle on already commits a start day, so this row starts with a reload
        // under way, which the test waits for.
        QTest::newRow("Desde") << true << Control([](IssueFilterBar &bar) -> QWidget * {
            openPopover(bar);
            bar.fromToggle()->click();
            return bar.fromPicker();
        });
        // Without plans, because the stepper is not offered when there are some to pick from.
        QTest::newRow("Plano #") << false << Control([](IssueFilterBar &bar) -> QWidget * {
            openPopover(bar);
            bar.mapToggle()->click();
            return bar.mapStepper();
        });
    }

    void wheelPassesOverUnfocusedControls()
    {
        QFETCH(bool, withMaps);
        QFETCH(Control, control);
        Fixture f(withMaps);
        // Focus is what this test is about, and it has no meaning until the window is active.
        QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
        IssueFilterBar *bar = f.view->filterBar();
        QWidget *target = control(*bar);
        QVERIFY(target->isVisible());
        // Taken after the control is shown, since showing it can itself set a day or a plan.
        const IssueFilter before = bar->filter();
        // The reload that showing the control caused has ended.
        QTRY_VERIFY(!f.view->model()->isLoading());
        f.server.clearRequests();
        // Turning both ways gives a control at one end of its range somewhere to move. Even if the
        // value came back to where it was, the commits in between would show up as queries.
        QCOMPARE(f.queriesAfter([&](IssueFilterBar &) {
                     wheelOver(target, -1);
                     wheelOver(target, 1);
                     wheelOver(target, 1);
                 }),
                 QStringList());
        QCOMPARE(bar->filter(), before);
    }
};

// Creates the QApplication that widgets need. The class is declared in a .cpp file, so its moc
// output has to be included after it.
QTEST_MAIN(tst_IssueFilterBar)
#include "tst_IssueFilterBar.moc"
