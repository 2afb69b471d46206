// Renders the task editor sheet, new and edit, light and dark, from realistic data to PNG files,
// and checks that each is drawn at the sheet's size. scripts/screenshots.sh runs it with
// ORVANTA_SCREENSHOT_DIR set to keep the files.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "editor/EditorFixtures.h"
#include "editor/IssueEditorView.h"
#include "editor/IssueEditorViewModel.h"
#include "editor/MapCoordinatePicker.h"
#include "editor/MapCoordinatePickerViewModel.h"
#include "shell/AppScreens.h"
#include "support/RecordingServer.h"
#include "support/Screenshots.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "ui/AttachmentField.h"
#include "ui/ScreenRegistry.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A floor plan: walls, rooms and a corridor on paper.
QByteArray planImage()
{
    // The outer wall runs from 40 to 1560 across and 40 to 960 down. Three dividers make four
    // rooms above, two make three rooms below, and the lines at 420 and 580 leave a corridor 160
    // pixels high between them.
    QImage image(1600, 1000, QImage::Format_RGB32);
    image.fill(QColor(0xf4, 0xf1, 0xe8));
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 10));
    painter.drawRect(40, 40, 1520, 920);
    painter.setPen(QPen(QColor(0x33, 0x33, 0x33), 6));
    for (int x : {420, 800, 1180})
        painter.drawLine(x, 40, x, 420);
    painter.drawLine(40, 420, 1560, 420);
    painter.drawLine(40, 580, 1560, 580);
    for (int x : {600, 1100})
        painter.drawLine(x, 580, x, 960);
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// One server, one settings object and one signed-in session serve all the rows; the window, the
// task and the sheet are made afresh for each.
class tst_EditorScreenshots : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first row. The replies are in place before any sheet opens, since a
    // sheet starts loading its categories, users and plans from this server.
    void initTestCase()
    {
        prepareScreenshots();

        m_server.route("GET", u"/v1/issues/categories"_s,
                       RecordingServer::Reply::json(200, R"(["Electricidad","Fontanería","Climatización","Limpieza","Carpintería y cerrajería"])"));
        // User 5 is the one the edited task is assigned to, so the sheet has a name to show for
        // it.
        m_server.route("GET", u"/v1/users/for-assign"_s,
                       RecordingServer::Reply::json(200, R"({"items":[{"id":3,"username":"ana.garcia"},{"id":5,"username":"luis.fernandez"},{"id":8,"username":"maria.lopez"}]})"));
        // Plan 10 names plan 7 as its parent, so the list holds a layer as well as top-level
        // plans.
        m_server.route("GET", u"/v1/maps"_s,
                       RecordingServer::Reply::json(200, R"([{"id":7,"name":"Planta baja — edificio principal"},{"id":9,"name":"Sótano"},{"id":10,"name":"Capa eléctrica","parent_id":7}])"));
        // The file_url here is the path of the next route, which serves the drawn plan.
        m_server.route("GET", u"/v1/maps/7"_s,
                       RecordingServer::Reply::json(200, R"({"id":7,"name":"Planta baja","file_url":"/media/maps/7.png","layers":[]})"));
        m_server.route("GET", u"/media/maps/7.png"_s, RecordingServer::Reply::text(200, planImage(), "image/png"));
        m_settings.setServerURLString(m_server.url().toString());
        signIn(m_session);
    }

    // Every text of the screens a test function saved reads on what it is drawn on.
    void cleanup() { m_folder.verifyTextsRead(); }

    // The name is the file the picture is saved under, so it must differ from row to row or a
    // later picture would replace an earlier one.
    void sheets_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("attachments"); // scrolled to the attachments, after a refused save
        QTest::newRow("new, light") << false << false << u"editor-new-light.png"_s << false;
        QTest::newRow("new, dark") << false << true << u"editor-new-dark.png"_s << false;
        QTest::newRow("edit, light") << true << false << u"editor-edit-light.png"_s << false;
        QTest::newRow("edit, dark") << true << true << u"editor-edit-dark.png"_s << false;
        QTest::newRow("new, refused, light") << false << false << u"editor-refused-light.png"_s << true;
        QTest::newRow("edit, attachments, dark") << true << true << u"editor-attachments-dark.png"_s << true;
    }

    void sheets()
    {
        QFETCH(bool, edit);
        QFETCH(bool, dark);
        QFETCH(QString, name);
        QFETCH(bool, attachments);

        // Set before any widget of this row exists, so the sheet is built in the right appearance
        // from the start.
        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
        QWidget window;
        window.resize(900, 700);
        window.show();
        Issue task;
        task.id = 41;
        task.title = u"Fuga de agua bajo el lavabo del aseo de la segunda planta"_s;
        task.category = u"Fontanería"_s;
        task.description = u"Desde el lunes gotea la llave de paso y el suelo del aseo está siempre mojado. "
                           u"Hay que revisar la junta y, si hace falta, cambiar el latiguillo."_s;
        task.status = IssueStatus::inProgress;
        task.priority = Priority::high;
        task.dueDate = u"2025-03-14"_s;
        task.mapID = 7;
        task.assignedTo = 5;
        task.photoURL = u"/media/photos/41.jpg"_s;
        // A new task gets its plan and position through the request, as texts for the position. An
        // edited task carries its own plan, so those fields stay empty.
        IssueEditorRequest request{edit ? IssueEditorMode::edit(task) : IssueEditorMode::create(),
                                   edit ? std::nullopt : std::optional<qint64>(7),
                                   edit ? std::nullopt : std::optional<QString>(u"250"_s),
                                   edit ? std::nullopt : std::optional<QString>(u"375.5"_s),
                                   {}};
        ScreenContext context{&m_settings, &m_session, nullptr, nullptr, appScreens()};
        // The QPointer turns null if the dialog is deleted, so the pointer cannot be left dangling
        // while the event loop runs below.
        QPointer<QDialog> sheet = appScreens()->openIssueEditor(context, request, &window);
        QVERIFY(sheet);
        auto *view = sheet->findChild<IssueEditorView *>();
        // Loading runs through the event loop. Asking for plans as well as for an idle model keeps
        // the wait from ending before the loading has begun.
        QTRY_VERIFY(!view->model()->isLoadingReferenceData() && !view->model()->maps().isEmpty());
        if (!edit) {
            auto *picker = view->findChild<MapCoordinatePicker *>();
            // The plan's image arrives after the list of plans; without this wait the picture
            // could be taken with an empty picker.
            QTRY_VERIFY(picker->model()->loadedMapID() == 7);
            view->model()->updateDraft([](IssueDraft &d) {
                d.title = u"Enchufe quemado en la sala de reuniones"_s;
                d.category = u"Electricidad"_s;
                d.details = u"El enchufe junto a la ventana huele a quemado y saltó el diferencial dos veces esta mañana."_s;
                d.photo = Attachment{QUuid::createUuid(), u"enchufe-sala-reuniones.jpg"_s, QByteArray(1'843'200, 'j'), std::nullopt};
            });
            // Show the position picker with its marker.
            auto *scroll = view->findChild<QScrollArea *>();
            // Keeps a margin of 40 pixels above and below the picker, and none at its sides.
            scroll->ensureWidgetVisible(picker, 0, 40);
        } else {
            // Differs from the task's loaded status, so the sheet shows an edit that is not yet
            // saved.
            view->model()->updateDraft([](IssueDraft &d) { d.status = IssueStatus::resolved; });
        }
        if (attachments) {
            if (!edit) {
                // Spoils three fields at once: no title, a word where a number belongs, and a
                // photo marked as unread at 9437184 bytes, which is 9 MiB. The photo is there to
                // be changed because the branch for new tasks above has set it.
                view->model()->updateDraft([](IssueDraft &d) {
                    d.title.clear();
                    d.x = u"norte"_s;
                    d.photo->unreadSize = 9'437'184;
                });
                QVERIFY(!awaitTask(view->model()->submit(&m_settings, &m_session)));
                // With the photo gone, the empty title and the word in x remain, so the second
                // submit is still refused and the picture shows the form without an attachment.
                view->model()->updateDraft([](IssueDraft &d) { d.photo.reset(); });
                QVERIFY(!awaitTask(view->model()->submit(&m_settings, &m_session)));
            }
            auto *scroll = view->findChild<QScrollArea *>();
            // Done after the refused saves, because messages added to the form can change how far
            // it scrolls.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        // The size is checked and the picture taken only after this, once the changes above have
        // had their turn.
        settle();
        QCOMPARE(sheet->size(), IssueEditorView::sheetSize);
        m_folder.save(*sheet, name);
        sheet->reject();
        // Puts the light appearance back; each row sets its own at the start anyway.
        applyAppearance(AppearanceMode::light);
    }

private:
    ScreenshotFolder m_folder;
    RecordingServer m_server;
    AppSettings m_settings;
    // Keeps the test's token in memory, away from the keychain of whoever runs it.
    SessionStore m_session{KeychainService::inMemory(SessionStore::keychainService)};
};

// Widgets need a full QApplication, which this main creates, unlike the guiless one of the decoder
// tests.
QTEST_MAIN(tst_EditorScreenshots)
#include "tst_EditorScreenshots.moc"
