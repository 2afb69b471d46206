// The task detail screen offscreen against a recording server: its states, the details, media,
// location and history texts, live events, comments and replies through the composers, and the
// editor and plan sheets it opens. With ORVANTA_SCREENSHOT_DIR set it also saves light and dark
// renderings of a loaded task.
#include "core/AppSettings.h"
#include "core/DateHelpers.h"
#include "core/Json.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "support/RecordingServer.h"
#include "support/Screenshots.h"
#include "support/TaskRunner.h"
#include "support/TestData.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "tasks/AttachmentPreview.h"
#include "tasks/CommentComposer.h"
#include "tasks/CommentTree.h"
#include "tasks/IssueDetailView.h"
#include "tasks/IssueDetailViewModel.h"
#include "tasks/MarkdownDocumentView.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;
using State = IssueDetailView::State;

namespace {

// Routes for the task with id 5, the id that open() hands to the view. A load asks for these three
// paths, so the request counts in the tests are counts of them.
const QString issuePath = u"/v1/issues/5"_s;
const QString logsPath = u"/v1/issues/5/logs"_s;
const QString commentsPath = u"/v1/issues/5/comments"_s;

// Decoded anew on each call, so a test may change its copy, say the id or the title, and send it
// in a live event without touching what other tests see.
Issue fixtureIssue()
{
    return Json::decodeBytes<Issue>(fixture(u"issue.json"_s));
}

// The change is made on the JSON and not on a decoded Issue, because a removed key and an empty
// value are different cases here: without assigned_to_username the screen shows "Sin asignar",
// with an empty one it shows an empty text.
QByteArray issueJson(const std::function<void(QJsonObject &)> &change)
{
    QJsonObject object = QJsonDocument::fromJson(fixture(u"issue.json"_s)).object();
    change(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Holds what a view is opened with, and the requests the view makes of the registry. The view gets
// plain pointers to settings, session and socket, and the registry's functions capture this
// object, so it must stay where it is and outlive the view. Tests therefore declare the Fixture
// first and the view after it, which destroys the view first.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    SocketClient socket;
    std::shared_ptr<ScreenRegistry> registry = std::make_shared<ScreenRegistry>();
    QList<IssueEditorRequest> editorRequests;
    // Pairs of plan and task, in the order planScreen receives them.
    QList<QPair<std::optional<qint64>, std::optional<qint64>>> planRequests;

    Fixture()
    {
        settings.setServerURLString(server.url().toString());
        // Returning null opens no dialog: a test reads the request from editorRequests and calls
        // its onSaved itself, playing the editor's part. A test that needs an actual sheet
        // replaces this function before it opens the view.
        registry->issueEditor = [this](const ScreenContext &, const IssueEditorRequest &request, QWidget *) -> QDialog * {
            editorRequests << request;
            return nullptr;
        };
        // Here the view does get a widget, a plain label, which it puts into its own sheet;
        // location() finds that sheet by its name, PlanViewSheet.
        registry->planScreen = [this](const ScreenContext &, std::optional<qint64> map, std::optional<qint64> issue,
                                      QWidget *parent) -> QWidget * {
            planRequests << qMakePair(map, issue);
            return new QLabel(u"plano"_s, parent);
        };
    }

    // Good answers for a whole load. The routes stay until server.reset(), so reloads and retries
    // are answered too, and a test that resets the server calls this again before it expects a
    // load to succeed.
    void serve(const QByteArray &issue = fixture(u"issue.json"_s))
    {
        server.route("GET", issuePath, Reply::json(200, issue));
        server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)));
        server.route("GET", commentsPath, Reply::json(200, fixture(u"comments.json"_s)));
    }

    // Returns with the load still running: showing the view starts it, and the answers come in
    // once the event loop turns. Tests of the spinner use this one, the others mostly
    // openLoaded().
    std::unique_ptr<IssueDetailView> open()
    {
        auto view = std::make_unique<IssueDetailView>(
            ScreenContext{&settings, &session, &socket, nullptr, registry}, 5);
        // Wider than the column's maximum, so that a test can see the column stop at that width
        // instead of filling the window.
        view->resize(1100, 800);
        view->show();
        return view;
    }

    std::unique_ptr<IssueDetailView> openLoaded()
    {
        // Content alone isn't enough to wait for: the task may be on screen while its history and
        // comments are still on their way, and a late request would upset tests that clear the
        // record and then count. A failure ends the run with qFatal, since QVERIFY returns without
        // a value and can't be used in a function that returns one.
        auto view = open();
        if (!QTest::qWaitFor([&] { return view->state() == State::content && !view->model()->isLoading(); }))
            qFatal("the task did not load");
        return view;
    }
};

// The requests to the server's interface (media downloads left out).
QList<RecordedRequest> apiRequests(const RecordingServer &server)
{
    QList<RecordedRequest> requests;
    for (const RecordedRequest &request : server.requests()) {
        // Keeps /v1/issues/5/logs and drops /uploads/humedad_thumb.jpg, so the counts don't depend
        // on when, or whether, pictures are fetched.
        if (request.path.startsWith(u"/v1/"_s))
            requests << request;
    }
    return requests;
}

// Texts of the labels under root that the screen hasn't hidden, in the order findChildren() gives
// them, which the tests compare as lists. Without a name it takes labels of any name. A label with
// an empty text still counts, as an empty entry.
QStringList labelTexts(QWidget *root, const QString &name = QString())
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(name)) {
        bool hidden = false; // by the screen, up to `root` (new widgets show on the next event loop turn)
        // isHidden() is also true for a widget that was created but not shown yet. The attribute
        // is set once show or hide was asked for explicitly, so both together mean hidden on
        // purpose. Parents are checked as well, because a label inside a hidden block has no such
        // mark of its own; root itself is left out.
        for (QWidget *widget = label; widget && widget != root; widget = widget->parentWidget())
            hidden = hidden || (widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden());
        if (!hidden)
            texts << label->text();
    }
    return texts;
}

} // namespace

// The tests share one pattern: build a Fixture, open the view, act through a button or a socket
// signal, then compare what is shown and what the server recorded. Plain QCOMPARE right after an
// action claims that the view reacts before the event loop turns; the QTRY forms are for what
// needs an answer from the server or a later turn. A function ending in _data supplies the rows
// for the test of the same name.
class tst_IssueDetailView : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. The font is fixed because the elided titles, the bar's
    // geometry and the saved pictures depend on text widths.
    void initTestCase()
    {
        useTestSettings();
        QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
    }
    // Runs before each test and each data row, so that stored settings don't carry over from one
    // to the next.
    void init() { userDefaults().clear(); }

    void statesFromSpinnerToColumn()
    {
        Fixture f;
        // Only the task's answer is delayed: that leaves time to check the spinner, the fallback
        // title and the disabled button before the content arrives.
        f.server.route("GET", issuePath, Reply::json(200, fixture(u"issue.json"_s)).withDelay(300ms));
        f.server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)));
        f.server.route("GET", commentsPath, Reply::json(200, fixture(u"comments.json"_s)));
        auto view = f.open();
        QCOMPARE(view->objectName(), u"IssueDetailView"_s);
        QCOMPARE(view->property("issueID").toLongLong(), 5);
        QCOMPARE(view->state(), State::spinner);
        // Until a task is loaded the title is made from its id; it returns to this form in the
        // error state.
        QCOMPARE(view->title(), u"Tarea 5"_s);
        QVERIFY(view->editButton()->isHidden());
        QVERIFY(!view->reloadButton()->isEnabled());

        QTRY_COMPARE(view->state(), State::content);
        QCOMPARE(view->title(), u"Humedad en la pared norte del almacén de la planta baja"_s);
        QVERIFY(!view->editButton()->isHidden());
        // Waited for separately because the content can appear before the load has ended. Once the
        // button is enabled again the count is final: the task, its history and its comments make
        // 3.
        QTRY_VERIFY(view->reloadButton()->isEnabled());
        QCOMPARE(apiRequests(f.server).size(), 3); // one load when shown

        // The column: at most 760 wide, at the leading edge.
        QCOMPARE(view->column()->width(), IssueDetailView::maximumColumnWidth);
        // The window is 1100 wide and the column 760, so 340 remain, and x at 0 means that they
        // are all on the trailing side rather than split by centring.
        QCOMPARE(view->column()->mapTo(view.get(), QPoint(0, 0)).x(), 0);

        // "Recargar" keeps the column and is disabled until the load ends.
        f.server.reset();
        // The delay holds the reload open long enough to see the button disabled and the column
        // still there. A retry from the error state differs: it goes back to the spinner.
        f.server.route("GET", issuePath, Reply::json(500, "{}").withDelay(200ms));
        view->reloadButton()->click();
        QVERIFY(!view->reloadButton()->isEnabled());
        QCOMPARE(view->state(), State::content);
        QTRY_VERIFY(view->reloadButton()->isEnabled());
        QCOMPARE(view->state(), State::content); // a failed reload shows nothing
    }

    void errorStateAndRetry()
    {
        Fixture f;
        // The text on the error screen is the "error" value of this body, not a message made from
        // the 404.
        f.server.route("GET", issuePath, Reply::json(404, R"({"error":"No existe la tarea 5"})"));
        auto view = f.open();
        QTRY_COMPARE(view->state(), State::error);
        QVERIFY(labelTexts(view.get()).contains(u"No se pudo abrir la tarea"_s));
        QCOMPARE(view->findChild<QLabel *>(u"errorText"_s)->text(), u"No existe la tarea 5"_s);
        QCOMPARE(view->retryButton()->text(), u"Reintentar"_s);
        QCOMPARE(view->title(), u"Tarea 5"_s);

        f.server.reset();
        f.serve();
        view->retryButton()->click();
        // Checked before the event loop turns, so the spinner has to come from the click itself
        // and not from an answer.
        QCOMPARE(view->state(), State::spinner);
        QTRY_COMPARE(view->state(), State::content);
    }

    void liveEvents()
    {
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        f.server.clearRequests();

        // Events for task 6 arrive on the same socket. The view has to compare ids: an update must
        // not start a reload, nor a deletion put this screen into its error state.
        Issue other = fixtureIssue();
        other.id = 6;
        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::updated(other)});
        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::deleted(6)});
        // A request that should not come can't be waited for with a QTRY macro, which would stop
        // at the first look; the condition has to hold for a while instead.
        QVERIFY(holdsFor([&] { return apiRequests(f.server).isEmpty(); }));
        QCOMPARE(apiRequests(f.server).size(), 0);
        QCOMPARE(view->state(), State::content);

        Issue changed = fixtureIssue();
        changed.title = u"Humedad: revisada"_s;
        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::updated(changed)});
        // The event carries the whole task, so the new title shows at once, without a request. The
        // two requests that follow are for the history and the comments, as after a save in the
        // editor.
        QCOMPARE(view->title(), u"Humedad: revisada"_s);
        QTRY_COMPARE(apiRequests(f.server).size(), 2);

        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::deleted(5)});
        // The deletion takes effect within the signal and needs no answer from the server. The
        // title falls back to the id and the edit button goes, since there is no task left to
        // edit.
        QCOMPARE(view->state(), State::error);
        QCOMPARE(view->findChild<QLabel *>(u"errorText"_s)->text(), u"Esta tarea se ha eliminado."_s);
        QVERIFY(view->editButton()->isHidden());
        QCOMPARE(view->title(), u"Tarea 5"_s);

        // "Reintentar" asks for the same task again.
        f.server.clearRequests();
        // Deletion doesn't end the screen for good: it keeps its id, and as the server still
        // answers for task 5 the content comes back.
        view->retryButton()->click();
        QTRY_COMPARE(view->state(), State::content);
        // The task, its history and its comments are asked at once: they may arrive in any order.
        QVERIFY(std::ranges::any_of(apiRequests(f.server), [](const RecordedRequest &request) { return request.path == issuePath; }));
    }

    // The editor and the plan sheet stay open but empty once the task is deleted: nothing in them
    // can be saved against a task that is gone.
    void sheetsEmptyWhenTheTaskIsDeleted()
    {
        Fixture f;
        // The Fixture's own function returns null and would leave no sheet to look at, so this one
        // opens a real sheet around a label.
        f.registry->issueEditor = [](const ScreenContext &, const IssueEditorRequest &, QWidget *opener) {
            return openSheet(opener, new QLabel(u"editor"_s), {u"IssueEditorViewSheet"_s, u"Editar tarea"_s, {}, false, {}});
        };
        f.serve();
        auto view = f.openLoaded();
        view->editButton()->click();
        view->findChild<QToolButton *>(u"showPlan"_s)->click();
        // Guarded pointers, because the deletion could destroy the sheets. A QPointer then turns
        // null and the checks below fail cleanly, where a plain pointer would be left dangling.
        const QPointer<QDialog> editor = view->findChild<QDialog *>(u"IssueEditorViewSheet"_s);
        const QPointer<QDialog> plan = view->findChild<QDialog *>(u"PlanViewSheet"_s);
        QVERIFY(editor && plan);
        QVERIFY(!editor->findChildren<QWidget *>().isEmpty());
        QVERIFY(!plan->findChildren<QWidget *>().isEmpty());

        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::deleted(5)});
        // No widget left inside, while the dialog itself is still visible: the view empties a
        // sheet but leaves closing it to the user. Waited for, since the widgets need not be gone
        // by the time the signal returns.
        QTRY_VERIFY(editor && editor->findChildren<QWidget *>().isEmpty());
        QTRY_VERIFY(plan && plan->findChildren<QWidget *>().isEmpty());
        QVERIFY(editor->isVisible());
        QVERIFY(plan->isVisible());
        plan->reject();
        editor->reject();
    }

    void titles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown"); // between the isolate marks
        QTest::addColumn<bool>("elided");

        QTest::newRow("plain") << u"Humedad"_s << u"Humedad"_s << false;
        // Each character of a break becomes a space of its own, so \r\n leaves two:
        // "Segunda\r\nTercera" turns into "Segunda  Tercera".
        QTest::newRow("line breaks") << u"Primera\nSegunda\r\nTercera"_s << u"Primera Segunda  Tercera"_s << false;
        QTest::newRow("line and paragraph separators") << u"a\u2028b\u2029c"_s << u"a b c"_s << false;
        // The override character is kept, not stripped. The isolate marks around the title confine
        // its effect, so it can't reverse what stands next to it.
        QTest::newRow("right-to-left override") << u"\u202Eabc"_s << u"\u202Eabc"_s << false;
        QTest::newRow("right-to-left text") << u"\u05E9\u05DC\u05D5\u05DD 12"_s << u"\u05E9\u05DC\u05D5\u05DD 12"_s << false;
        // 28 characters repeated 20 times make 560, too long for the bar at the window's width.
        // The repeated part ends in a space and the break becomes another, so the expected text
        // has two before "fin".
        const QString longTitle = u"Revisar la humedad del muro "_s.repeated(20) + u"\nfin"_s;
        QTest::newRow("long, with a break") << longTitle << QString(longTitle).replace(u'\n', u' ') << true;
    }

    // A title shows on one line in the bar, elided, isolated from the bar's direction, and never
    // over the buttons; the header shows it whole, isolated, its breaks as spaces.
    void titles()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QFETCH(bool, elided);
        // U+2068 opens an isolate that takes its direction from the first strong character inside
        // it, and U+2069 closes it.
        const QString isolated = QChar(0x2068) + shown + QChar(0x2069);
        QCOMPARE(IssueDetailView::displayTitle(title), isolated);

        Fixture f;
        f.serve(issueJson([&](QJsonObject &o) { o.insert(u"title"_s, title); }));
        auto view = f.openLoaded();
        // The view's title, like the accessible name below, is the raw one, breaks included. The
        // marks and the elision belong to the labels alone.
        QCOMPARE(view->title(), title);
        // Looks among the view's direct children, so that a label of the same name deeper down
        // can't be taken for the one in the bar.
        auto *bar = view->findChild<QLabel *>(u"title"_s, Qt::FindDirectChildrenOnly);
        QVERIFY(bar);
        const QString text = bar->text();
        // This has to hold for the elided row too. Cutting a text that already has its marks would
        // lose the closing one and leave the isolate open, so the marks must go around the
        // shortened text.
        QVERIFY2(text.startsWith(QChar(0x2068)) && text.endsWith(QChar(0x2069)), qPrintable(text));
        QCOMPARE(text.contains(u'\u2026'), elided);
        if (!elided)
            QCOMPARE(text, isolated);
        QVERIFY(!text.contains(u'\n') && !text.contains(u'\r'));
        // Less than two line heights means that the label didn't wrap.
        QVERIFY(bar->height() < 2 * bar->fontMetrics().height());
        QVERIFY(bar->geometry().right() < view->editButton()->geometry().left());
        QCOMPARE(bar->accessibleName(), title);
        QCOMPARE(view->findChild<QLabel *>(u"issueTitle"_s)->text(), isolated);
    }

    void barButtonsKeepThePlatformSpacing()
    {
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        QVERIFY(view->barSpacing() > 0);
        // QRect::right() is the last column inside the rectangle, hence the 1. If the edit button
        // starts at 900 and is 50 wide, right() gives 949; with the reload button at 956 the gap
        // is 956 - 949 - 1 = 6. The check before it rules out a spacing of 0, which touching
        // buttons would satisfy.
        QCOMPARE(view->reloadButton()->geometry().left() - view->editButton()->geometry().right() - 1, view->barSpacing());
    }

    void detailRows_data()
    {
        QTest::addColumn<QByteArray>("issue");
        QTest::addColumn<QStringList>("values");

        // Worked out with displayDate() instead of written out as text. The instant has to be the
        // created_at of issue.json, so a change there must be repeated here.
        const QString created = displayDate(u"2026-12-01T08:15:30.125Z"_s);
        QTest::newRow("complete") << fixture(u"issue.json"_s)
                                  << QStringList{u"Mantenimiento"_s, u"marta.lozano"_s, u"joan.ferrer"_s, created,
                                                 u"2026-12-30"_s, u"#3"_s};
        // What a gap looks like depends on the field: a missing author or plan and an empty due
        // date give a dash, a missing assignee gives "Sin asignar", and an empty category stays
        // empty.
        QTest::newRow("missing optionals") << issueJson([](QJsonObject &o) {
            o.remove(u"created_by_username"_s);
            o.remove(u"assigned_to_username"_s);
            o.remove(u"map_id"_s);
            o[u"due_date"_s] = u""_s;
            o[u"category"_s] = u""_s;
        }) << QStringList{u""_s, u"—"_s, u"Sin asignar"_s, created, u"—"_s, u"—"_s};
        // Names that are present but empty get no fallback text, unlike missing ones. For the due
        // date it makes no difference: missing here and empty in the row above both give a dash.
        QTest::newRow("empty names shown empty") << issueJson([](QJsonObject &o) {
            o[u"created_by_username"_s] = u""_s;
            o[u"assigned_to_username"_s] = u""_s;
            o.remove(u"due_date"_s);
        }) << QStringList{u"Mantenimiento"_s, u""_s, u""_s, created, u"—"_s, u"#3"_s};
    }

    void detailRows()
    {
        QFETCH(QByteArray, issue);
        QFETCH(QStringList, values);
        Fixture f;
        f.serve(issue);
        auto view = f.openLoaded();
        // Values are compared by position, so their order on the screen is part of the check. The
        // names below are the same for every data row: a field without a value keeps its row.
        QCOMPARE(labelTexts(view->findChild<QWidget *>(u"details"_s), u"detailValue"_s), values);
        QStringList names;
        for (const auto &row : IssueDetailView::detailRows(Json::decodeBytes<Issue>(issue)))
            names << row.first;
        QCOMPARE(names, (QStringList{u"Categoría"_s, u"Autor"_s, u"Asignada a"_s, u"Creada"_s, u"Fecha límite"_s, u"Plano"_s}));
    }

    void location_data()
    {
        QTest::addColumn<QByteArray>("issue");
        QTest::addColumn<QString>("text");   // null: no location block
        QTest::addColumn<bool>("planButton");

        // Coordinates show one decimal, even when it is zero, as in 7.0. The plan button also
        // needs a map_id, so the next row has the text without the button.
        QTest::newRow("both and a plan") << fixture(u"issue.json"_s) << u"x: 12.3 · y: 7.0"_s << true;
        QTest::newRow("no plan") << issueJson([](QJsonObject &o) { o.remove(u"map_id"_s); }) << u"x: 12.3 · y: 7.0"_s << false;
        // One coordinate missing removes the whole block, and the plan button with it, although
        // the task still has its plan.
        QTest::newRow("no lat") << issueJson([](QJsonObject &o) { o.remove(u"lat"_s); }) << QString() << false;
        QTest::newRow("no lng") << issueJson([](QJsonObject &o) { o.remove(u"lng"_s); }) << QString() << false;
    }

    void location()
    {
        QFETCH(QByteArray, issue);
        QFETCH(QString, text);
        QFETCH(bool, planButton);
        Fixture f;
        f.serve(issue);
        auto view = f.openLoaded();
        auto *location = view->findChild<QWidget *>(u"location"_s);
        // Tests for null and not for empty, because the rows mark a missing block with QString().
        QCOMPARE(location != nullptr, !text.isNull());
        if (!location)
            return;
        QCOMPARE(view->findChild<QLabel *>(u"locationText"_s)->text(), text);
        auto *open = view->findChild<QToolButton *>(u"showPlan"_s);
        QCOMPARE(open != nullptr, planButton);
        if (!open)
            return;
        QCOMPARE(open->text(), u"Ver en el plano"_s);
        open->click();
        QCOMPARE(f.planRequests.size(), 1);
        // The plan comes first and the task second: plan 3 is the one that the detail rows show as
        // "#3", and 5 is the open task.
        QCOMPARE(f.planRequests.first().first, std::optional<qint64>(3));
        QCOMPARE(f.planRequests.first().second, std::optional<qint64>(5));
        auto *sheet = view->findChild<QDialog *>(u"PlanViewSheet"_s);
        QVERIFY(sheet);
        sheet->reject();
    }

    void mediaItems_data()
    {
        QTest::addColumn<std::optional<QString>>("photo");
        QTest::addColumn<std::optional<QString>>("thumb");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QStringList>("items"); // "photo display preview" / "doc url"

        // A data row checks the type of each value against its column, so both the texts and the
        // absent value must be exactly std::optional<QString>; a bare std::nullopt would not
        // match.
        const auto s = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
        const std::optional<QString> none;
        const QString base = u"http://srv.example/"_s;
        // In the expected text the shown picture comes first and the one opened as a preview
        // second: the small one is displayed and the full one opened. With just one of them, as in
        // the next two rows, it serves for both.
        QTest::newRow("photo and thumbnail") << s("/u/p.jpg") << s("/u/t.jpg") << none
                                             << QStringList{u"photo %1u/t.jpg %1u/p.jpg"_s.arg(base)};
        QTest::newRow("thumbnail only previews itself") << none << s("/u/t.jpg") << none
                                                        << QStringList{u"photo %1u/t.jpg %1u/t.jpg"_s.arg(base)};
        QTest::newRow("photo only") << s("/u/p.jpg") << none << none << QStringList{u"photo %1u/p.jpg %1u/p.jpg"_s.arg(base)};
        // Empty is not the same as missing: a missing thumbnail falls back to the photo, while an
        // empty one leaves no photo item at all.
        QTest::newRow("empty thumbnail: no photo") << s("/u/p.jpg") << s("") << none << QStringList{};
        QTest::newRow("document only") << none << none << s("/u/i.md") << QStringList{u"doc %1u/i.md"_s.arg(base)};
        // Paths are resolved against the server's address; a URL that is already absolute stays as
        // it is, on its own host.
        QTest::newRow("absolute document URL") << none << none << s("https://files.example/i.pdf")
                                               << QStringList{u"doc https://files.example/i.pdf"_s};
        QTest::newRow("nothing") << none << none << none << QStringList{};
        QTest::newRow("both") << s("/u/p.jpg") << none << s("/u/i.txt")
                              << QStringList{u"photo %1u/p.jpg %1u/p.jpg"_s.arg(base), u"doc %1u/i.txt"_s.arg(base)};
    }

    void mediaItems()
    {
        QFETCH(std::optional<QString>, photo);
        QFETCH(std::optional<QString>, thumb);
        QFETCH(std::optional<QString>, text);
        QFETCH(QStringList, items);
        // No server or view is needed: mediaItems() works from its arguments, and the settings
        // supply the address that paths are resolved against.
        AppSettings settings;
        settings.setServerURLString(u"http://srv.example"_s);
        QStringList described;
        for (const IssueDetailView::MediaItem &item : IssueDetailView::mediaItems(settings, photo, thumb, text)) {
            described << (item.isDocument ? u"doc "_s + item.previewURL.toString()
                                          : u"photo %1 %2"_s.arg(item.displayURL.toString(), item.previewURL.toString()));
        }
        QCOMPARE(described, items);
    }

    void mediaSection_data()
    {
        QTest::addColumn<QByteArray>("issue");
        QTest::addColumn<QStringList>("titles"); // empty: no section

        const auto without = [](QStringList keys) {
            return issueJson([keys](QJsonObject &o) {
                for (const QString &key : keys)
                    o.remove(key);
            });
        };
        // Removing these three keys leaves the fixture without media, which is why the "nothing"
        // row expects no section.
        const QStringList original{u"photo_url"_s, u"thumb_url"_s, u"text_url"_s};
        QTest::newRow("original only") << fixture(u"issue.json"_s) << QStringList{u"Evidencia"_s, u"Original"_s};
        QTest::newRow("nothing") << without(original) << QStringList{};
        // The section's heading stays whichever group is present, and a group without media gets
        // no title of its own: here "Resolución" appears without "Original".
        QTest::newRow("resolution only") << issueJson([&](QJsonObject &o) {
            for (const QString &key : original)
                o.remove(key);
            o[u"resolution_text_url"_s] = u"/uploads/cierre.pdf"_s;
        }) << QStringList{u"Evidencia"_s, u"Resolución"_s};
        QTest::newRow("document only") << without({u"photo_url"_s, u"thumb_url"_s}) << QStringList{u"Evidencia"_s, u"Original"_s};
    }

    void mediaSection()
    {
        QFETCH(QByteArray, issue);
        QFETCH(QStringList, titles);
        Fixture f;
        f.serve(issue);
        auto view = f.openLoaded();
        QWidget *media = view->findChild<QWidget *>(u"media"_s);
        QCOMPARE(media != nullptr, !titles.isEmpty());
        if (media) {
            // Reads the labels of any name in the section, so a new visible label there has to be
            // added to the expected titles. The document tile is a button and doesn't count.
            QCOMPARE(labelTexts(media), titles);
            // Media are fetched without the token.
            QVERIFY(holdsFor([&] {
                // Reads the full record, because apiRequests() would filter out the very downloads
                // being checked.
                const QList<RecordedRequest> requests = f.server.requests();
                return std::none_of(requests.cbegin(), requests.cend(), [](const RecordedRequest &request) {
                    return request.path.startsWith(u"/uploads/"_s) && request.hasHeader("Authorization");
                });
            }));
            for (const RecordedRequest &request : f.server.requests()) {
                if (request.path.startsWith(u"/uploads/"_s))
                    QVERIFY(!request.hasHeader("Authorization"));
            }
        }
    }

    void documentOpensItsPreview()
    {
        Fixture f;
        f.serve();
        // The delay keeps the download running while the tile is checked: it is disabled from the
        // click until the sheet opens, which stops a second click from starting another download.
        f.server.route("GET", u"/uploads/informe.md"_s, Reply::text(200, "# Informe\n\nTodo **bien**.").withDelay(200ms));
        auto view = f.openLoaded();
        auto *document = view->findChild<QPushButton *>(u"documentTile"_s);
        QVERIFY(document);
        QCOMPARE(document->text(), u"Ver documento"_s);
        document->click();
        QVERIFY(!document->isEnabled());
        QTRY_VERIFY(view->findChild<QDialog *>(u"MarkdownDocumentViewSheet"_s));
        QVERIFY(document->isEnabled());
        QDialog *sheet = view->findChild<QDialog *>(u"MarkdownDocumentViewSheet"_s);
        QCOMPARE(sheet->windowTitle(), u"informe.md"_s);
        sheet->reject();
        // Closing the sheet must also clear the text in the preview's state. The alert further
        // down is held to the same rule with its error.
        QTRY_VERIFY(!view->preview()->markdownText());

        f.server.reset();
        // The same file now fails. The alert can appear only if the second click asks the server
        // again instead of reusing the text from the first.
        f.server.route("GET", u"/uploads/informe.md"_s, Reply::json(404, "{}"));
        document->click();
        QTRY_VERIFY(view->findChild<QMessageBox *>(u"previewAlert"_s));
        auto *alert = view->findChild<QMessageBox *>(u"previewAlert"_s);
        QCOMPARE(alert->text(), u"No se pudo abrir el archivo"_s);
        QCOMPARE(alert->informativeText(), u"No se pudo descargar el archivo (código 404)."_s);
        alert->reject();
        QTRY_VERIFY(!view->preview()->previewLoadError());
    }

    // Two documents with the same text finishing one after the other: the sheet shown last has the
    // name and text of the last one, and closing the first sheet cleared neither.
    void twoDocumentsWithTheSameText()
    {
        Fixture f;
        f.serve(issueJson([](QJsonObject &o) { o[u"resolution_text_url"_s] = u"/uploads/cierre.md"_s; }));
        const QByteArray text = "# Informe\n\nTodo **bien**.";
        // Delays of 100 and 400 ms fix the order: informe.md finishes first and cierre.md last.
        // Both tiles are clicked before either answer can be handled, so the downloads overlap.
        f.server.route("GET", u"/uploads/informe.md"_s, Reply::text(200, text).withDelay(100ms));
        f.server.route("GET", u"/uploads/cierre.md"_s, Reply::text(200, text).withDelay(400ms));
        auto view = f.openLoaded();
        const QList<QPushButton *> tiles = view->findChildren<QPushButton *>(u"documentTile"_s);
        QCOMPARE(tiles.size(), 2);
        for (QPushButton *tile : tiles)
            tile->click();
        // Waits on the name because the text is the same for both and can't tell which document is
        // in place. For the same reason the view can't rely on a change of text to notice the
        // second one.
        QTRY_COMPARE_WITH_TIMEOUT(view->preview()->markdownTitle(), std::optional(u"cierre.md"_s), 10'000);
        QTRY_VERIFY(!view->preview()->downloadingPreviewURL());
        QCOMPARE(view->preview()->markdownText(), std::optional(QString::fromUtf8(text)));
        // The first sheet may take a moment to go, so the count is awaited before the remaining
        // one is looked up; otherwise findChild() could return the old one.
        QTRY_COMPARE(view->findChildren<QDialog *>(u"MarkdownDocumentViewSheet"_s).size(), 1);
        QDialog *sheet = view->findChild<QDialog *>(u"MarkdownDocumentViewSheet"_s);
        QCOMPARE(sheet->windowTitle(), u"cierre.md"_s);
        auto *document = sheet->findChild<MarkdownDocumentView *>();
        QCOMPARE(document->title(), u"cierre.md"_s);
        // The Markdown is rendered, not shown as source: the # and ** marks are gone and the blank
        // line has become a plain paragraph break.
        QCOMPARE(document->plainText(), u"Informe\nTodo bien."_s);
        sheet->reject();
        QTRY_VERIFY(!view->preview()->markdownText());
    }

    void history()
    {
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        // An action the screen has no name for is shown as it came, like the last one. Entries
        // without a change keep an empty label, so both lists have five items and match by
        // position: the third reads "Cambio de estado" with "open → in_progress".
        QCOMPARE(labelTexts(view.get(), u"historyAction"_s),
                 (QStringList{u"Creación"_s, u"Asignación"_s, u"Cambio de estado"_s, u"Cambio de prioridad"_s,
                              u"revisión_externa"_s}));
        QCOMPARE(labelTexts(view.get(), u"historyChange"_s),
                 (QStringList{u""_s, u"joan.ferrer"_s, u"open → in_progress"_s, u"medium → high"_s, u""_s}));

        f.server.reset();
        // Added ahead of serve(), which routes the same two paths with good answers. The empty
        // texts below appear only if the failing routes answer, so the order of these calls
        // matters. The task itself still loads, and a failed history or comment list shows as
        // empty instead of keeping the old entries.
        f.server.route("GET", logsPath, Reply::json(500, "{}"));
        f.server.route("GET", commentsPath, Reply::json(500, "{}"));
        f.serve();
        view->reloadButton()->click();
        QTRY_VERIFY(view->findChild<QLabel *>(u"noHistory"_s));
        QCOMPARE(view->findChild<QLabel *>(u"noHistory"_s)->text(), u"Sin cambios registrados."_s);
        QTRY_VERIFY(labelTexts(view.get()).contains(u"Sin comentarios. Sé el primero en comentar."_s));
    }

    // A failed post keeps what was typed; a successful one clears that composer and closes the
    // reply composer.
    void commentsAndReplies()
    {
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        CommentComposer *top = view->topComposer();
        QCOMPARE(top->placeholder(), u"Escribe un comentario…"_s);
        QCOMPARE(top->submitButton()->text(), u"Comentar"_s);

        f.server.route("POST", commentsPath, Reply::json(500, "{}").withDelay(200ms));
        // The spaces and the line break are there on purpose. After the failure the field must
        // hold them unchanged, while the successful post of the same text further down sends it
        // trimmed, as "Paso a revisarlo mañana.".
        top->setText(u"  Paso a revisarlo mañana.\n"_s);
        top->submitButton()->click();
        QVERIFY(top->isBusy());
        QTRY_VERIFY(!view->model()->isPostingComment());
        QCOMPARE(top->text(), u"  Paso a revisarlo mañana.\n"_s);
        QVERIFY(labelTexts(view.get(), u"commentError"_s).contains(u"Error del servidor (500)."_s));

        // A reply: the top composer stays usable while it posts; success closes the reply composer.
        replyTo(*view, 12);
        // Fetched after replyTo(), since the tree has a reply composer only while one is open. The
        // pointer isn't used again once the post succeeds, because that closes the composer.
        CommentComposer *reply = view->commentTree()->replyComposer();
        QVERIFY(reply);
        QCOMPARE(view->replyingTo(), std::optional<qint64>(12));
        // Drops the failing POST route and the recorded requests as well, so the first request
        // read below is the reply and not one from the initial load.
        f.server.reset();
        f.serve();
        f.server.route("POST", commentsPath, Reply::json(201, R"({"id":30,"issue_id":5,"user_id":1,"text":"Sí","created_at":"x"})").withDelay(200ms));
        reply->setText(u"Sí, las dos primeras."_s);
        reply->submitButton()->click();
        QVERIFY(reply->isBusy());
        QVERIFY(!top->isBusy());
        QTRY_VERIFY(!view->model()->isPostingComment());
        // The post goes out before any reload of the comments, hence first(). parent_id is what
        // makes it a reply; the top-level post below has none.
        QCOMPARE(apiRequests(f.server).first().body, R"({"text":"Sí, las dos primeras.","parent_id":12})");
        QVERIFY(!view->replyingTo());
        QVERIFY(!view->commentTree()->replyComposer());
        QCOMPARE(top->text(), u"  Paso a revisarlo mañana.\n"_s); // untouched
        QVERIFY(labelTexts(view.get(), u"commentError"_s).isEmpty());

        // A top-level post succeeds: the field empties and an open reply composer closes.
        replyTo(*view, 20);
        // Clears the record but keeps the routes, so the POST is still answered with the 201 set
        // up for the reply.
        f.server.clearRequests();
        top->submitButton()->click();
        // Busy and sending are different things: with a reply composer open, that one looks busy
        // whichever composer sent the post, and isSending() tells the one that did.
        QVERIFY(!top->isBusy()); // a reply composer is open
        QVERIFY(top->isSending());
        QVERIFY(view->commentTree()->replyComposer()->isBusy());
        QTRY_VERIFY(!view->model()->isPostingComment());
        QCOMPARE(apiRequests(f.server).first().body, R"({"text":"Paso a revisarlo mañana."})");
        QCOMPARE(top->text(), QString());
        QVERIFY(!view->replyingTo());
    }

    // A live update of the task reloads its comments while a reply is being typed: the reply keeps
    // its focus, its text and its comment, and the next key typed goes on into it.
    void liveUpdateKeepsTheReplyBeingTyped_data()
    {
        QTest::addColumn<QByteArray>("comments");
        QByteArray withAnother = fixture(u"comments.json"_s);
        // Inserts before the bracket that closes the array. The leading comma relies on the list
        // not being empty. The added comment makes the tree change around the open reply, where
        // the first row reloads the same list.
        withAnother.insert(withAnother.lastIndexOf(']'),
                           R"(,{"id":40,"issue_id":5,"user_id":9,"username":"rosa","text":"Yo me encargo.","created_at":"x"})");
        QTest::newRow("same comments") << fixture(u"comments.json"_s);
        QTest::newRow("someone else's comment") << withAnother;
    }

    void liveUpdateKeepsTheReplyBeingTyped()
    {
        QFETCH(QByteArray, comments);
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        view->activateWindow();
        // A widget gets the keyboard focus only in an active window, so without this wait the
        // focus checks below would have nothing to look at.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        replyTo(*view, 12);
        QPlainTextEdit *field = view->commentTree()->replyComposer()->field();
        field->setFocus();
        QTest::keyClicks(field, u"Si,"_s);

        f.server.reset();
        // After the reset the task's own path has no route: the live event brings the task, and
        // the view asks just for these two.
        f.server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)));
        f.server.route("GET", commentsPath, Reply::json(200, comments));
        // Created before the event is sent, so that the signal can't be missed.
        QSignalSpy reloaded(view->model(), &IssueDetailViewModel::commentsChanged);
        Issue changed = fixtureIssue();
        changed.title = u"Humedad: revisada"_s;
        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::updated(changed)});
        QTRY_COMPARE(reloaded.count(), 1);

        QVERIFY(QApplication::focusWidget());
        // The key goes to whatever has the focus, not straight to the field. Had the reload moved
        // the focus, the space would land elsewhere and the text below would still be "Si,".
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Compares the widget itself: the reply field has to survive the reload, as a new one with
        // the same text would have lost the cursor and the undo history.
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(view->replyingTo(), std::optional<qint64>(12));
        QCOMPARE(view->commentTree()->replyComposer()->text(), u"Si, "_s);
        QVERIFY(view->commentTree()->commentWidget(12)->isAncestorOf(field));
    }

    // The comment being answered was deleted: what was typed goes on in the comment composer,
    // after what was there, with the focus and a note saying so.
    void replyToADeletedCommentMovesToTheCommentComposer()
    {
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        view->topComposer()->setText(u"Nota."_s);
        replyTo(*view, 20);
        QPlainTextEdit *field = view->commentTree()->replyComposer()->field();
        field->setFocus();
        QTest::keyClicks(field, u"Gracias"_s);

        QByteArray without = fixture(u"comments.json"_s);
        // Cuts the JSON as text: first everything from comment 20 on, then the comma left before
        // it, and then the array is closed again. This needs comment 20 to be the last top-level
        // one and the file to keep its space after "id":. One top-level comment remains, as
        // checked below.
        without.truncate(without.lastIndexOf("{\"id\": 20"));
        without.truncate(without.lastIndexOf(','));
        without += "]";
        f.server.reset();
        f.server.route("GET", logsPath, Reply::json(200, fixture(u"logs.json"_s)));
        f.server.route("GET", commentsPath, Reply::json(200, without));
        QSignalSpy reloaded(view->model(), &IssueDetailViewModel::commentsChanged);
        emit f.socket.eventReceived({QUuid::createUuid(), IssueRealtimeEvent::updated(fixtureIssue())});
        QTRY_COMPARE(reloaded.count(), 1);
        QCOMPARE(view->model()->comments().size(), 1);

        QVERIFY(!view->commentTree()->replyComposer());
        QCOMPARE(QApplication::focusWidget(), view->topComposer()->field());
        QTest::keyClicks(QApplication::focusWidget(), u"!"_s);
        // "Nota." was there, a blank line separates the moved "Gracias", and the "!" typed
        // afterwards lands at the end, so the cursor moved along with the text.
        QCOMPARE(view->topComposer()->text(), u"Nota.\n\nGracias!"_s);
        const QString note = u"El comentario al que respondías se ha eliminado; tu respuesta ha pasado al cuadro de comentario."_s;
        QCOMPARE(labelTexts(view.get(), u"replyMovedNote"_s), QStringList{note});

        // The next "Responder" starts afresh and the note goes.
        replyTo(*view, 10);
        // The moved text belongs to the comment composer now: the new reply starts empty, and the
        // draft above stays as it was.
        QCOMPARE(view->commentTree()->replyComposer()->text(), QString());
        QVERIFY(labelTexts(view.get(), u"replyMovedNote"_s).isEmpty());
        QCOMPARE(view->topComposer()->text(), u"Nota.\n\nGracias!"_s);
    }

    // A composer sends nothing more from its click until its post ends, whichever composers are open.
    void oneClickOnePost_data()
    {
        QTest::addColumn<bool>("replyOpen");
        QTest::addColumn<bool>("fromReply");
        QTest::newRow("comment") << false << false;
        QTest::newRow("comment with a reply composer open") << true << false;
        // A reply can't be sent without its composer open, so there is no row with fromReply
        // alone.
        QTest::newRow("reply") << true << true;
    }

    void oneClickOnePost()
    {
        QFETCH(bool, replyOpen);
        QFETCH(bool, fromReply);
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        if (replyOpen)
            replyTo(*view, 12);
        CommentComposer *composer = fromReply ? view->commentTree()->replyComposer() : view->topComposer();
        QVERIFY(composer);
        // The post has to be still on its way at the second click, which follows at once; the 300
        // ms make sure of it.
        f.server.route("POST", commentsPath,
                       Reply::json(201, R"({"id":30,"issue_id":5,"user_id":1,"text":"Hola","created_at":"x"})").withDelay(300ms));
        f.server.clearRequests();
        composer->setText(u"Hola"_s);
        composer->submitButton()->click();
        // The button is disabled within the click itself. click() does nothing on a disabled
        // button, so the second call sends nothing.
        QVERIFY(!composer->submitButton()->isEnabled());
        composer->submitButton()->click();
        QTRY_VERIFY(!view->model()->isPostingComment());
        QTRY_VERIFY(!composer->isSending());
        int posts = 0;
        // Counts by method, because a successful post can be followed by requests that reload the
        // comments.
        for (const RecordedRequest &request : apiRequests(f.server))
            posts += request.method == "POST";
        QCOMPARE(posts, 1);
    }

    void editorSaves()
    {
        Fixture f;
        f.serve();
        auto view = f.openLoaded();
        view->editButton()->click();
        QCOMPARE(f.editorRequests.size(), 1);
        // A copy, so that its callback can still be called after the view is gone.
        const IssueEditorRequest request = f.editorRequests.first();
        QCOMPARE(request.mode, IssueEditorMode::edit(fixtureIssue()));
        // When editing, the task inside the mode says it all; plan and position are left unset.
        QVERIFY(!request.mapID && !request.x && !request.y);

        f.server.clearRequests();
        Issue saved = fixtureIssue();
        saved.title = u"Humedad (editada)"_s;
        // Called by hand, as the Fixture's editor function opens no dialog. The saved task is
        // shown straight from the callback, without asking the server for it, and just the history
        // and the comments are reloaded.
        request.onSaved(saved);
        QCOMPARE(view->title(), u"Humedad (editada)"_s);
        QTRY_COMPARE(apiRequests(f.server).size(), 2);
        QCOMPARE(apiRequests(f.server).at(0).path, logsPath);
        QCOMPARE(apiRequests(f.server).at(1).path, commentsPath);
        // The callback may come after the screen went.
        view.reset();
        // The editor may outlive the screen that opened it, so the callback must notice that its
        // view is gone and do nothing.
        request.onSaved(saved);
    }

    void screenshots()
    {
        ScreenshotFolder folder;
        Fixture f;
        f.serve();
        QImage photo(240, 180, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient wall(0, 0, 240, 180);
        wall.setColorAt(0, QColor(0xc9, 0xbf, 0xae));
        wall.setColorAt(1, QColor(0x6f, 0x64, 0x55));
        painter.fillRect(photo.rect(), wall);
        painter.setBrush(QColor(0x4a, 0x55, 0x4e, 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(150, 110), 70, 45);
        // Finishes the drawing before the image is encoded; the painter would otherwise stay
        // active on it until the end of the test.
        painter.end();
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "JPG");
        // Routed before the view opens, since the view asks for the thumbnail while it builds the
        // media section.
        f.server.route("GET", u"/uploads/humedad_thumb.jpg"_s, Reply::text(200, jpeg, "image/jpeg"));
        auto view = f.openLoaded();
        view->resize(1000, 1280);
        replyTo(*view, 11);
        view->commentTree()->replyComposer()->setText(u"Las muevo esta tarde."_s);
        // The picture isn't part of the load that openLoaded() waits for, so it is awaited on its
        // own, with a longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(f.server.requests(), [](const RecordedRequest &request) {
                                     return request.path == u"/uploads/humedad_thumb.jpg"_s;
                                 }), 30000);
        for (const bool dark : {false, true}) {
            // Applies to the whole application and not just to this view, which is why light is
            // put back after the loop. settle() comes before saving so that the view is drawn in
            // the new colours.
            applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
            settle();
            folder.save(*view, dark ? u"detail-dark.png"_s : u"detail-light.png"_s);
        }
        applyAppearance(AppearanceMode::light);
        folder.verifyTextsRead();
    }

private:
    // Presses the reply button of a comment; on return its reply composer is open and can be
    // fetched from the tree. The comment has to be loaded already, so call this after
    // openLoaded(). It isn't a slot, so the test run doesn't take it for a test.
    static void replyTo(IssueDetailView &view, qint64 id)
    {
        view.commentTree()->showComment(id)->findChild<QPushButton *>(u"reply"_s)->click();
    }
};

// Creates a QApplication, which widgets, fonts and focus need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_IssueDetailView)
#include "tst_IssueDetailView.moc"
