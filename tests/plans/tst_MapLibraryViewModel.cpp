// The plan library's state against a recording server: row order, loads, archive changes,
// deletions, uploads, who may manage a plan, and the picked file.
#include "PlanFixtures.h"

#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "plans/MapLibraryListModel.h"
#include "plans/MapLibraryViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "ui/AttachmentField.h"
#include "ui/PlanImageFile.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace PlanFixtures;
using namespace std::chrono_literals;
using Reply = RecordingServer::Reply;

// Lets the test tables hold these types as columns and QFETCH read them back. The declarations
// have to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(RecordingServer::Reply)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The names follow from the numbers: plan 2 is "Plano 2" with the file /media/2.png, and creator 7
// is "usuario7". The parent and creator keys are absent, not null, when not given.
QJsonObject libraryMap(qint64 id, std::optional<qint64> parent = std::nullopt, qint64 archived = 0,
                       std::optional<qint64> createdBy = std::nullopt)
{
    QJsonObject o{{"id", id}, {"name", u"Plano %1"_s.arg(id)}, {"file_url", u"/media/%1.png"_s.arg(id)}, {"archived", archived}};
    if (parent)
        o.insert("parent_id", *parent);
    if (createdBy) {
        o.insert("created_by", *createdBy);
        o.insert("created_by_username", u"usuario%1"_s.arg(*createdBy));
    }
    return o;
}

// Turns the JSON into the type the model holds, so that expected plans can be compared with the
// model's own.
LibraryMap map(const QJsonObject &json)
{
    return LibraryMap::fromJson(json);
}

// Nobody is signed in here: loading and changing plans are tested with an empty session, and the
// rules on who may manage a plan are checked apart, through a static function.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    MapLibraryViewModel model;

    Fixture() { settings.setServerURLString(server.url().toString()); }

    // Queues exactly one successful reply and runs the load to its end. A test that needs a
    // failing load must queue its own reply and call the model itself.
    void load(const QJsonArray &items)
    {
        server.enqueue(Reply::json(200, json(items)));
        QVERIFY(runTask(model.load(settings, session)).finished);
    }

    // The ids in the order of items(), which is the order received; the order shown, with layers
    // under their plans, is that of rows().
    QList<qint64> ids() const
    {
        QList<qint64> ids;
        for (const LibraryMap &item : model.items())
            ids.append(item.id);
        return ids;
    }
};

} // namespace

class tst_MapLibraryViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Runs before each test and each table row, so that no stored setting passes from one to the
    // next.
    void init() { userDefaults().clear(); }

    void rows_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QList<bool>>("layers");

        // Layer 5 arrives before its plan 2 but is placed right after it. Plan 6 names a parent,
        // 9, that is not in the list, so it goes last and does not count as a layer.
        QTest::newRow("layers under their plan, orphans last")
            << QJsonArray{libraryMap(5, 2), libraryMap(1), libraryMap(2), libraryMap(6, 9)}
            << QList<qint64>{1, 2, 5, 6} << QList<bool>{false, false, true, false};
        // Only one level is nested: 4's parent is 3, itself a layer of 1, so 4 is treated like a
        // plan whose parent is missing.
        QTest::newRow("a layer of a layer is an orphan")
            << QJsonArray{libraryMap(1), libraryMap(3, 1), libraryMap(4, 3)} << QList<qint64>{1, 3, 4}
            << QList<bool>{false, true, false};
        // Layers 8 and 7 both belong to 1 and stay in the order received, not sorted by id; plan 2
        // follows them.
        QTest::newRow("several layers keep their order")
            << QJsonArray{libraryMap(8, 1), libraryMap(1), libraryMap(7, 1), libraryMap(2)}
            << QList<qint64>{1, 8, 7, 2} << QList<bool>{false, true, true, false};
        QTest::newRow("empty") << QJsonArray{} << QList<qint64>{} << QList<bool>{};
    }

    void rows()
    {
        QFETCH(QJsonArray, items);
        QFETCH(QList<qint64>, ids);
        QFETCH(QList<bool>, layers);

        Fixture f;
        // The list model and its tester are created before the load, so the tester watches the
        // change from empty to filled and reports a wrong signal or index as a test failure.
        MapLibraryListModel list(&f.model, &f.session);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.load(items);
        QList<qint64> rowIDs;
        QList<bool> rowLayers;
        for (const MapLibraryViewModel::Row &row : f.model.rows()) {
            rowIDs.append(row.map.id);
            rowLayers.append(row.isLayer);
        }
        QCOMPARE(rowIDs, ids);
        QCOMPARE(rowLayers, layers);
        // The list model must show the same rows in the same order as the view model's rows().
        QCOMPARE(list.rowCount(), ids.size());
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(list.index(i).data(MapLibraryListModel::MapRole).value<LibraryMap>().id, ids.at(i));
            QCOMPARE(list.index(i).data(MapLibraryListModel::IsLayerRole).toBool(), layers.at(i));
        }
    }

    void loadAsksForArchivedPlansOnRequest()
    {
        Fixture f;
        f.load({libraryMap(1)});
        QCOMPARE(f.server.lastRequest().path, u"/v1/maps"_s);
        // Compares the whole query, so an additional parameter would fail too.
        QCOMPARE(f.server.lastRequest().queryItems, (QList<URLQueryItem>{{u"include_archived"_s, u"false"_s}}));
        // The flag takes effect in the load that follows, which now sends "true".
        f.model.setIncludeArchived(true);
        f.load({libraryMap(1), libraryMap(2, std::nullopt, 1)});
        QCOMPARE(f.server.lastRequest().queryItems, (QList<URLQueryItem>{{u"include_archived"_s, u"true"_s}}));
        QCOMPARE(f.ids(), (QList<qint64>{1, 2}));

        // A failed load keeps the list and says why.
        f.server.enqueue(Reply::json(500, "{}"));
        // Called directly because the fixture's load() would queue a successful reply behind the
        // 500.
        QVERIFY(runTask(f.model.load(f.settings, f.session)).finished);
        QCOMPARE(f.ids(), (QList<qint64>{1, 2}));
        QCOMPARE(f.model.errorMessage(), u"Error del servidor (500)."_s);
        QVERIFY(!f.model.isLoading());
        // A later successful load must remove the message left by the failed one.
        f.load({libraryMap(1)});
        QVERIFY(!f.model.errorMessage());
    }

    // Every case starts from plan 1, plan 2 and 5, a layer of 2, and toggles plan 2. "ids" is what
    // must remain in items(), and an empty "error" means that no message is expected.
    void archiveChanges_data()
    {
        QTest::addColumn<bool>("includeArchived");
        QTest::addColumn<qint64>("archivedBefore");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("body");

        const QByteArray archive = R"({"archived":true})";
        // Only the archived plan is dropped. Its layer 5 stays in items(), although its parent is
        // no longer there.
        QTest::newRow("archived while hidden: leaves, its layer stays")
            << false << qint64(0) << Reply::json(200, json(libraryMap(2, std::nullopt, 1))) << QList<qint64>{1, 5}
            << QString() << archive;
        QTest::newRow("archived while shown: replaced in place")
            << true << qint64(0) << Reply::json(200, json(libraryMap(2, std::nullopt, 1))) << QList<qint64>{1, 2, 5}
            << QString() << archive;
        // The count starts at 2 to show that any value other than 0 means archived, so the toggle
        // asks for false.
        QTest::newRow("restored") << true << qint64(2) << Reply::json(200, json(libraryMap(2))) << QList<qint64>{1, 2, 5}
                                  << QString() << QByteArray(R"({"archived":false})");
        // The request asked for archiving, but the server answers with a plan that is still
        // active; the model takes the answer, so the plan stays even with archived plans hidden.
        QTest::newRow("the reply decides: still active")
            << false << qint64(0) << Reply::json(200, json(libraryMap(2))) << QList<qint64>{1, 2, 5} << QString() << archive;
        // For a 403 the model shows its own text and not the "no" sent by the server.
        QTest::newRow("forbidden") << false << qint64(0) << Reply::json(403, R"({"error":"no"})")
                                   << QList<qint64>{1, 2, 5} << MapLibraryViewModel::archiveForbiddenText << archive;
        QTest::newRow("other failure") << false << qint64(0) << Reply::json(404, "{}") << QList<qint64>{1, 2, 5}
                                       << u"Recurso no encontrado."_s << archive;
    }

    void archiveChanges()
    {
        QFETCH(bool, includeArchived);
        QFETCH(qint64, archivedBefore);
        QFETCH(Reply, reply);
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, error);
        QFETCH(QByteArray, body);

        Fixture f;
        f.model.setIncludeArchived(includeArchived);
        f.load({libraryMap(1), libraryMap(2, std::nullopt, archivedBefore), libraryMap(5, 2)});
        f.server.enqueue(reply);
        // Attached after the load, so that it counts only the signals of the toggle.
        QSignalSpy busy(&f.model, &MapLibraryViewModel::busyMapIDChanged);
        QVERIFY(runTask(f.model.toggleArchive(f.model.items().at(1), f.settings, f.session)).finished);
        QCOMPARE(f.server.lastRequest().method, "PATCH");
        QCOMPARE(f.server.lastRequest().path, u"/v1/maps/2/archive"_s);
        QCOMPARE(f.server.lastRequest().body, body);
        QCOMPARE(f.ids(), ids);
        QCOMPARE(f.model.errorMessage().value_or(QString()), error);
        // One signal when the plan becomes busy and one when it is free again; failures must free
        // it as well.
        QCOMPARE(busy.count(), 2);
        QVERIFY(!f.model.busyMapID());
        // Where the plan is still listed after a success, it must equal the one in the reply. The
        // expected archived value is read from the reply's text: 1 if it contains "archived":1,
        // otherwise 0.
        if (error.isEmpty() && ids.contains(2))
            QCOMPARE(f.model.items().at(1), map(libraryMap(2, std::nullopt, reply.body.contains("\"archived\":1") ? 1 : 0)));
    }

    void deletions_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("error");
        // From 1, 2, 5, 6, 2 the model removes both entries with id 2 and layer 5, whose parent is
        // 2. Layer 6 belongs to plan 1 and stays.
        QTest::newRow("removes the plan and its layers") << Reply::empty(204) << QList<qint64>{1, 6} << QString();
        QTest::newRow("forbidden") << Reply::json(403, R"({"error":"no"})") << QList<qint64>{1, 2, 5, 6, 2}
                                   << MapLibraryViewModel::deleteForbiddenText;
        // Here the server's own text is shown, whereas a 403 is given the model's fixed text.
        QTest::newRow("server's text") << Reply::json(409, R"({"error":"En uso"})") << QList<qint64>{1, 2, 5, 6, 2}
                                       << u"En uso"_s;
    }

    void deletions()
    {
        QFETCH(Reply, reply);
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, error);
        Fixture f;
        // Plan 2 is listed twice on purpose: removal goes by id, not by position.
        f.load({libraryMap(1), libraryMap(2), libraryMap(5, 2), libraryMap(6, 1), libraryMap(2)});
        f.server.enqueue(reply);
        QVERIFY(runTask(f.model.remove(f.model.items().at(1), f.settings, f.session)).finished);
        QCOMPARE(f.server.lastRequest().method, "DELETE");
        QCOMPARE(f.server.lastRequest().path, u"/v1/maps/2"_s);
        QCOMPARE(f.ids(), ids);
        QCOMPARE(f.model.errorMessage().value_or(QString()), error);
        // The load and the DELETE; the list is updated locally.
        QCOMPARE(f.server.requestCount(), 2); // no reload
    }

    void overlappingOperationsShareOneBusySlot()
    {
        Fixture f;
        f.load({libraryMap(1), libraryMap(2), libraryMap(3)});
        // Replies are tied to method and path instead of being queued, because both requests are
        // under way together. The delays make the archive change end first, at about 100 ms, and
        // the deletion at about 600 ms.
        f.server.route("PATCH", u"/v1/maps/2/archive"_s, Reply::json(200, json(libraryMap(2))).withDelay(100ms));
        f.server.route("DELETE", u"/v1/maps/3"_s, Reply::empty(204).withDelay(600ms));
        // With a wait of 0 ms runTask returns while the task is still running, so the second
        // operation starts before the first is answered. Both results are kept in variables until
        // the test ends.
        auto a = runTask(f.model.toggleArchive(f.model.items().at(1), f.settings, f.session), 0ms);
        auto b = runTask(f.model.remove(f.model.items().at(2), f.settings, f.session), 0ms);
        // The later operation took over the slot, which held 2 until then.
        QCOMPARE(f.model.busyMapID(), 3);
        QTRY_VERIFY(!f.model.busyMapID()); // the first to finish clears it
        // The slot is empty, yet the deletion is still running: plan 3 leaves the list only when
        // its own reply comes. An empty slot therefore does not mean that nothing is under way.
        QCOMPARE(f.ids(), (QList<qint64>{1, 2, 3}));
        QTRY_COMPARE(f.ids(), (QList<qint64>{1, 2}));
    }

    void uploadThenReload()
    {
        Fixture f;
        f.load({libraryMap(1)});
        // Drops the first load from the record, so that the counts below start with the upload.
        f.server.clearRequests();
        // The replies are used in the order queued: the first answers the POST, the second the
        // reload. The delay on the second makes the reload last long enough to tell its start from
        // its end.
        f.server.enqueue(Reply::json(201, json(mapRef(2, u"Planta baja"_s))));
        f.server.enqueue(Reply::json(200, json(QJsonArray{libraryMap(1), libraryMap(2)})).withDelay(200ms));
        // Two entries are expected: (true, true) when the reload starts and (false, true) when it
        // ends. An upload flag cleared before the reload would give false as the second value.
        QList<std::pair<bool, bool>> states; // (isLoading, isUploading) at each change of isLoading
        connect(&f.model, &MapLibraryViewModel::isLoadingChanged, this,
                [&] { states.append({f.model.isLoading(), f.model.isUploading()}); });
        Attachment file{QUuid::createUuid(), u"Planta baja.png"_s, QByteArray("\x89PNG data")};
        QVERIFY(runTask(f.model.uploadMap(u"Planta baja"_s, file, f.settings, f.session)).finished);

        QCOMPARE(f.server.requestCount(), 2);
        const RecordedRequest upload = f.server.requests().first();
        QCOMPARE(upload.method, "POST");
        QCOMPARE(upload.path, u"/v1/maps"_s);
        // The end of the boundary differs between requests, so only its fixed beginning is
        // compared.
        QVERIFY(upload.header("Content-Type").startsWith("multipart/form-data; boundary=Boundary-"));
        QVERIFY(upload.body.contains("name=\"name\"\r\n\r\nPlanta baja\r\n"));
        // The picture travels in the part named "map", with its file name and type.
        QVERIFY(upload.body.contains("name=\"map\"; filename=\"Planta baja.png\"\r\nContent-Type: image/png"));
        QCOMPARE(f.server.requests().last().path, u"/v1/maps"_s);
        QCOMPARE(f.ids(), (QList<qint64>{1, 2}));
        // Uploading stays on until the reload has finished.
        QCOMPARE(states, (QList<std::pair<bool, bool>>{{true, true}, {false, true}}));
        QVERIFY(!f.model.isUploading());
    }

    void uploadFailuresDoNotReload_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");
        // Unlike archiving and deleting, which replace a 403's text with a fixed one, an upload
        // shows what the server said.
        QTest::newRow("forbidden keeps the server's text") << Reply::json(403, R"({"error":"Solo administradores"})")
                                                           << u"Solo administradores"_s;
        QTest::newRow("too large") << Reply::json(413, "{}") << u"El archivo es demasiado grande."_s;
    }

    void uploadFailuresDoNotReload()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        Fixture f;
        f.server.enqueue(reply);
        // There is no load before this, so the single request counted below is the POST itself and
        // proves that no reload followed.
        QVERIFY(runTask(f.model.uploadMap(u"X"_s, Attachment{QUuid::createUuid(), u"x.png"_s, "x"}, f.settings, f.session))
                    .finished);
        QCOMPARE(f.model.uploadError(), error);
        QVERIFY(!f.model.isUploading());
        QCOMPARE(f.server.requestCount(), 1);
        // Upload failures are kept apart from those of loads and changes: uploadError() is set and
        // errorMessage() stays empty.
        QVERIFY(!f.model.errorMessage());
    }

    // The rule these rows spell out: plan 1 can be managed by nobody, whatever their role; any
    // other plan by an administrator or by its author; and signed out, none at all.
    void whoMayManageAPlan_data()
    {
        QTest::addColumn<std::optional<qint64>>("user"); // none: signed out
        QTest::addColumn<QString>("role");
        QTest::addColumn<qint64>("mapID");
        QTest::addColumn<std::optional<qint64>>("createdBy");
        QTest::addColumn<bool>("canManage");

        using O = std::optional<qint64>;
        // The role in this row has no effect, because without a user no SessionUser is built.
        QTest::newRow("signed out") << O() << u"admin"_s << qint64(4) << O(7) << false;
        QTest::newRow("administrator, anyone's plan") << O(1) << u"admin"_s << qint64(4) << O(7) << true;
        QTest::newRow("administrator, plan without author") << O(1) << u"admin"_s << qint64(4) << O() << true;
        // The user is both administrator and author, so only the plan's id can be the reason for
        // the refusal.
        QTest::newRow("administrator, plan 1") << O(1) << u"admin"_s << qint64(1) << O(1) << false;
        QTest::newRow("author") << O(7) << u"user"_s << qint64(4) << O(7) << true;
        QTest::newRow("someone else") << O(8) << u"user"_s << qint64(4) << O(7) << false;
        // A missing author matches no user.
        QTest::newRow("no author") << O(8) << u"user"_s << qint64(4) << O() << false;
        QTest::newRow("author of plan 1") << O(7) << u"user"_s << qint64(1) << O(7) << false;
        QTest::newRow("role compared exactly") << O(8) << u"Admin"_s << qint64(4) << O(7) << false;
    }

    void whoMayManageAPlan()
    {
        QFETCH(std::optional<qint64>, user);
        QFETCH(QString, role);
        QFETCH(qint64, mapID);
        QFETCH(std::optional<qint64>, createdBy);
        QFETCH(bool, canManage);
        // Stays empty when the row has no user, which is how canManage() is told that nobody is
        // signed in.
        std::optional<SessionUser> signedIn;
        if (user)
            signedIn = SessionUser{*user, u"u"_s, std::nullopt, role, std::nullopt, std::nullopt};
        QCOMPARE(MapLibraryViewModel::canManage(map(libraryMap(mapID, std::nullopt, 0, createdBy)), signedIn), canManage);
    }

    void pickedFiles()
    {
        QTemporaryDir dir;
        // Reading a picked file needs neither server nor session, so the model is used without the
        // fixture.
        MapLibraryViewModel model;
        QFile file(dir.filePath(u"Planta baja.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("png bytes");
        file.close();
        // The attachment carries the bare file name, without its folder, and the bytes unchanged.
        // The contents here are not a real picture, and reading accepts them all the same.
        const std::optional<Attachment> read = model.readPickedFile(file.fileName());
        QVERIFY(read);
        QCOMPARE(read->filename, u"Planta baja.png"_s);
        QCOMPARE(read->data, QByteArray("png bytes"));
        QVERIFY(!model.uploadError());

        QVERIFY(!model.readPickedFile(dir.filePath(u"missing.png"_s)));
        QVERIFY(model.uploadError()->startsWith(AttachmentField::readErrorPrefix));
        // Something must follow the prefix: the reason why the file could not be read.
        QVERIFY(model.uploadError()->size() > AttachmentField::readErrorPrefix.size());

        // Too large: refused before it is read (a sparse file takes no room on disk).
        model.setUploadError(std::nullopt);
        QFile huge(dir.filePath(u"huge.png"_s));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that must be refused.
        QVERIFY(huge.resize(PlanImageFile::maximumBytes + 1));
        huge.close();
        QVERIFY(!model.readPickedFile(huge.fileName()));
        // The size has a message of its own, without the prefix used for read errors.
        QCOMPARE(model.uploadError(), PlanImageFile::tooLargeText);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file
// and not in a header.
QTEST_MAIN(tst_MapLibraryViewModel)
#include "tst_MapLibraryViewModel.moc"
