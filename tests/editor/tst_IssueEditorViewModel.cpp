// The editor's model against a recording server: presets, the three reference lists requested
// together, the exact create and edit bodies, every check and error text in order, and the plan
// upload.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "editor/EditorFixtures.h"
#include "editor/IssueEditorViewModel.h"
#include "support/FormParts.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "ui/AttachmentField.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// presets_data and checksAndErrors_data put these types in table columns, which hold their values
// as QVariant.
Q_DECLARE_METATYPE(IssueDraft)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The position, plan and assignee agree with the draft that createSendsTheWholeDraft sends, but
// that test reads back just the id and the priority. Elsewhere it serves as any reply that decodes
// to a task.
const QByteArray issueReply =
    R"({"id":41,"title":"Fuga en baño","category":"Fontanería","description":"Gotea","lat":250,"lng":100.5,)"
    R"("status":"open","priority":"high","due_date":"2024-06-01","created_at":"2024-05-01T10:00:00Z",)"
    R"("map_id":7,"assigned_to":5,"assigned_to_username":"luis"})";

// Passes all checks as it stands, so a table row can spoil one thing and know that the resulting
// error comes from it. The comma in y is deliberate: it has to be accepted and sent as 100.5. The
// plan is left at the draft's default.
IssueDraft validDraft()
{
    IssueDraft draft;
    draft.title = u"Fuga en baño"_s;
    draft.category = u"Fontanería"_s;
    draft.details = u"Gotea"_s;
    draft.x = u"250"_s;
    draft.y = u"100,5"_s;
    return draft;
}

// A file of `size` bytes whose contents were never read.
Attachment unreadFile(const QString &filename, qint64 size)
{
    // The contents stay empty, so a size check that looked at the data alone would see nothing too
    // large. The size comes from unreadSize, which also spares the tests from building files of 9
    // and 10 million bytes.
    Attachment file = attachment(filename, {});
    file.unreadSize = size;
    return file;
}

// Sets up no replies: each test queues or routes what it expects, and one that expects no request
// can check for a count of zero. Tests declare it before the model, so the settings and session
// are still there when the model is destroyed.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};

    Fixture()
    {
        settings.setServerURLString(server.url().toString());
        signIn(session);
    }

    // Runs the submission to its end and returns what it produced: the saved task, or nothing when
    // a check or the server stopped it. There are two layers, since runTask wraps the result in
    // its own optional; an unfinished run has no value to return, so it ends the program.
    std::optional<Issue> submit(IssueEditorViewModel &model)
    {
        // Generous: an 8 MB body takes a while through a sanitizer build.
        const auto outcome = runTask(model.submit(&settings, &session), std::chrono::seconds(60));
        if (!outcome.finished)
            qFatal("submit did not finish");
        return *outcome.value;
    }
};

} // namespace

// The tests call the model directly, without a view, and follow it through its getters, its change
// signals and the requests the server recorded.
class tst_IssueEditorViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Qt Test runs init before each test function and each row of a data table, and initTestCase
    // just once. Every case therefore starts with empty settings, in the store that initTestCase
    // selected.
    void init() { userDefaults().clear(); }

    void presets_data()
    {
        // The first columns are what the constructor is given, and the last three are what the
        // draft must hold afterwards.
        QTest::addColumn<bool>("edit");
        QTest::addColumn<std::optional<qint64>>("mapID");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<qint64>("draftMapID");
        QTest::addColumn<QString>("draftX");
        QTest::addColumn<QString>("draftY");

        // With no presets a new task is on plan 1 and has no position.
        QTest::newRow("new task") << false << std::optional<qint64>() << QString() << QString() << qint64(1) << u""_s << u""_s;
        QTest::newRow("new task at a point of a plan")
            << false << std::optional<qint64>(7) << u"120.5"_s << u"300"_s << qint64(7) << u"120.5"_s << u"300"_s;
        // Presets are for new tasks: the given 9, 1 and 2 must lose against the task's own plan 7
        // and position 250, 100.5. A whole number appears in the draft without decimals, although
        // it is sent as 250.0.
        QTest::newRow("edit ignores presets")
            << true << std::optional<qint64>(9) << u"1"_s << u"2"_s << qint64(7) << u"250"_s << u"100.5"_s;
    }

    void presets()
    {
        QFETCH(bool, edit);
        QFETCH(std::optional<qint64>, mapID);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(qint64, draftMapID);
        QFETCH(QString, draftX);
        QFETCH(QString, draftY);

        // The constructor takes optional texts while the table holds plain strings, so a null
        // string stands for no preset. An empty but non-null string would count as one.
        const auto text = [](const QString &t) { return t.isNull() ? std::nullopt : std::optional<QString>(t); };
        IssueEditorViewModel model(edit ? IssueEditorMode::edit(loadedTask()) : IssueEditorMode::create(), mapID,
                                   text(x), text(y));
        QCOMPARE(model.draft().mapID, draftMapID);
        QCOMPARE(model.draft().x, draftX);
        QCOMPARE(model.draft().y, draftY);
        // Holds in both modes: medium is the priority a new task starts with and also the one the
        // loaded task has.
        QCOMPARE(model.draft().priority, Priority::medium);
        QVERIFY(model.categories().isEmpty() && model.assignees().isEmpty() && model.maps().isEmpty());
        // Building the model requests nothing: the lists are empty and no flag is set until
        // loadReferenceData is called.
        QVERIFY(!model.isSubmitting() && !model.isUploadingMap() && !model.isLoadingReferenceData());
        QVERIFY(!model.errorMessage() && !model.mapUploadError() && model.problems().isEmpty());
    }

    void referenceListsAreRequestedTogether()
    {
        // The held replies make this a real test of sending together. If the model waited for one
        // answer before asking for the next, the second request would never arrive and
        // waitForRequests(3) would fail.
        Fixture f;
        // No answer comes before all three requests have arrived.
        f.server.route("GET", u"/v1/issues/categories"_s,
                       RecordingServer::Reply::json(200, R"(["Electricidad","Fontanería"])").held());
        f.server.route("GET", u"/v1/users/for-assign"_s,
                       RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"ana"},{"id":5,"username":"luis"}]})")
                           .held());
        f.server.route("GET", u"/v1/maps"_s,
                       RecordingServer::Reply::json(200, R"([{"id":7,"name":"Planta baja"},{"id":8,"name":"Capa","parent_id":7},{"id":9,"name":"Sótano"}])")
                           .held());
        IssueEditorViewModel model(IssueEditorMode::create());
        QSignalSpy loading(&model, &IssueEditorViewModel::isLoadingReferenceDataChanged);

        auto task = model.loadReferenceData(&f.settings, &f.session);
        // The flag is set by the call itself, before any reply, so a view can show that it is
        // loading straight away.
        QVERIFY(model.isLoadingReferenceData());
        QVERIFY(f.server.waitForRequests(3));
        QCOMPARE(f.server.heldCount(), 3);
        QVERIFY(model.isLoadingReferenceData());
        f.server.releaseHeld();
        QVERIFY(runTask(std::move(task)).finished);

        // Two changes, on and off: the flag stays up until the last list is in and does not
        // flicker for each of them.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!model.isLoadingReferenceData());
        QCOMPARE(model.categories(), (QStringList{u"Electricidad"_s, u"Fontanería"_s}));
        QCOMPARE(model.assignees(), (QList<UserRef>{{3, u"ana"_s}, {5, u"luis"_s}}));
        // Layers are not offered.
        QCOMPARE(model.maps(), (QList<MapRef>{{7, u"Planta baja"_s, std::nullopt}, {9, u"Sótano"_s, std::nullopt}}));
        const QList<RecordedRequest> requests = f.server.requests();
        QCOMPARE(requests.size(), 3);
        // The query asks the server to leave layers out, yet this reply contains one, plan 8 with
        // the parent 7. The model drops it itself, so the list above holds 7 and 9 and does not
        // depend on the server honouring the query.
        QCOMPARE(requests[2].queryItems, (QList<URLQueryItem>{{u"exclude_layers"_s, u"true"_s}}));
        for (const RecordedRequest &request : requests) {
            QCOMPARE(request.method, "GET");
            QCOMPARE(request.header("Authorization"), "Bearer tok");
        }
        QVERIFY(!model.errorMessage());
    }

    void failedListStaysEmptyAndNothingIsFetchedAgain()
    {
        Fixture f;
        // One list fails while the other two succeed. The failure empties its own list and nothing
        // more: the plans still arrive and no error message is set, as the form can be filled in
        // without suggestions.
        f.server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(500, "{}"));
        f.server.route("GET", u"/v1/users/for-assign"_s, RecordingServer::Reply::json(200, R"({"items":[]})"));
        f.server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, R"([{"id":7,"name":"Planta baja"}])"));
        IssueEditorViewModel model(IssueEditorMode::create());
        QVERIFY(runTask(model.loadReferenceData(&f.settings, &f.session)).finished);
        QVERIFY(model.categories().isEmpty());
        QCOMPARE(model.maps().size(), 1);
        QVERIFY(!model.errorMessage());
        QCOMPARE(f.server.requestCount(), 3);

        // The second call sends nothing, so the count stays at three. That includes the list that
        // failed, which is not tried again for this model.
        QVERIFY(runTask(model.loadReferenceData(&f.settings, &f.session)).finished);
        QCOMPARE(f.server.requestCount(), 3);
        QVERIFY(!model.isLoadingReferenceData());
    }

    void createSendsTheWholeDraft()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(201, issueReply));
        IssueEditorViewModel model(IssueEditorMode::create(), 7);
        IssueDraft draft = validDraft();
        // setDraft replaces the whole draft, preset included. This one was built from scratch, so
        // plan 7 has to be set again or the request would name the default plan.
        draft.mapID = 7;
        draft.assignedTo = 5;
        draft.priority = Priority::high;
        draft.hasDueDate = true;
        draft.dueDate = QDate(2024, 6, 1);
        draft.photo = attachment(u"Fuga.JPG"_s, "jpeg-bytes");
        draft.document = attachment(u"informe.md"_s, "# Informe");
        model.setDraft(draft);
        QSignalSpy submitting(&model, &IssueEditorViewModel::isSubmittingChanged);

        const std::optional<Issue> saved = f.submit(model);

        QVERIFY(saved);
        QCOMPARE(saved->id, 41);
        QCOMPARE(saved->priority, Priority::high);
        // On when the submission starts and off when it ends.
        QCOMPARE(submitting.count(), 2);
        QVERIFY(!model.isSubmitting());
        QCOMPARE(model.draft(), draft); // the draft stays as it was
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/issues"_s);
        QCOMPARE(request.header("Authorization"), "Bearer tok");
        // The parts must come in exactly this order, the files last. The draft's "250" is written
        // as 250.0 and its "100,5" as 100.5; the assignee goes by id, the priority by its API name
        // and the file types by extension.
        const QByteArray body = textPart("title", "Fuga en baño") + textPart("category", "Fontanería")
            + textPart("description", "Gotea") + textPart("lat", "250.0") + textPart("lng", "100.5")
            + textPart("map_id", "7") + textPart("assigned_to", "5") + textPart("priority", "high")
            + textPart("due_date", "2024-06-01") + filePart("photo", "Fuga.JPG", "image/jpeg", "jpeg-bytes")
            + filePart("file", "informe.md", "text/markdown", "# Informe") + closingPart;
        QCOMPARE(request.body, withBoundary(body, request));
    }

    void editSendsOnlyTheChanges()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, issueReply));
        IssueEditorViewModel model(IssueEditorMode::edit(loadedTask()));
        // Changes the loaded draft in place, so whatever the lambda does not touch stays equal to
        // the task and must be missing from the request.
        model.updateDraft([](IssueDraft &draft) {
            draft.status = IssueStatus::resolved;
            draft.priority = Priority::high;
            draft.title = u"Otro título"_s; // never sent
            draft.resolutionPhoto = attachment(u"hecho.png"_s, "png");
            draft.resolutionDocument = attachment(u"acta.pdf"_s, "%PDF");
        });

        QVERIFY(f.submit(model));

        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "PATCH");
        QCOMPARE(request.path, u"/v1/issues/41"_s);
        // The changed title is absent even though it differs from the task, and so are the
        // untouched category, description and assignee. The resolution files have part names of
        // their own, different from the photo and file parts of a new task.
        const QByteArray body = textPart("status", "resolved") + textPart("priority", "high")
            + filePart("resolution_photo", "hecho.png", "image/png", "png")
            + filePart("resolution_doc", "acta.pdf", "application/pdf", "%PDF") + closingPart;
        QCOMPARE(request.body, withBoundary(body, request));
        QVERIFY(model.problems().isEmpty());
    }

    void editKeepsADueDateOfAnotherFormat()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, issueReply));
        Issue task = loadedTask();
        // The editor cannot show this date, which has a time attached, so the draft says there is
        // no due date. Taken literally that would be a change from the task and would erase the
        // date on the server.
        task.dueDate = u"2024-06-01T00:00:00Z"_s;
        IssueEditorViewModel model(IssueEditorMode::edit(task));
        QVERIFY(!model.draft().hasDueDate);
        model.updateDraft([](IssueDraft &draft) { draft.category = u"Limpieza"_s; });

        QVERIFY(f.submit(model));

        const RecordedRequest request = f.server.lastRequest();
        // The comparison covers the whole body, so it also proves that no due_date part was sent
        // along with the category.
        QCOMPARE(request.body, withBoundary(textPart("category", "Limpieza") + closingPart, request));
    }

    void checksAndErrors_data()
    {
        // Each row gives a draft and the server's reply, then the expected outcome: problems from
        // the form, one error text, or neither when the task is saved. The last column tells
        // whether the busy flag went on and off, which shows how far submit got.
        QTest::addColumn<bool>("edit");
        QTest::addColumn<IssueDraft>("draft"); // for edit: applied over the loaded task's draft
        QTest::addColumn<int>("status");       // 0: no request may be sent
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("problems");
        QTest::addColumn<QString>("error"); // null: none
        QTest::addColumn<bool>("submittingToggled");

        const QString longText = IssueEditorViewModel::uploadRefusedText;
        const QStringList none;

        // The busy flag is expected to toggle although nothing is sent: the form's fields are
        // checked after submit has become busy.
        QTest::newRow("empty new task: five problems in order")
            << false << IssueDraft() << 0 << QByteArray()
            << QStringList{u"El título es obligatorio."_s, u"La categoría es obligatoria."_s,
                           u"La descripción es obligatoria."_s, u"La coordenada X debe ser un número."_s,
                           u"La coordenada Y debe ser un número."_s}
            << QString() << true;
        // A title of blanks counts as missing. The x value " 12,5 " is fine, since blanks around
        // it are dropped and the comma is read as a point, so y is the one coordinate reported.
        IssueDraft partial;
        partial.title = u" \n "_s;
        partial.details = u"Gotea"_s;
        partial.x = u" 12,5 "_s;
        QTest::newRow("blank title, no category, no y")
            << false << partial << 0 << QByteArray()
            << QStringList{u"El título es obligatorio."_s, u"La categoría es obligatoria."_s,
                           u"La coordenada Y debe ser un número."_s}
            << QString() << true;
        // The first three can be parsed but are not finite. "0x1A" is hexadecimal, which is not
        // taken as a decimal number, and "1e999" is beyond the range of a double, which ends near
        // 1.8e308.
        for (const QString &word : {u"nan"_s, u"inf"_s, u"-Infinity"_s, u"0x1A"_s, u"1e999"_s}) {
            IssueDraft notFinite = validDraft();
            notFinite.x = word;
            notFinite.y = word;
            QTest::addRow("x and y %s", qPrintable(word))
                << false << notFinite << 0 << QByteArray()
                << QStringList{u"La coordenada X debe ser un número."_s, u"La coordenada Y debe ser un número."_s}
                << QString() << true;
        }

        // The limit itself is still allowed. This row and the next, one byte larger, fix the
        // comparison from both sides.
        IssueDraft atLimit = validDraft();
        atLimit.photo = attachment(u"foto.png"_s, QByteArray(AttachmentField::uploadLimitBytes, 'p'));
        QTest::newRow("photo of exactly 8 MB is sent") << false << atLimit << 201 << issueReply << none << QString() << true;
        IssueDraft overLimit = validDraft();
        overLimit.photo = attachment(u"foto.heic"_s, QByteArray(AttachmentField::uploadLimitBytes + 1, 'p'));
        QTest::newRow("photo one byte over 8 MB") << false << overLimit << 0 << QByteArray() << none
                                                  << u"«foto.heic» supera el límite de 8 MB."_s << false;
        // Both files are too large but one message is shown, naming the photo because it is looked
        // at before the document.
        IssueDraft twoLarge = validDraft();
        twoLarge.photo = unreadFile(u"foto.jpg"_s, 9'000'000);
        twoLarge.document = unreadFile(u"plano.pdf"_s, 10'000'000);
        QTest::newRow("the first file over the limit is named") << false << twoLarge << 0 << QByteArray() << none
                                                                << u"«foto.jpg» supera el límite de 8 MB."_s << false;
        // The missing title is not reported, because the size check ends the submission first. It
        // does so before the busy flag is set, hence the false in the last column.
        IssueDraft largeAndUntitled = twoLarge;
        largeAndUntitled.title.clear();
        QTest::newRow("size check comes before the problems")
            << false << largeAndUntitled << 0 << QByteArray() << none << u"«foto.jpg» supera el límite de 8 MB."_s << false;
        // 8 MB is 8 × 1024 × 1024 = 8,388,608 bytes, so 8'388'609 is one byte too many. The row
        // shows that resolution files are held to the same limit as the others.
        IssueDraft largeResolution;
        largeResolution.resolutionDocument = unreadFile(u"acta.pdf"_s, 8'388'609);
        QTest::newRow("resolution document over the limit")
            << true << largeResolution << 0 << QByteArray() << none << u"«acta.pdf» supera el límite de 8 MB."_s << false;

        // The empty draft brings no resolution files, so the loaded task stays as it was. submit
        // finds nothing to send and says so, without a request.
        QTest::newRow("edit without changes") << true << IssueDraft() << 0 << QByteArray() << none
                                              << IssueEditorViewModel::noChangesText << true;
        // A new file counts as a change by itself, even when no field differs from the task.
        IssueDraft resolutionOnly;
        resolutionOnly.resolutionPhoto = attachment(u"hecho.png"_s, "png");
        QTest::newRow("edit with only a resolution photo is sent")
            << true << resolutionOnly << 200 << issueReply << none << QString() << true;

        // A bare 413 and a 400 with the code upload_error mean the same to the user, so both rows
        // expect one text. In the second, the server's own message is not shown.
        QTest::newRow("413") << false << validDraft() << 413 << QByteArray() << none << longText << true;
        QTest::newRow("upload_error")
            << false << validDraft() << 400
            << QByteArray(R"({"error":{"message":"Archivo no válido","code":"upload_error","requestId":"r1"}})")
            << none << longText << true;
        // An entry with a path is written as "title: " and its message; one without a path is just
        // its message.
        QTest::newRow("validation list, one per line")
            << false << validDraft() << 400
            << QByteArray(R"({"error":[{"path":["title"],"message":"Demasiado largo"},{"message":"Categoría desconocida"}]})")
            << none << u"title: Demasiado largo\nCategoría desconocida"_s << true;
        // For a 403 the server's own words are preferred. The two rows after this cover the
        // fallback: with no body, or with an empty message, the user still gets a text about
        // missing permission and not a blank line.
        QTest::newRow("forbidden with a message") << true << resolutionOnly << 403
                                                  << QByteArray(R"({"error":"Solo el autor puede editarla."})") << none
                                                  << u"Solo el autor puede editarla."_s << true;
        QTest::newRow("forbidden without a message") << true << resolutionOnly << 403 << QByteArray() << none
                                                     << u"No tienes permisos para esta acción."_s << true;
        QTest::newRow("forbidden with an empty message") << true << resolutionOnly << 403
                                                         << QByteArray(R"({"error":""})") << none
                                                         << IssueEditorViewModel::forbiddenText << true;
        // The body is not JSON, so there is no message to take from it and the text gives the
        // status code.
        QTest::newRow("server error") << false << validDraft() << 500 << QByteArray("boom") << none
                                      << u"Error del servidor (500)."_s << true;
        // The status says success, but an id that is not a number cannot be decoded. The
        // submission then ends in an error and returns no task.
        QTest::newRow("reply that is not a task") << false << validDraft() << 201 << QByteArray(R"({"id":"x"})")
                                                  << none << u"La respuesta del servidor tiene un formato inesperado."_s
                                                  << true;
    }

    void checksAndErrors()
    {
        QFETCH(bool, edit);
        QFETCH(IssueDraft, draft);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, problems);
        QFETCH(QString, error);
        QFETCH(bool, submittingToggled);

        Fixture f;
        // With status 0 nothing is queued, and the request count below confirms that submit
        // stopped before reaching the server.
        if (status != 0)
            f.server.enqueue(RecordingServer::Reply::json(status, reply));
        IssueEditorViewModel model(edit ? IssueEditorMode::edit(loadedTask()) : IssueEditorMode::create());
        if (edit) {
            // The row's draft is blank apart from its files. Setting it whole would wipe the
            // loaded task's fields and turn each of them into a change, so just the two resolution
            // files are copied across.
            model.updateDraft([&](IssueDraft &d) {
                d.resolutionPhoto = draft.resolutionPhoto;
                d.resolutionDocument = draft.resolutionDocument;
            });
        } else {
            model.setDraft(draft);
        }
        // Taken before submitting and compared at the end: whatever the outcome, the user's input
        // has to stay as it was, so that a failed save can be tried again.
        const IssueDraft before = model.draft();
        QSignalSpy submitting(&model, &IssueEditorViewModel::isSubmittingChanged);

        const std::optional<Issue> saved = f.submit(model);

        QCOMPARE(f.server.requestCount(), status == 0 ? 0 : 1);
        // A task comes back exactly when there is neither an error nor a problem; the two are
        // separate and no row has both.
        QCOMPARE(saved.has_value(), error.isNull() && problems.isEmpty());
        QCOMPARE(model.problems(), problems);
        QCOMPARE(model.errorMessage().has_value(), !error.isNull());
        // errorText is the plain form of errorMessage and is empty when there is none.
        QCOMPARE(model.errorText(), error.isNull() ? QString() : error);
        QCOMPARE(submitting.count(), submittingToggled ? 2 : 0);
        QVERIFY(!model.isSubmitting());
        QCOMPARE(model.draft(), before);
    }

    void nextSubmitClearsTheLastOutcome()
    {
        Fixture f;
        IssueEditorViewModel model(IssueEditorMode::create());
        // The empty draft fails its checks before any request, so no reply has to be queued for
        // it.
        f.submit(model);
        QCOMPARE(model.problems().size(), 5);
        model.setDraft(validDraft());
        f.server.enqueue(RecordingServer::Reply::json(500, "{}"));
        // This attempt passes the checks and fails at the server: the five problems must be gone,
        // with the error in their place. The successful third attempt then has to clear that error
        // too.
        f.submit(model);
        QVERIFY(model.problems().isEmpty());
        QCOMPARE(model.errorText(), u"Error del servidor (500)."_s);
        f.server.enqueue(RecordingServer::Reply::json(201, issueReply));
        QVERIFY(f.submit(model));
        QVERIFY(!model.errorMessage());
    }

    void saveOutlivesTheModel()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(201, issueReply).withDelay(200ms));
        // On the heap so that it can be deleted while its submission is still running, as happens
        // when the sheet is closed during a save.
        auto *model = new IssueEditorViewModel(IssueEditorMode::create());
        model->setDraft(validDraft());
        auto task = model->submit(&f.settings, &f.session);
        // The model is deleted once the request has arrived, while the reply is still 200 ms away,
        // so the task has to finish without it. The settings and session belong to the fixture and
        // remain valid.
        QVERIFY(f.server.waitForRequests(1));
        delete model;
        const auto outcome = runTask(std::move(task));
        QVERIFY(outcome.finished);
        // The task's result must still carry the saved issue, since that is how a caller learns of
        // a save whose model has gone.
        QVERIFY(*outcome.value);
        QCOMPARE((*outcome.value)->id, 41);
    }

    void uploadMap()
    {
        Fixture f;
        f.server.route("GET", u"/v1/issues/categories"_s, RecordingServer::Reply::json(200, "[]"));
        f.server.route("GET", u"/v1/users/for-assign"_s, RecordingServer::Reply::json(200, R"({"items":[]})"));
        f.server.route("GET", u"/v1/maps"_s, RecordingServer::Reply::json(200, R"([{"id":7,"name":"Planta baja"}])"));
        IssueEditorViewModel model(IssueEditorMode::create());
        // The plan list is loaded first so that the check below can tell a new plan put in front
        // of an existing one from a list that was replaced.
        QVERIFY(runTask(model.loadReferenceData(&f.settings, &f.session)).finished);
        // Drops the three list requests, leaving the upload as the first one recorded.
        f.server.clearRequests();

        f.server.enqueue(RecordingServer::Reply::json(201, R"({"id":21,"name":"Sótano norte"})"));
        QSignalSpy uploading(&model, &IssueEditorViewModel::isUploadingMapChanged);
        QVERIFY(runTask(model.uploadMap(u"Sótano norte"_s, attachment(u"sotano.webp"_s, "RIFF"), &f.settings, &f.session)).finished);

        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/maps"_s);
        QCOMPARE(request.body, withBoundary(textPart("name", "Sótano norte")
                                                + filePart("map", "sotano.webp", "image/webp", "RIFF") + closingPart,
                                            request));
        // The upload has its own flag, which goes on and off once.
        QCOMPARE(uploading.count(), 2);
        // Plan 21 goes in front of plan 7 without the list being fetched again, and the draft
        // moves to it straight away.
        QCOMPARE(model.maps(), (QList<MapRef>{{21, u"Sótano norte"_s, std::nullopt}, {7, u"Planta baja"_s, std::nullopt}}));
        QCOMPARE(model.draft().mapID, 21);
        QVERIFY(!model.mapUploadError());

        // A failure leaves the plans and the choice alone.
        f.server.enqueue(RecordingServer::Reply::json(413, ""));
        QVERIFY(runTask(model.uploadMap(u"Grande"_s, attachment(u"g.png"_s, "png"), &f.settings, &f.session)).finished);
        QCOMPARE(model.mapUploadErrorText(), IssueEditorViewModel::uploadRefusedText);
        QCOMPARE(model.maps().size(), 2);
        QCOMPARE(model.draft().mapID, 21);
        QVERIFY(!model.isUploadingMap());
        // Another form of refusal, recognised by its code. The reply's message "x" is not shown;
        // the user gets the same text as for the 413.
        f.server.enqueue(RecordingServer::Reply::json(400, R"({"error":{"message":"x","code":"upload_error"}})"));
        QVERIFY(runTask(model.uploadMap(u"Raro"_s, attachment(u"r.png"_s, "png"), &f.settings, &f.session)).finished);
        QCOMPARE(model.mapUploadErrorText(), IssueEditorViewModel::uploadRefusedText);
    }
};

QTEST_MAIN(tst_IssueEditorViewModel)
#include "tst_IssueEditorViewModel.moc"
