// The editor sheet offscreen, driven through its controls against a recording server: what each
// mode shows, the exact bodies built from real input, Return and Escape, the busy save button,
// onSaved once and then closing (also after the sheet was closed), pickers refilled without
// touching the draft, and the plan upload from the form.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "editor/EditorFixtures.h"
#include "editor/IssueEditorView.h"
#include "editor/IssueEditorViewModel.h"
#include "editor/MapCoordinatePicker.h"
#include "editor/MapCoordinatePickerViewModel.h"
#include "shell/AppScreens.h"
#include "support/Accessibility.h"
#include "support/FormParts.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "support/Wheel.h"
#include "ui/AttachmentField.h"
#include "ui/PlanImageFile.h"
#include "ui/ScreenRegistry.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using DraftText = QString IssueDraft::*;
// The data table of assistiveTextIsSaved has a column holding a pointer to one of the draft's text
// members. QVariant can carry it because the type is declared here; addColumn and QFETCH then name
// it by the same alias.
Q_DECLARE_METATYPE(DraftText)

namespace {

// Answers both the POST and the PATCH. Tests read back the id, 41, and nothing else, so the values
// need not match what was typed: createFromTheForm types 500,5 and this reply still says 500. What
// the form sent is judged by the recorded request.
const QByteArray issueReply =
    R"({"id":41,"title":"Fuga en baño","category":"Fontanería","description":"Gotea","lat":250,"lng":500,)"
    R"("status":"open","priority":"high","created_at":"2024-05-01T10:00:00Z","map_id":7})";

// A task that has a photo (an empty path still counts) and a resolution document.
Issue taskWithFiles()
{
    // editMode depends on exactly these two being set: the photo and the resolution document show
    // their hints, while the document and the resolution photo, left as the loaded task has them,
    // show none.
    Issue issue = loadedTask();
    issue.photoURL = u""_s;
    issue.resolutionTextURL = u"/media/acta.pdf"_s;
    return issue;
}

// Ends the whole test program when the name is missing, because QVERIFY returns without a value
// and so cannot stand in a function that returns a pointer. To check that a control is absent,
// call findChild directly, as createMode does.
template<typename T>
T *child(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qFatal("no %s", qPrintable(name));
    return found;
}

// Typing, accents included (QTest::keyClicks takes ASCII only).
void typeText(QWidget *widget, const QString &text)
{
    // The character travels in the event's text while the key itself stays unknown, which is
    // enough for Qt's text widgets to insert it. Text goes in at the cursor and replaces nothing,
    // so clear the field first to overwrite it. One event is sent per QChar, so a character
    // outside the basic plane would arrive in two halves.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A choice as a person makes it: the picker shows it and reports it.
void choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    // A failure here returns from this helper alone: the test is marked as failed, but its body
    // carries on after the call.
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal is
    // sent by hand. Without it, code that listens to activated would not hear of the choice.
    emit combo->activated(index);
}

QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// The titles come in the order of the object tree, hidden labels included, not by their position
// on screen. The expected lists in createMode and editMode therefore depend on the order in which
// the view adds its sections.
QStringList sectionTitles(QWidget *view)
{
    QStringList titles;
    for (QLabel *label : view->findChildren<QLabel *>(u"section"_s))
        titles.append(label->text());
    return titles;
}

// Looks under the "problems" widget alone, so the upload and save errors shown elsewhere do not
// mix in. Labels without text are skipped, which lets a test compare the exact list of messages.
QStringList footerProblems(QWidget *view)
{
    QStringList texts;
    for (QLabel *label : child<QWidget>(view, u"problems"_s)->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

// Members are destroyed from the last to the first, so the window goes before the session, the
// settings and the server. Keep that order: open hands the screens plain pointers to the settings
// and the session, and these must outlive whatever the window still holds.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    QWidget window;
    QTemporaryDir files;
    QList<Issue> saved;
    // Both pointers turn null when their object is deleted. The tests use that as the sign of
    // closing, so QTRY_VERIFY(!f.sheet) waits until the dialog is gone and not merely hidden.
    QPointer<QDialog> sheet;
    QPointer<IssueEditorView> view;

    // The argument is the body of the plan list. An empty array brings up the stepper in place of
    // the picker, and a list without plan 7 leaves the loaded task on a plan the picker does not
    // know by name.
    explicit Fixture(const QByteArray &maps = R"([{"id":7,"name":"Planta baja"},{"id":9,"name":"Sótano"}])")
    {
        settings.setServerURLString(server.url().toString());
        signIn(session);
        server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(200, R"(["Electricidad","Fontanería"])"));
        server.route("GET", u"/v1/users/for-assign"_s,
                     RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"ana"},{"id":5,"username":"luis"}]})"));
        server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, maps));
        // Plan 1 is where a new task starts, 7 and 9 are the listed plans, and 21 is the one
        // planUpload creates. Each has its details and a 2000 by 1000 image, so the coordinate
        // picker can load whichever of them gets chosen.
        for (int id : {1, 7, 9, 21}) {
            const QString path = u"/media/maps/%1.png"_s.arg(id);
            server.route("GET", u"/v1/maps/%1"_s.arg(id),
                         RecordingServer::Reply::json(200, u"{\"id\":%1,\"name\":\"P\",\"file_url\":\"%2\",\"layers\":[]}"_s
                                                               .arg(id).arg(path).toUtf8()));
            server.route("GET", path, RecordingServer::Reply::text(200, pngImage(2000, 1000), "image/png"));
        }
        window.resize(900, 700);
        window.show();
    }

    void open(IssueEditorRequest request)
    {
        // Overwrites any handler in the request, so saved collects one entry per call and its size
        // shows how often onSaved ran. The lambda holds this, so the fixture has to stay alive
        // until a pending save has finished.
        request.onSaved = [this](const Issue &issue) { saved.append(issue); };
        ScreenContext context{&settings, &session, nullptr, nullptr, appScreens()};
        sheet = appScreens()->openIssueEditor(context, request, &window);
        if (!sheet)
            qFatal("no editor registered");
        // The loading flag is false before loading begins as well as after it ends, so the wait
        // also asks for three requests. Without that count, a test could look at the pickers
        // before their lists were there.
        view = sheet->findChild<IssueEditorView *>();
        // The lists arrive.
        QTRY_VERIFY(server.requestCount() >= 3 && !view->model()->isLoadingReferenceData());
    }

    // Returns the full path of a real file in the temporary directory, which is removed with the
    // fixture. The QFile closes as it goes out of scope, so the bytes are on disk by the time the
    // caller hands the path to an import.
    QString file(const QString &name, const QByteArray &data)
    {
        QFile out(files.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
            qFatal("cannot write %s", qPrintable(name));
        return out.fileName();
    }

    // Leaves out the GETs, because the lists, plan details and images are fetched at moments a
    // test does not control. Counting writes, or taking the first or last of them, gives the same
    // answer however many plans were loaded in between.
    QList<RecordedRequest> writes() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : server.requests()) {
            if (request.method != "GET")
                found.append(request);
        }
        return found;
    }

    // Searches below the view, so it may be called only while the view exists: once the sheet has
    // closed the pointer is null. Tests that need a value afterwards, such as x in
    // createFromTheForm, copy it beforehand.
    template<typename T>
    T *get(const QString &name) const { return child<T>(view, name); }
    QPushButton *saveButton() const { return get<QPushButton>(u"save"_s); }
};

} // namespace

// Each test builds its own Fixture, so the server, session and window are not shared between them.
// The stored settings are cleared once, before the first test, and every Fixture then writes its
// own server's address over the last one.
class tst_IssueEditorView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The switch comes before the clear, so it is the tests' own store that gets emptied.
        useTestSettings();
        userDefaults().clear();
    }

    void createMode()
    {
        Fixture f;
        // The braces give the mode, then the preset plan, x and y. With no presets the draft
        // starts on plan 1 with both coordinates empty, which is why the placeholder of x can be
        // checked below.
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        QCOMPARE(f.sheet->objectName(), u"IssueEditorViewSheet"_s);
        QCOMPARE(f.sheet->size(), QSize(560, 640));
        // Equal minimum and maximum sizes mean the sheet cannot be resized.
        QCOMPARE(f.sheet->minimumSize(), f.sheet->maximumSize());
        QCOMPARE(f.sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(f.get<QLabel>(u"headerTitle"_s)->text(), u"Nueva tarea"_s);
        QCOMPARE(f.saveButton()->text(), u"Crear tarea"_s);
        QVERIFY(f.saveButton()->isDefault());
        QCOMPARE(sectionTitles(f.view), (QStringList{u"Datos"_s, u"Clasificación"_s, u"Ubicación en el plano"_s, u"Adjuntos"_s}));
        QVERIFY(f.get<QLineEdit>(u"title"_s)->isEnabled());
        // These three controls belong to edit mode. They are looked up with findChild because get
        // would abort the run on a missing name.
        QVERIFY(!f.view->findChild<QLabel *>(u"titleNote"_s));
        QVERIFY(!f.view->findChild<QComboBox *>(u"status"_s));
        QVERIFY(!f.view->findChild<AttachmentField *>(u"resolutionPhoto"_s));
        // isHidden asks whether the widget itself was hidden, whereas isVisible also depends on
        // its parents. The result therefore does not change with what happens to be shown around
        // the control.
        QVERIFY(f.get<AttachmentField>(u"photo"_s)->infoLabel()->isHidden());
        QVERIFY(f.get<AttachmentField>(u"document"_s)->infoLabel()->isHidden());
        QCOMPARE(itemsOf(f.get<QComboBox>(u"priority"_s)), (QStringList{u"Baja"_s, u"Media"_s, u"Alta"_s, u"Crítica"_s}));
        QCOMPARE(f.get<QComboBox>(u"priority"_s)->currentText(), u"Media"_s);
        QCOMPARE(f.get<QLineEdit>(u"x"_s)->placeholderText(), u"Toca el plano…"_s);
        QVERIFY(f.get<QDateEdit>(u"dueDate"_s)->isHidden());
        // A new task's plan 1 is not among the plans: offered first as its number.
        QCOMPARE(itemsOf(f.get<QComboBox>(u"mapPicker"_s)), (QStringList{u"Plano #1"_s, u"Planta baja"_s, u"Sótano"_s}));
        QCOMPARE(f.get<QComboBox>(u"mapPicker"_s)->currentIndex(), 0);
        QCOMPARE(itemsOf(f.get<QComboBox>(u"assignee"_s)), (QStringList{u"Sin asignar"_s, u"ana"_s, u"luis"_s}));
        QVERIFY(!f.get<QPushButton>(u"existingCategories"_s)->isHidden());
        QCOMPARE(f.get<QPushButton>(u"existingCategories"_s)->menu()->actions().size(), 2);
        // Controls a screen reader can land on need an accessible name. The line edits inside
        // combo boxes, spin boxes and date edits are Qt's own inner parts, so they are let off
        // when their parent is of such a class; the outer control is still checked in its own
        // turn.
        for (QWidget *control : f.view->findChildren<QWidget *>()) {
            if (qobject_cast<QLineEdit *>(control) || qobject_cast<QComboBox *>(control)
                || qobject_cast<QAbstractButton *>(control) || qobject_cast<QPlainTextEdit *>(control))
                QVERIFY2(!control->accessibleName().isEmpty() || control->parent()->inherits("QComboBox")
                             || control->parent()->inherits("QAbstractSpinBox"),
                         qPrintable(control->objectName()));
        }
    }

    void editMode()
    {
        Fixture f;
        // Plan 9 and the position 1, 2 are given on purpose and have to be ignored: an existing
        // task keeps its own plan, so the picker below must read "Planta baja", which is plan 7.
        f.open({IssueEditorMode::edit(taskWithFiles()), 9, u"1"_s, u"2"_s, {}});
        QCOMPARE(f.get<QLabel>(u"headerTitle"_s)->text(), u"Editar tarea"_s);
        QCOMPARE(f.saveButton()->text(), u"Guardar cambios"_s);
        QCOMPARE(sectionTitles(f.view), (QStringList{u"Datos"_s, u"Clasificación"_s, u"Adjuntos"_s, u"Prueba de resolución"_s}));
        QVERIFY(!f.get<QLineEdit>(u"title"_s)->isEnabled());
        QCOMPARE(f.get<QLineEdit>(u"title"_s)->text(), u"Fuga en baño"_s);
        QCOMPARE(f.get<QLabel>(u"titleNote"_s)->text(), u"El título no puede cambiarse desde la API."_s);
        QCOMPARE(itemsOf(f.get<QComboBox>(u"status"_s)), (QStringList{u"Abierta"_s, u"En proceso"_s, u"Resuelta"_s}));
        // The position of an existing task cannot be changed here, so neither the location section
        // nor the coordinate picker is built.
        QVERIFY(!f.view->findChild<MapCoordinatePicker *>());
        QVERIFY(!f.get<QDateEdit>(u"dueDate"_s)->isHidden());
        QCOMPARE(f.get<QDateEdit>(u"dueDate"_s)->date(), QDate(2024, 6, 1));
        QCOMPARE(f.get<QComboBox>(u"mapPicker"_s)->currentText(), u"Planta baja"_s);
        QCOMPARE(f.get<QComboBox>(u"assignee"_s)->currentText(), u"luis"_s);

        // A hidden label counts as no hint, whatever text it may still hold. A null QString
        // compares equal to an empty one, so the checks below hold either way.
        const auto hint = [&](const QString &name) {
            AttachmentField *field = f.get<AttachmentField>(name);
            return field->infoLabel()->isHidden() ? QString() : field->infoLabel()->text();
        };
        QCOMPARE(hint(u"photo"_s), u"Ya hay una imagen; subir otra la reemplaza."_s);
        QCOMPARE(hint(u"document"_s), QString());
        QCOMPARE(hint(u"resolutionPhoto"_s), QString());
        QCOMPARE(hint(u"resolutionDocument"_s), u"Ya hay un documento de resolución; subir otro lo reemplaza."_s);
    }

    // Lists that arrive (or change) refill the pickers; the draft stays exactly as it was.
    void refilledPickersLeaveTheDraftAlone()
    {
        // The list lacks plan 7, where the loaded task sits. The picker has to offer it by number,
        // or filling the list would silently move the task to plan 9.
        Fixture f(R"([{"id":9,"name":"Sótano"}])");
        Issue task = taskWithFiles();
        task.assignedTo = 77; // not among the assignable users
        f.open({IssueEditorMode::edit(task), {}, {}, {}, {}});
        // Compares with a draft made afresh from the same task, so any field that filling the
        // pickers had written would show up here.
        QCOMPARE(f.view->model()->draft(), IssueDraft(task));
        QCOMPARE(itemsOf(f.get<QComboBox>(u"mapPicker"_s)), (QStringList{u"Plano #7"_s, u"Sótano"_s}));
        QCOMPARE(f.get<QComboBox>(u"mapPicker"_s)->currentText(), u"Plano #7"_s);
        // User 77 has no entry, so nothing is selected. Showing "Sin asignar" instead would tell
        // the user that the task is unassigned while the draft still holds 77.
        QCOMPARE(f.get<QComboBox>(u"assignee"_s)->currentIndex(), -1);

        choose(f.get<QComboBox>(u"mapPicker"_s), u"Sótano"_s);
        QCOMPARE(f.view->model()->draft().mapID, 9);
        // The entry "Plano #7" existed just because the draft was on that plan. With plan 9
        // chosen, which the list contains, the extra entry goes, and this second refill must leave
        // the unknown assignee 77 in place too.
        QCOMPARE(itemsOf(f.get<QComboBox>(u"mapPicker"_s)), (QStringList{u"Sótano"_s}));
        QCOMPARE(f.view->model()->draft().assignedTo, std::optional<qint64>(77));
    }

    void stepperWithoutPlans()
    {
        Fixture f("[]");
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        QSpinBox *stepper = f.get<QSpinBox>(u"mapStepper"_s);
        QVERIFY(!stepper->isHidden());
        QVERIFY(f.get<QComboBox>(u"mapPicker"_s)->isHidden());
        QCOMPARE(stepper->text(), u"Plano #1"_s);
        QCOMPARE(stepper->minimum(), 1);
        QCOMPARE(stepper->maximum(), 9999);
        // The stepper starts at its minimum, so stepping down changes nothing and the draft stays
        // on 1; the next step up takes it to 2.
        stepper->stepDown();
        QCOMPARE(f.view->model()->draft().mapID, 1);
        stepper->stepUp();
        QCOMPARE(f.view->model()->draft().mapID, 2);
    }

    void createFromTheForm()
    {
        Fixture f;
        f.open({IssueEditorMode::create(), 7, {}, {}, {}});
        f.server.route("POST", u"/v1/issues"_s, RecordingServer::Reply::json(201, issueReply));

        typeText(f.get<QLineEdit>(u"title"_s), u"Fuga en baño"_s);
        // The menu action further down has to replace this beginning. Were it inserted like typed
        // text, the field would read "FontaFontanería".
        typeText(f.get<QLineEdit>(u"category"_s), u"Fonta"_s);
        // An existing category replaces what was typed.
        f.get<QPushButton>(u"existingCategories"_s)->menu()->actions().at(1)->trigger();
        QCOMPARE(f.get<QLineEdit>(u"category"_s)->text(), u"Fontanería"_s);
        // The blanks at both ends must be gone from the request, where the description part is
        // exactly "Gotea bajo el lavabo".
        typeText(f.get<QPlainTextEdit>(u"description"_s), u"  Gotea bajo el lavabo  "_s);
        choose(f.get<QComboBox>(u"priority"_s), u"Alta"_s);
        choose(f.get<QComboBox>(u"assignee"_s), u"luis"_s);
        QCheckBox *hasDueDate = f.get<QCheckBox>(u"hasDueDate"_s);
        // By default mouseClick aims at the centre of the widget. A check box stretched across the
        // form ignores clicks beyond its label, so the click goes near the left edge, onto the box
        // itself.
        QTest::mouseClick(hasDueDate, Qt::LeftButton, {}, QPoint(8, hasDueDate->height() / 2));
        QVERIFY(!f.get<QDateEdit>(u"dueDate"_s)->isHidden());
        f.get<QDateEdit>(u"dueDate"_s)->setDate(QDate(2024, 6, 1));

        // A click at the centre of the plan image.
        auto *picker = f.view->findChild<MapCoordinatePicker *>();
        // The click means something only once plan 7 is loaded, so both the loading flag and the
        // loaded plan are awaited.
        QTRY_VERIFY(!picker->model()->isLoading() && picker->model()->loadedMapID() == 7);
        QWidget *canvas = picker->canvas();
        // The click goes to the middle of the fitted image and not of the canvas, since the image
        // keeps its 2 to 1 shape and may leave part of the canvas empty. Its middle is 250 in x;
        // the range from 245 to 255 leaves room for rounding to a whole pixel.
        const QSizeF fitted = MapCoordinatePicker::fittedSize(QSizeF(2000, 1000), QSizeF(canvas->size()));
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(qRound(fitted.width() / 2), qRound(fitted.height() / 2)));
        const QString x = f.get<QLineEdit>(u"x"_s)->text();
        QVERIFY2(x.toDouble() > 245 && x.toDouble() < 255, qPrintable(x));
        // Typed over: a comma is a decimal separator.
        f.get<QLineEdit>(u"y"_s)->clear();
        typeText(f.get<QLineEdit>(u"y"_s), u"500,5"_s);
        // The type sent comes from the extension, whatever its case: "Fuga.JPG" goes out as
        // image/jpeg although its bytes are plain text.
        f.get<AttachmentField>(u"photo"_s)->importFile(f.file(u"Fuga.JPG"_s, "jpeg-bytes"));
        f.get<AttachmentField>(u"document"_s)->importFile(f.file(u"notas.txt"_s, "Llave de paso"));

        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        // onSaved is awaited first and the closing second. From here on the view is gone, so the
        // rest works on the recorded request and on the copy of x.
        QTRY_COMPARE(f.saved.size(), 1);
        QTRY_VERIFY(!f.sheet);

        QCOMPARE(f.saved.first().id, 41);
        const QList<RecordedRequest> writes = f.writes();
        QCOMPARE(writes.size(), 1);
        const RecordedRequest request = writes.first();
        QCOMPARE(request.path, u"/v1/issues"_s);
        // The body is compared byte for byte, so the order of the parts counts. The form's x is
        // sent as lat and its y as lng. Since x depends on the click, its part follows the text:
        // "250" is expected as "250.0", while "249.5" stays as it is.
        const QByteArray body = textPart("title", "Fuga en baño") + textPart("category", "Fontanería")
            + textPart("description", "Gotea bajo el lavabo") + textPart("lat", x.toUtf8() + (x.contains(u'.') ? "" : ".0"))
            + textPart("lng", "500.5") + textPart("map_id", "7") + textPart("assigned_to", "5")
            + textPart("priority", "high") + textPart("due_date", "2024-06-01")
            + filePart("photo", "Fuga.JPG", "image/jpeg", "jpeg-bytes")
            + filePart("file", "notas.txt", "text/plain", "Llave de paso") + closingPart;
        QCOMPARE(request.body, withBoundary(body, request));
    }

    void editFromTheForm()
    {
        Fixture f;
        f.open({IssueEditorMode::edit(taskWithFiles()), {}, {}, {}, {}});
        f.server.route("PATCH", u"/v1/issues/41"_s, RecordingServer::Reply::json(200, issueReply));

        choose(f.get<QComboBox>(u"status"_s), u"Resuelta"_s);
        QPlainTextEdit *description = f.get<QPlainTextEdit>(u"description"_s);
        // Typing happens at the cursor, so it is moved to the end first; the text then becomes
        // "Gotea y el grifo".
        description->moveCursor(QTextCursor::End);
        typeText(description, u" y el grifo"_s);
        choose(f.get<QComboBox>(u"assignee"_s), u"Sin asignar"_s);
        QCOMPARE(f.get<QComboBox>(u"assignee"_s)->currentText(), u"Sin asignar"_s);
        f.get<AttachmentField>(u"resolutionDocument"_s)->importFile(f.file(u"acta.md"_s, "# Hecho"));

        // The key goes to the sheet and not to a field, so this covers Return reaching the default
        // button.
        QTest::keyClick(f.sheet, Qt::Key_Return);
        QTRY_COMPARE(f.saved.size(), 1);
        QTRY_VERIFY(!f.sheet);

        const RecordedRequest request = f.writes().first();
        QCOMPARE(request.method, "PATCH");
        // Only changed fields may appear: title, category, priority and due date are absent.
        // Removing the assignee is itself a change and is sent as an empty assigned_to, since
        // leaving the part out would mean that nothing changed.
        const QByteArray body = textPart("status", "resolved") + textPart("description", "Gotea y el grifo")
            + textPart("assigned_to", "") + filePart("resolution_doc", "acta.md", "text/markdown", "# Hecho")
            + closingPart;
        QCOMPARE(request.body, withBoundary(body, request));
    }

    // A screen reader sets a field's text without typing it: the draft takes it and the saved
    // task carries it.
    void assistiveTextIsSaved_data()
    {
        // The field is the object name of the control, the member pointer says where the draft
        // keeps its text, and the part is what the request must contain. The names differ in
        // places: the control "description" writes to details, and x is sent as lat.
        QTest::addColumn<QString>("field");
        QTest::addColumn<DraftText>("draftText");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("part");

        QTest::newRow("title") << u"title"_s << &IssueDraft::title << u"Fuga en baño"_s << textPart("title", "Fuga en baño");
        QTest::newRow("category") << u"category"_s << &IssueDraft::category << u"Fontanería"_s
                                  << textPart("category", "Fontanería");
        QTest::newRow("description") << u"description"_s << &IssueDraft::details << u"Gotea bajo el lavabo"_s
                                     << textPart("description", "Gotea bajo el lavabo");
        QTest::newRow("x") << u"x"_s << &IssueDraft::x << u"12.5"_s << textPart("lat", "12.5");
        // The draft keeps the comma as it was entered; it becomes a point when the request is
        // built, so the text column says 300,5 and the part 300.5.
        QTest::newRow("y") << u"y"_s << &IssueDraft::y << u"300,5"_s << textPart("lng", "300.5");
    }

    void assistiveTextIsSaved()
    {
        QFETCH(QString, field);
        QFETCH(DraftText, draftText);
        QFETCH(QString, text);
        QFETCH(QByteArray, part);
        Fixture f;
        f.open({IssueEditorMode::create(), 7, {}, {}, {}});
        f.server.route("POST", u"/v1/issues"_s, RecordingServer::Reply::json(201, issueReply));
        // A valid form typed first; the field is then set anew over what was typed.
        for (const QString &name : {u"title"_s, u"category"_s, u"description"_s, u"x"_s, u"y"_s})
            typeText(f.get<QWidget>(name), u"1"_s);

        // At this point the field holds "1". If the view listened just for typing, the draft would
        // keep that "1" and the next comparison would fail.
        QVERIFY(setTextAsAssistiveTechnology(f.get<QWidget>(field), text));
        QCOMPARE(f.view->model()->draft().*draftText, text);
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(f.saved.size(), 1);
        const RecordedRequest request = f.writes().first();
        // The request also carries the other fields with their "1", so the body is searched for
        // one part instead of being compared whole. The part includes its header, so the same text
        // in another field would not match.
        QVERIFY2(request.body.contains(withBoundary(part, request)), request.body.constData());
    }

    void escapeCancels()
    {
        Fixture f;
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        typeText(f.get<QLineEdit>(u"title"_s), u"Algo"_s);
        // Escape throws away the typed title without asking: the sheet closes at once, nothing is
        // sent and onSaved is not called.
        QTest::keyClick(f.sheet, Qt::Key_Escape);
        QTRY_VERIFY(!f.sheet);
        QVERIFY(f.writes().isEmpty());
        QVERIFY(f.saved.isEmpty());
    }

    void cancelButtonCloses()
    {
        Fixture f;
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        QTest::mouseClick(f.get<QPushButton>(u"cancel"_s), Qt::LeftButton);
        QTRY_VERIFY(!f.sheet);
        QVERIFY(f.saved.isEmpty());
    }

    // The footer lists the problems in order, also for positions that are not finite numbers.
    void problemsInTheFooter()
    {
        Fixture f;
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        // Return inside a line edit has to save as well, through the default button. Since nothing
        // is filled in, all five problems appear in the order of the form.
        QTest::keyClick(f.get<QLineEdit>(u"title"_s), Qt::Key_Return);
        QTRY_COMPARE(footerProblems(f.view),
                     (QStringList{u"El título es obligatorio."_s, u"La categoría es obligatoria."_s,
                                  u"La descripción es obligatoria."_s, u"La coordenada X debe ser un número."_s,
                                  u"La coordenada Y debe ser un número."_s}));

        typeText(f.get<QLineEdit>(u"title"_s), u"Fuga"_s);
        typeText(f.get<QLineEdit>(u"category"_s), u"Agua"_s);
        typeText(f.get<QPlainTextEdit>(u"description"_s), u"Gotea"_s);
        typeText(f.get<QLineEdit>(u"x"_s), u"nan"_s);
        typeText(f.get<QLineEdit>(u"y"_s), u"inf"_s);
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(footerProblems(f.view),
                     (QStringList{u"La coordenada X debe ser un número."_s, u"La coordenada Y debe ser un número."_s}));
        QVERIFY(f.writes().isEmpty());
        QVERIFY(f.sheet);
        QVERIFY(f.saved.isEmpty());
        // A save stopped by problems sends nothing and leaves the button ready for the next
        // attempt.
        QVERIFY(f.saveButton()->isEnabled());
    }

    void busyExactlyWhileSaving()
    {
        Fixture f;
        f.open({IssueEditorMode::edit(taskWithFiles()), {}, {}, {}, {}});
        // The delay keeps the save under way while the busy state is looked at, and the error
        // status makes the sheet stay open so that the button can be checked again afterwards.
        f.server.route("PATCH", u"/v1/issues/41"_s,
                       RecordingServer::Reply::json(500, R"({"error":"Base de datos caída"})").withDelay(300ms));
        choose(f.get<QComboBox>(u"priority"_s), u"Crítica"_s);

        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        // Checked without waiting: the click itself has to disable the button, or a quick second
        // click could get in.
        QVERIFY(!f.saveButton()->isEnabled());
        QVERIFY(f.saveButton()->text().isEmpty());
        QVERIFY(!f.saveButton()->findChild<QProgressBar *>()->isHidden());
        QVERIFY(f.get<QPushButton>(u"cancel"_s)->isEnabled());
        // Neither Return nor a second click starts another save.
        QTest::keyClick(f.sheet, Qt::Key_Return);
        // A disabled button swallows clicks, so save is called directly to show that it refuses by
        // itself to start while another save is running. The single write counted below proves
        // that neither attempt got through.
        f.view->save();
        QTRY_VERIFY(f.saveButton()->isEnabled());

        QCOMPARE(f.writes().size(), 1);
        QCOMPARE(f.saveButton()->text(), u"Guardar cambios"_s);
        QVERIFY(f.saveButton()->findChild<QProgressBar *>()->isHidden());
        QCOMPARE(f.get<QLabel>(u"error"_s)->text(), u"Base de datos caída"_s);
        QVERIFY(f.sheet);
        QVERIFY(f.saved.isEmpty());
    }

    void saveFinishingAfterTheSheetClosed()
    {
        Fixture f;
        // The preset position fills x and y, so the form becomes valid with three typed fields and
        // no click on the plan.
        f.open({IssueEditorMode::create(), {}, u"10"_s, u"20"_s, {}});
        f.server.route("POST", u"/v1/issues"_s, RecordingServer::Reply::json(201, issueReply).withDelay(300ms));
        typeText(f.get<QLineEdit>(u"title"_s), u"Fuga"_s);
        typeText(f.get<QLineEdit>(u"category"_s), u"Agua"_s);
        typeText(f.get<QPlainTextEdit>(u"description"_s), u"Gotea"_s);
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        // Wait until the request has reached the server; cancelling earlier could close the sheet
        // before there was a save to outlive it.
        QTRY_VERIFY(!f.writes().isEmpty());
        QVERIFY(f.view->model()->isSubmitting());
        QTest::mouseClick(f.get<QPushButton>(u"cancel"_s), Qt::LeftButton);
        QTRY_VERIFY(!f.view);
        // The reply is still held back by its 300 ms at this point, so onSaved cannot have run
        // yet. The call awaited next therefore comes after the view was deleted.
        QVERIFY(f.saved.isEmpty());

        QTRY_COMPARE(f.saved.size(), 1);
        QCOMPARE(f.saved.first().id, 41);
        // The count has to stay at one for a while, which catches a second call that a single
        // comparison would miss.
        QVERIFY(holdsFor([&] { return f.saved.size() == 1; }));
        QCOMPARE(f.saved.size(), 1);
    }

    void planUpload()
    {
        Fixture f;
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        // The delay leaves time to see the disabled button and the progress bar before the upload
        // ends. The route stays in place, so the later upload of "otro.png" is answered with plan
        // 21 again.
        f.server.route("POST", u"/v1/maps"_s,
                       RecordingServer::Reply::json(201, R"({"id":21,"name":"Sótano norte"})").withDelay(200ms));

        // The name offered is the file's name without its extension.
        f.view->importMapImage(f.file(u"Sótano norte.webp"_s, "RIFF"));
        // The prompt is there as soon as importMapImage returns, so the call does not block while
        // the user thinks of a name. The pointer is a QPointer because the prompt does not outlive
        // its answer.
        QPointer<QDialog> prompt = f.view->mapNamePrompt();
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->windowTitle(), u"Nombre del plano"_s);
        QCOMPARE(child<QLineEdit>(prompt, u"mapName"_s)->text(), u"Sótano norte"_s);
        QVERIFY(prompt->findChild<QLabel *>() != nullptr);
        const QList<QAbstractButton *> buttons = prompt->findChild<QDialogButtonBox *>()->buttons();
        QCOMPARE(buttons.size(), 2);

        QTest::keyClick(prompt, Qt::Key_Return); // "Subir"
        QTRY_VERIFY(f.view->model()->isUploadingMap());
        QVERIFY(!f.get<QPushButton>(u"uploadMap"_s)->isEnabled());
        QVERIFY(!f.get<QProgressBar>(u"mapUploadBusy"_s)->isHidden());
        QTRY_VERIFY(!f.view->model()->isUploadingMap());
        QVERIFY(f.get<QPushButton>(u"uploadMap"_s)->isEnabled());
        QVERIFY(!f.view->pendingMapImage());

        // The new plan is loaded into the picker after the upload, but writes leaves out those
        // GETs, so the last entry is still the upload.
        const RecordedRequest request = f.writes().last();
        QCOMPARE(request.path, u"/v1/maps"_s);
        QCOMPARE(request.body, withBoundary(textPart("name", "Sótano norte")
                                                + filePart("map", "Sótano norte.webp", "image/webp", "RIFF") + closingPart,
                                            request));
        QComboBox *plans = f.get<QComboBox>(u"mapPicker"_s);
        // A new plan goes to the top of the list and is chosen at once: the draft moves from plan
        // 1 to 21, and the coordinate picker follows by loading its image.
        QCOMPARE(plans->itemText(0), u"Sótano norte"_s);
        QCOMPARE(plans->currentIndex(), 0);
        QCOMPARE(f.view->model()->draft().mapID, 21);
        auto *picker = f.view->findChild<MapCoordinatePicker *>();
        QTRY_COMPARE(picker->model()->loadedMapID(), std::optional<qint64>(21));

        // A name of blanks uploads as "Nuevo plano".
        f.view->importMapImage(f.file(u"otro.png"_s, "png"));
        child<QLineEdit>(f.view->mapNamePrompt(), u"mapName"_s)->setText(u"   "_s);
        f.view->mapNamePrompt()->accept();
        QTRY_VERIFY(!f.view->model()->isUploadingMap() && !f.view->pendingMapImage());
        QVERIFY(f.writes().last().body.contains("name=\"name\"\r\n\r\nNuevo plano\r\n"));

        // "Cancelar" uploads nothing.
        const int before = int(f.writes().size());
        f.view->importMapImage(f.file(u"tercero.png"_s, "png"));
        f.view->mapNamePrompt()->reject();
        QVERIFY(!f.view->pendingMapImage());
        QVERIFY(holdsFor([&] { return f.writes().size() == before; }));
        QCOMPARE(f.writes().size(), before);

        // An unreadable file shows why under the plan row, without a prompt.
        f.view->importMapImage(f.files.filePath(u"no-existe.png"_s));
        QLabel *error = f.get<QLabel>(u"mapUploadError"_s);
        QVERIFY(!error->isHidden());
        QVERIFY(error->text().startsWith(u"No se pudo leer el archivo: "_s));

        // A refused upload shows the server's reason there.
        f.server.enqueue(RecordingServer::Reply::json(413, ""));
        f.view->importMapImage(f.file(u"enorme.png"_s, "png"));
        f.view->mapNamePrompt()->accept();
        QTRY_VERIFY(!f.view->model()->isUploadingMap() && !f.view->pendingMapImage());
        QCOMPARE(error->text(), IssueEditorViewModel::uploadRefusedText);
        // Failed uploads leave the choice alone, so the draft is still on the plan uploaded
        // earlier.
        QCOMPARE(f.view->model()->draft().mapID, 21);
        QVERIFY(f.saved.isEmpty());
    }

    // Scrolling the form over a control changes nothing in the draft; only a focused control
    // takes the wheel.
    void wheelScrollsPastTheControls_data()
    {
        QTest::addColumn<QByteArray>("maps");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("notch"); // one that moves the focused control off its value
        const QByteArray plans = R"([{"id":7,"name":"Planta baja"},{"id":9,"name":"Sótano"}])";
        // The direction depends on where the control starts, with 1 for up and -1 for down.
        // "Abierta" and plan 7 are first in their lists, so only a turn down changes them; "luis"
        // is last, so the turn must be up. The stepper starts at its minimum of 1 and can only
        // rise.
        QTest::newRow("Prioridad") << plans << false << u"priority"_s << -1;
        QTest::newRow("Estado") << plans << true << u"status"_s << -1;
        QTest::newRow("Fecha límite") << plans << true << u"dueDate"_s << 1;
        QTest::newRow("Plano") << plans << true << u"mapPicker"_s << -1;
        QTest::newRow("Asignar a") << plans << true << u"assignee"_s << 1;
        QTest::newRow("Plano # without plans") << QByteArray("[]") << false << u"mapStepper"_s << 1;
    }

    void wheelScrollsPastTheControls()
    {
        QFETCH(QByteArray, maps);
        QFETCH(bool, edit);
        QFETCH(QString, control);
        QFETCH(int, notch);
        Fixture f(maps);
        f.open({edit ? IssueEditorMode::edit(loadedTask()) : IssueEditorMode::create(), {}, {}, {}, {}});
        // Keyboard focus is given only in an active window, and the second half of the test
        // depends on it.
        QVERIFY(QTest::qWaitForWindowActive(f.sheet));
        auto *form = f.get<QScrollArea>(u"form"_s);
        QWidget *target = f.get<QWidget>(control);
        form->ensureWidgetVisible(target, 0, 0);
        QScrollBar *scroll = form->verticalScrollBar();
        // Without anything to scroll, the wheel could not move the form and the comparison after
        // it would say nothing about the control.
        QVERIFY(scroll->maximum() > 0);
        const int before = scroll->value();
        const IssueDraft draft = f.view->model()->draft();

        // Turns towards the side that has room: up if the form is already scrolled, down if it is
        // at the top. The form must move and the draft must stay equal to the copy taken just
        // before.
        wheelOver(target, before > 0 ? 1 : -1);
        QCOMPARE(f.view->model()->draft(), draft);
        QVERIFY(scroll->value() != before);

        // The first turn may have pushed the control out of sight, so it is brought back before it
        // gets the focus. The same wheel, now over a focused control, has to change the draft.
        form->ensureWidgetVisible(target, 0, 0);
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        wheelOver(target, notch);
        QVERIFY(f.view->model()->draft() != draft);
    }

    // The due date reads as in the filter bar: day, month, four-digit year.
    void dueDateShowsTheWholeYear()
    {
        Fixture f;
        f.open({IssueEditorMode::edit(loadedTask()), {}, {}, {}, {}});
        // Left to itself, QDateEdit takes its format from the locale, where the year may have two
        // digits. The fixed text guards against that.
        QCOMPARE(f.get<QDateEdit>(u"dueDate"_s)->text(), u"01/06/2024"_s);
    }

    // A plan image over the library's limit is refused as the library refuses it, before any of it
    // is read (the file is sparse: 300 MB that take no room on disk).
    void oversizedPlanImageIsRefusedUnread()
    {
        Fixture f;
        f.open({IssueEditorMode::create(), {}, {}, {}, {}});
        QFile huge(f.files.filePath(u"enorme.png"_s));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // The size, 314,572,800 bytes, still fits an int. resize sets the length without writing
        // any data.
        QVERIFY(huge.resize(300 * 1024 * 1024));
        huge.close();
        f.view->importMapImage(huge.fileName());
        // No prompt and no pending image mean the refusal came before the user was asked for a
        // name.
        QVERIFY(!f.view->mapNamePrompt());
        QVERIFY(!f.view->pendingMapImage());
        QCOMPARE(f.view->model()->mapUploadError(), PlanImageFile::tooLargeText);
        QLabel *error = f.get<QLabel>(u"mapUploadError"_s);
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), PlanImageFile::tooLargeText);
    }
};

// QTEST_MAIN supplies the application object that widgets need. The test class is declared in this
// .cpp, so the code moc generates for it has to be included below, after the class.
QTEST_MAIN(tst_IssueEditorView)
#include "tst_IssueEditorView.moc"
