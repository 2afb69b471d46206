// The profile sheet as a person meets it: opened only while signed in, the photo fetched without
// the token, the photo buttons, the save button's roles and states, and the two-step deletion that
// ends with the sheet closed and the session gone.
#include "account/ProfileView.h"
#include "account/ProfileViewModel.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/NetworkAccess.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "shell/AppScreens.h"
#include "shell/DeepLinkRouter.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"
#include "shell/RootView.h"
#include "shell/UpdateChecker.h"
#include "support/HugeImages.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "support/Waiting.h"
#include "ui/AvatarView.h"
#include "ui/PasswordField.h"
#include "ui/ProgressButton.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"
#include "ui/SymbolLabel.h"

#include <QBuffer>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Has no avatar paths, so a default Fixture opens in the "no photo yet" state. Tests that need a
// photo copy this user and set avatarThumbURL.
const SessionUser ana{7, u"ana"_s, u"ana@example.com"_s, u"user"_s, std::nullopt, std::nullopt};

// Encodes a real 8 by 8 picture in memory. It has to be decodable, because photoButtons() both
// uploads it and waits for it to appear in the avatar.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Finds a button by its exact label, so a changed wording or an added mnemonic "&" gives null.
// Both alert buttons are looked up this way, which also pins their texts.
QPushButton *alertButton(QMessageBox *alert, const QString &text)
{
    for (QAbstractButton *button : alert->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

// The keychain is a member of its own, so a test can read it directly after the session has
// dropped its token. The sheet is a QPointer and turns null when the dialog is destroyed; view is
// a plain pointer into that dialog and must not be used afterwards.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
    SessionStore session{keychain};
    QWidget window;
    QPointer<QDialog> sheet;
    ProfileView *view = nullptr;

    // The order matters: the sheet opens only for a signed-in session, so the sign-in is awaited
    // before openAccountSheet is called. The server address is set first, so that whatever the
    // sheet loads on opening goes to the recorder.
    explicit Fixture(const SessionUser &user = ana)
    {
        settings.setServerURLString(server.url().toString());
        awaitTask(session.signIn(u"tok-1"_s, user));
        window.resize(900, 700);
        window.show();
        sheet = appScreens()->openAccountSheet(AccountSheet::profile, context(), &window);
        // A refused sheet leaves view null instead of crashing here; opensOnlyWhileSignedIn()
        // checks it before anything else.
        view = sheet ? sheet->findChild<ProfileView *>() : nullptr;
    }

    ScreenContext context() { return ScreenContext{&settings, &session, nullptr, nullptr, appScreens()}; }
};

} // namespace

// These tests drive the real sheet through its widgets and check what is shown and what reached
// the server. States that must appear at once use QVERIFY straight after the click; whatever
// depends on a reply or on the sheet being destroyed uses the QTRY forms, which run the event
// loop.
class tst_ProfileView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    void init() { userDefaults().clear(); }

    void opensOnlyWhileSignedIn()
    {
        Fixture f;
        QVERIFY(f.view);
        QCOMPARE(f.sheet->objectName(), u"ProfileViewSheet"_s);
        QCOMPARE(f.sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(f.sheet->size(), QSize(440, 460));
        QCOMPARE(f.view->usernameLabel()->text(), u"ana"_s);
        QCOMPARE(f.view->emailField()->text(), u"ana@example.com"_s);
        QCOMPARE(f.view->currentPasswordField()->textContentType(), PasswordField::TextContentType::Password);
        QCOMPARE(f.view->newPasswordField()->textContentType(), PasswordField::TextContentType::NewPassword);
        // The first sheet is closed before signing out, so the second opening is judged by the
        // session's state alone and not by a sheet that is still up.
        f.sheet->reject();

        awaitTask(f.session.signOut());
        QVERIFY(!appScreens()->openAccountSheet(AccountSheet::profile, f.context(), &f.window));
    }

    // The new name is given to the session and not to the view or its model, so the label has to
    // follow the session. It is read without running the event loop, so the update must be
    // immediate.
    void userNameFollowsTheSession()
    {
        Fixture f;
        SessionUser renamed = ana;
        renamed.username = u"ana.lopez"_s;
        f.session.updateUser(renamed);
        QCOMPARE(f.view->usernameLabel()->text(), u"ana.lopez"_s);
    }

    void photoButtons()
    {
        Fixture f;
        QCOMPARE(f.view->chooseAvatarButton()->text(), u"Elegir foto…"_s);
        // isVisibleTo asks whether the button would show if the sheet did, so the answer does not
        // depend on the window system having mapped the window yet.
        QVERIFY(!f.view->removeAvatarButton()->isVisibleTo(f.sheet));
        QVERIFY(f.view->avatar()->image().isNull());

        // The upload runs; both buttons wait; then the photo is there and can be removed.
        f.server.route("GET", u"/u/t.png"_s, RecordingServer::Reply::text(200, pngBytes(), "image/png"));
        // The thumbnail is bound to its path, while the upload takes this queued reply. The delay
        // holds the upload open long enough to see the busy state below.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"avatar_url":"/u/f.png","avatar_thumb_url":"/u/t.png"})")
                             .withDelay(std::chrono::milliseconds(200)));
        QTemporaryDir dir;
        QFile file(dir.filePath(u"yo.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(pngBytes()) > 0);
        // Closing flushes the buffered bytes; importAvatar opens the file by name and could
        // otherwise read an incomplete picture.
        file.close();
        // Enters where the file picker would hand over its choice, so no native dialog is needed.
        f.view->importAvatar(file.fileName());
        QVERIFY(f.view->avatar()->isBusy());
        QVERIFY(!f.view->chooseAvatarButton()->isEnabled());
        QTRY_VERIFY(!f.view->avatar()->isBusy());
        // The label and the remove button follow the upload's answer, so they are right before the
        // thumbnail itself has arrived.
        QCOMPARE(f.view->chooseAvatarButton()->text(), u"Cambiar foto…"_s);
        QVERIFY(f.view->removeAvatarButton()->isVisibleTo(f.sheet));
        QVERIFY(f.view->removeAvatarButton()->isEnabled());
        // The thumbnail comes from the server without the bearer token.
        QTRY_VERIFY(!f.view->avatar()->image().isNull());
        // By now the image has been shown, so its GET is among the recorded requests and the loop
        // has something to check. The upload is passed over by its path, because that one does
        // carry the token.
        for (const RecordedRequest &request : f.server.requests()) {
            if (request.path == u"/u/t.png"_s)
                QVERIFY(!request.hasHeader("Authorization"));
        }

        f.server.enqueue(RecordingServer::Reply::empty(204));
        QTest::mouseClick(f.view->removeAvatarButton(), Qt::LeftButton);
        // After the 204 the sheet must be back in its opening state: first label, no remove
        // button, no image.
        QTRY_COMPARE(f.view->chooseAvatarButton()->text(), u"Elegir foto…"_s);
        QVERIFY(!f.view->removeAvatarButton()->isVisibleTo(f.sheet));
        QVERIFY(f.view->avatar()->image().isNull());
    }

    // A photo is read no larger than the circle it fills, whatever size the file declares: only
    // the square in its middle that the circle shows.
    void photoIsReadAtTheSizeShown()
    {
        SessionUser withPhoto = ana;
        withPhoto.avatarThumbURL = u"/u/huge.png"_s;
        Fixture f(withPhoto);
        f.server.route("GET", u"/u/huge.png"_s, RecordingServer::Reply::text(200, hugePng(QSize(9000, 6000)), "image/png"));
        // The declared picture has 9000 × 6000 = 54 million pixels, about 216 MB at four bytes
        // each, so even a reduced read may need far more than the default wait.
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->avatar()->image().isNull(), 30'000);
        // The size is in device pixels and rounded up: a 65 pixel circle on a screen with ratio
        // 1.25 needs 81.25, so 82. Scaling the whole 3:2 picture would not give a square, so the
        // equal sides also show the crop.
        const int side = qCeil(f.view->avatar()->width() * f.view->devicePixelRatioF());
        QCOMPARE(f.view->avatar()->image().size(), QSize(side, side));
    }

    void photoThatDoesNotLoadShowsThePlaceholder()
    {
        SessionUser withPhoto = ana;
        withPhoto.avatarThumbURL = u"/u/missing.png"_s;
        Fixture f(withPhoto);
        // The label depends on the user having a photo path, not on the photo having loaded.
        QCOMPARE(f.view->chooseAvatarButton()->text(), u"Cambiar foto…"_s);
        // Waiting for the request comes first; otherwise the empty avatar would be seen before the
        // load was even tried and would prove nothing.
        QVERIFY(f.server.waitForRequests(1));
        // The request has arrived but its answer may still be on the way, so the state is watched
        // for a while instead of being sampled once. A failed photo load is silent: no image and
        // no error text.
        QVERIFY(holdsFor([&] { return f.view->avatar()->image().isNull() && !f.view->avatarErrorLabel()->isVisibleTo(f.sheet); }));
        QVERIFY(f.view->avatar()->image().isNull());
        QVERIFY(!f.view->avatarErrorLabel()->isVisibleTo(f.sheet));
    }

    void unreadablePickShowsItsText()
    {
        Fixture f;
        f.view->importAvatar(u"/nonexistent/yo.png"_s);
        QVERIFY(f.view->avatarErrorLabel()->isVisibleTo(f.sheet));
        // Just the start is compared, because the reason that follows comes from the system and
        // varies with platform and language.
        QVERIFY(f.view->avatarErrorLabel()->text().startsWith(u"No se pudo leer el archivo: "_s));
        QCOMPARE(f.server.requestCount(), 0);
    }

    void pickerOffersThePhotoTypes()
    {
        Fixture f;
        QTest::mouseClick(f.view->chooseAvatarButton(), Qt::LeftButton);
        // The picker may hang below the sheet or below the main window, and both trees are
        // searched so that the test does not depend on its parent.
        auto *picker = f.sheet->window()->findChild<QFileDialog *>(u"avatarPicker"_s);
        if (!picker)
            picker = f.window.findChild<QFileDialog *>(u"avatarPicker"_s);
        QVERIFY(picker);
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        // value(0) gives an empty string when there is no filter, so the pattern check below fails
        // with a readable message instead of an index error.
        const QString filter = picker->nameFilters().value(0);
        for (const QString &pattern : {u"*.jpg"_s, u"*.jpeg"_s, u"*.png"_s, u"*.gif"_s, u"*.webp"_s})
            QVERIFY2(filter.contains(pattern), qPrintable(filter));
        picker->reject();
    }

    void saveRolesAndStates()
    {
        Fixture f;
        // Being the default button is what lets Return in the e-mail field, just below, press
        // save.
        QVERIFY(f.view->saveButton()->isDefault());
        QVERIFY(!f.view->closeButton()->isDefault());
        // An unchanged form can be submitted and answers.
        QTest::keyClick(f.view->emailField(), Qt::Key_Return);
        // Nothing is sent for an unchanged form, so the text is already there when keyClick
        // returns.
        QVERIFY(f.view->errorLabel()->isVisibleTo(f.sheet));
        QCOMPARE(f.view->errorLabel()->text(), ProfileViewModel::noChangesText);
        QVERIFY(!f.view->savedLabel()->isVisibleTo(f.sheet));

        // A save takes two replies in this order: the update, then the refreshed user. The first
        // is delayed so that the busy button can be seen.
        f.server.enqueue(RecordingServer::Reply::json(200, "{}").withDelay(std::chrono::milliseconds(200)));
        f.server.enqueue(RecordingServer::Reply::json(
            200, R"({"user":{"id":7,"username":"ana","email":"nueva@example.com","role":"user"}})"));
        f.view->emailField()->setText(u"nueva@example.com"_s);
        QTest::mouseClick(f.view->saveButton(), Qt::LeftButton);
        // The button is blocked as soon as it is clicked, before any reply, so a second click
        // cannot start another save. The earlier error text goes at the same moment.
        QVERIFY(f.view->saveButton()->isBusy() && !f.view->saveButton()->isEnabled());
        QVERIFY(!f.view->errorLabel()->isVisibleTo(f.sheet));
        QVERIFY(f.view->closeButton()->isEnabled()); // never disabled
        QTRY_VERIFY(f.view->savedLabel()->isVisibleTo(f.sheet));
        QCOMPARE(f.view->savedLabel()->text(), u"Perfil actualizado."_s);
        QVERIFY(!f.view->saveButton()->isBusy());
        // Further edits keep the confirmation until the next save.
        f.view->emailField()->setText(u"otra@example.com"_s);
        QVERIFY(f.view->savedLabel()->isVisibleTo(f.sheet));

        // Escape closes; what runs goes on.
        QTest::keyClick(f.sheet, Qt::Key_Escape);
        // The QPointer turns null when the dialog is destroyed, so this waits for more than the
        // sheet being hidden.
        QTRY_VERIFY(!f.sheet);
    }

    // The path is start button, password panel, confirm button, final alert, request. One Fixture
    // goes through all of it: cancel in the panel, cancel in the alert, a refusal and then
    // success, so each stage starts from what the one before left behind.
    void twoStepDeletion()
    {
        Fixture f;
        QVERIFY(f.view->startDeletionButton()->isVisibleTo(f.sheet));
        QVERIFY(!f.view->deletePasswordField()->isVisibleTo(f.sheet));
        QTest::mouseClick(f.view->startDeletionButton(), Qt::LeftButton);
        QVERIFY(f.view->showDeleteConfirm());
        QVERIFY(!f.view->startDeletionButton()->isVisibleTo(f.sheet));
        QVERIFY(f.view->deletePasswordField()->isVisibleTo(f.sheet));
        // With an empty password the deletion cannot be confirmed at all. Two blanks are enough,
        // since a password is taken as typed and not trimmed.
        QVERIFY(!f.view->confirmDeletionButton()->isEnabled());
        f.view->deletePasswordField()->setText(u"  "_s); // blanks enable it
        QVERIFY(f.view->confirmDeletionButton()->isEnabled());

        // "Cancelar" collapses the panel and forgets the password and its error.
        f.view->model()->setDeleteAccountError(u"x"_s);
        QTest::mouseClick(f.view->cancelDeletionButton(), Qt::LeftButton);
        QVERIFY(!f.view->showDeleteConfirm());
        // Read from the model and not from the field, because it is the model's copy that a
        // deletion would send.
        QCOMPARE(f.view->model()->deleteAccountPassword(), QString());
        QVERIFY(!f.view->model()->deleteAccountError());

        // The final alert's "Cancelar" keeps the panel and the password.
        f.view->setShowDeleteConfirm(true);
        f.view->deletePasswordField()->setText(u"mala"_s);
        QTest::mouseClick(f.view->confirmDeletionButton(), Qt::LeftButton);
        QVERIFY(f.view->showFinalDeleteAlert());
        // The alert is asked for again after every click on the confirm button. Do not keep this
        // pointer for later stages: the box may not be the same one.
        QMessageBox *alert = f.view->finalDeleteAlert();
        QCOMPARE(alert->text(), u"¿Eliminar tu cuenta?"_s);
        QCOMPARE(alert->informativeText(), u"Esta acción no se puede deshacer."_s);
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        QTest::mouseClick(alertButton(alert, u"Cancelar"_s), Qt::LeftButton);
        QTRY_VERIFY(!f.view->showFinalDeleteAlert());
        QVERIFY(f.view->showDeleteConfirm());
        QCOMPARE(f.view->deletePasswordField()->text(), u"mala"_s);
        // Everything up to here was cancelled, so no deletion may have reached the server.
        QCOMPARE(f.server.requestCount(), 0);

        // A refusal: the panel stays, with the server's words.
        f.server.enqueue(RecordingServer::Reply::json(403, R"({"error":"Contraseña incorrecta"})"));
        QTest::mouseClick(f.view->confirmDeletionButton(), Qt::LeftButton);
        QTest::mouseClick(alertButton(f.view->finalDeleteAlert(), u"Eliminar cuenta"_s), Qt::LeftButton);
        QTRY_VERIFY(f.view->deleteErrorLabel()->isVisibleTo(f.sheet));
        QCOMPARE(f.view->deleteErrorLabel()->text(), u"Contraseña incorrecta"_s);
        QVERIFY(f.view->showDeleteConfirm());
        // A wrong password refuses the deletion but does not end the session, so the person can
        // correct it and try again.
        QVERIFY(f.session.isSignedIn());

        // The right password: busy, then the sheet closes and the session is gone.
        f.view->deletePasswordField()->setText(u"secreto123"_s);
        // The delay keeps the deletion running while the busy and disabled states are checked.
        f.server.enqueue(RecordingServer::Reply::empty(204).withDelay(std::chrono::milliseconds(200)));
        QTest::mouseClick(f.view->confirmDeletionButton(), Qt::LeftButton);
        QTest::mouseClick(alertButton(f.view->finalDeleteAlert(), u"Eliminar cuenta"_s), Qt::LeftButton);
        QVERIFY(f.view->confirmDeletionButton()->isBusy());
        QVERIFY(!f.view->confirmDeletionButton()->isEnabled());
        // From here on the view is gone together with the sheet, so the remaining checks use the
        // session, the stored defaults and the keychain.
        QTRY_VERIFY(!f.sheet);
        QVERIFY(!f.session.isSignedIn());
        QVERIFY(!userDefaults().contains(SessionStore::userKey));
        // The token may leave the keychain a little after the session reports signed out, so the
        // read is repeated until the entry is missing.
        QTRY_COMPARE(awaitTask(f.keychain.read(SessionStore::tokenAccount)).status, KeychainService::Status::notFound);
    }

    // Deleting the account from the main window's profile ends at the sign-in screen: the main
    // view and its sheets are gone.
    void deletionReturnsTheWindowToSignIn()
    {
        // The Fixture opens its sheet over a bare widget; here a whole RootView is needed, since
        // it is the one that swaps the main view for the sign-in view. The objects it points to
        // are declared before it and so outlive it.
        RecordingServer server;
        AppSettings settings;
        settings.setServerURLString(server.url().toString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        SocketClient socket;
        DeepLinkRouter router;
        UpdateChecker::Configuration configuration;
        // A loopback address, so an update check started by the window would not leave this
        // machine.
        configuration.releaseFeedBaseURL = u"http://127.0.0.1:9"_s;
        UpdateChecker updates(sharedNetworkAccessManager(), configuration);
        // Records the present moment, in seconds since the epoch, as the last update check. It is
        // written before the window is built, so the checker finds it in place.
        userDefaults().setValue(UpdateChecker::lastCheckedAtKey, double(QDateTime::currentSecsSinceEpoch()));
        awaitTask(session.signIn(u"tok-1"_s, ana));
        RootView window(&settings, &session, &socket, &router, &updates);
        window.show();
        QVERIFY(window.mainView());
        window.mainView()->setShowProfile(true);
        QPointer<QDialog> sheet = window.mainView()->profileSheet();
        QVERIFY(sheet);
        auto *view = sheet->findChild<ProfileView *>();
        view->setShowDeleteConfirm(true);
        view->deletePasswordField()->setText(u"secreto123"_s);
        // Bound to the method and path instead of queued, so no other request from the main window
        // can use up this reply.
        server.route("DELETE", u"/v1/auth/me"_s, RecordingServer::Reply::empty(204));
        // Called directly in place of a click on the confirm button; it opens the same final
        // alert, which is then answered with the mouse.
        view->confirmDeletion();
        QTest::mouseClick(alertButton(view->finalDeleteAlert(), u"Eliminar cuenta"_s), Qt::LeftButton);
        // Nothing here tells the window to change: the sign-in view has to appear because the
        // deletion ended the session. The sheet may take longer to be destroyed, so it has its own
        // wait.
        QTRY_VERIFY(window.loginView());
        QTRY_VERIFY(!sheet);
        QVERIFY(!window.mainView());
    }
};

QTEST_MAIN(tst_ProfileView)
#include "tst_ProfileView.moc"
