// The profile's four operations against a recording server: the exact requests, the checks that
// send nothing, the texts, and what each leaves in the session (token, stored user, sign-out).
#include "account/ProfileViewModel.h"
#include "core/AppSettings.h"
#include "core/Json.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "support/FormParts.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "ui/PasswordField.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Has both avatar paths, so a test can tell a photo that was kept from one that was replaced or
// removed.
const SessionUser ana{7, u"ana"_s, u"ana@example.com"_s, u"user"_s, u"/uploads/a.png"_s, u"/uploads/a_thumb.png"_s};

// Builds the refresh reply, with the user nested under "user". It carries no avatar paths, so
// save() checks the e-mail it returns and does not compare the session's user with the whole of
// ana.
QByteArray meReply(const QString &email)
{
    return QJsonDocument(QJsonObject{{u"user"_s, QJsonObject{{u"id"_s, 7}, {u"username"_s, u"ana"_s},
                                                            {u"email"_s, email}, {u"role"_s, u"user"_s}}}})
        .toJson(QJsonDocument::Compact);
}

// A body that is missing or is not a JSON object comes back as an empty object. The callers
// compare with objects that have at least one key, so such a body still fails.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Reads the token from the keychain itself, so a session that changed only its copy in memory is
// noticed. Every status other than ok becomes nullopt, so a failed read looks like a missing
// entry.
std::optional<QString> keychainToken(const KeychainService &keychain)
{
    const KeychainService::ReadResult read = awaitTask(keychain.read(SessionStore::tokenAccount));
    return read.status == KeychainService::Status::ok ? std::optional(read.text) : std::nullopt;
}

// Decodes the user that was written to the defaults, independently of the session, so tests can
// compare the two copies. No stored value gives nullopt.
std::optional<SessionUser> storedUser()
{
    const QVariant data = userDefaults().value(SessionStore::userKey);
    if (!data.isValid())
        return std::nullopt;
    return Json::decodeBytes<SessionUser>(data.toByteArray());
}

// The model is held by pointer so that uploadOutlivesTheSheet() can destroy it early while the
// server and the session stay. The keychain is kept beside the session for keychainToken() to
// read.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
    SessionStore session{keychain};
    std::unique_ptr<ProfileViewModel> model;

    explicit Fixture(const SessionUser &user = ana)
    {
        settings.setServerURLString(server.url().toString());
        awaitTask(session.signIn(u"tok-1"_s, user));
        // The model starts from the same user the session signed in with; a different one would
        // make "nothing changed" depend on which of the two the model compares with.
        model = std::make_unique<ProfileViewModel>(user);
    }
};

} // namespace

// No widgets here: replies are queued, one operation is run to its end with runTask, and then the
// requests, the model, the session and its stored copies are compared. Replies are taken in the
// order they were queued, so a save needs the update's reply before the refresh's.
class tst_ProfileViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // The stored user lives in the defaults, so without this storedUser() could find the one left
    // by the previous row.
    void init() { userDefaults().clear(); }

    void startsFromTheUser()
    {
        const ProfileViewModel withAll(ana);
        QCOMPARE(withAll.email(), u"ana@example.com"_s);
        QCOMPARE(withAll.avatarThumbURL(), std::optional<QString>(u"/uploads/a_thumb.png"_s));
        const ProfileViewModel bare(SessionUser{8, u"bruno"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        // A user without an e-mail gives an empty text and not a missing one, which is what an
        // input field can show.
        QCOMPARE(bare.email(), QString());
        QVERIFY(!bare.avatarThumbURL());
        QVERIFY(!bare.errorMessage() && !bare.didSave() && !bare.isSubmitting() && !bare.didDeleteAccount());
    }

    // Which save is sent, and which is stopped on the client with which text.
    void save_data()
    {
        // Null and empty differ here: QString() becomes a user without an e-mail, while an empty
        // text would be a stored, empty address. The error column works the same way, with null
        // meaning success.
        QTest::addColumn<QString>("storedEmail"); // null: the user has none
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("currentPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("error");       // null: sent and saved
        QTest::addColumn<QJsonObject>("body");

        const QString stored = u"ana@example.com"_s;
        const QString noChanges = ProfileViewModel::noChangesText;
        const QString tooShort = passwordLengthHint();
        const QString needCurrent = ProfileViewModel::currentPasswordNeededText;

        QTest::newRow("nothing changed") << stored << stored << QString() << QString() << noChanges << QJsonObject();
        QTest::newRow("stored e-mail with blanks around it")
            << stored << u"  ana@example.com \n"_s << QString() << QString() << noChanges << QJsonObject();
        // No stored e-mail counts as an empty one: the three blanks trim to nothing, which equals
        // it, so there is no change to send.
        QTest::newRow("no e-mail, blank field") << QString() << u"   "_s << QString() << QString() << noChanges
                                                << QJsonObject();
        // The current password only vouches for a new one, so typing it by itself is not a change.
        QTest::newRow("current password alone is no change")
            << stored << stored << u"secreto123"_s << QString() << noChanges << QJsonObject();
        // The comparison is case-sensitive, so "Ana" against "ana" is a change and is sent as
        // typed.
        QTest::newRow("e-mail differs only in case")
            << stored << u"Ana@example.com"_s << QString() << QString() << QString()
            << QJsonObject{{u"email"_s, u"Ana@example.com"_s}};
        // The current password is filled in but missing from the expected body: without a new
        // password it is not sent.
        QTest::newRow("e-mail changed, sent trimmed")
            << stored << u" nueva@example.com "_s << u"ignored"_s << QString() << QString()
            << QJsonObject{{u"email"_s, u"nueva@example.com"_s}};
        // Clearing the field is a real change and is sent as an empty string. Leaving the key out
        // would tell the server nothing.
        QTest::newRow("e-mail cleared") << stored << QString() << QString() << QString() << QString()
                                        << QJsonObject{{u"email"_s, u""_s}};
        // Both checks would fail here, the length and the missing current password; the expected
        // text fixes that the length is checked first.
        QTest::newRow("seven characters and no current password: the length text")
            << stored << stored << QString() << u"1234567"_s << tooShort << QJsonObject();
        // Each letter is an n followed by U+0303, so this is 14 code points but 7 characters as a
        // person counts them. Counting code points or QString::size() would give 14 and let it
        // through.
        QTest::newRow("seven characters written as fourteen code points")
            << stored << stored << u"actual"_s << u"n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303"_s << tooShort
            << QJsonObject();
        // A save goes as a whole or not at all: the valid new e-mail must not be sent while the
        // password is refused.
        QTest::newRow("too short stops the e-mail change too")
            << stored << u"nueva@example.com"_s << u"actual"_s << u"corta"_s << tooShort << QJsonObject();
        QTest::newRow("new password without the current one")
            << stored << stored << QString() << u"secreto123"_s << needCurrent << QJsonObject();
        // The blanks around the current password stay, unlike those around an e-mail, because they
        // may belong to it. The new password has 8 characters but takes 12 bytes in UTF-8, since ñ
        // (three times) and ú need two each.
        QTest::newRow("eight accented characters, both as typed")
            << stored << stored << u" actual "_s << u"ñandúñañ"_s << QString()
            << QJsonObject{{u"currentPassword"_s, u" actual "_s}, {u"newPassword"_s, u"ñandúñañ"_s}};
        // Eight characters in 16 code points pass the length check. QString compares code units,
        // so a body in which n and U+0303 had been merged into ñ would fail: the password must be
        // sent exactly as typed.
        QTest::newRow("eight characters written with combining marks")
            << stored << stored << u"actual"_s << u"n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303"_s
            << QString()
            << QJsonObject{{u"currentPassword"_s, u"actual"_s},
                           {u"newPassword"_s, u"n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303"_s}};
        // Both changes travel in a single PATCH, so the server can take or refuse them together.
        QTest::newRow("e-mail and password together")
            << stored << u"nueva@example.com"_s << u"actual"_s << u"secreto123"_s << QString()
            << QJsonObject{{u"email"_s, u"nueva@example.com"_s}, {u"currentPassword"_s, u"actual"_s},
                           {u"newPassword"_s, u"secreto123"_s}};
    }

    void save()
    {
        QFETCH(QString, storedEmail);
        QFETCH(QString, email);
        QFETCH(QString, currentPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, error);
        QFETCH(QJsonObject, body);

        SessionUser user = ana;
        // Turns the table's null into a user without an e-mail; wrapping it as it is would store
        // an empty address instead.
        user.email = storedEmail.isNull() ? std::nullopt : std::optional(storedEmail);
        Fixture f(user);
        f.model->setEmail(email);
        f.model->setCurrentPassword(currentPassword);
        f.model->setNewPassword(newPassword);
        // The first reply answers the PATCH and has no token, the second answers the refresh. Rows
        // that are stopped on the client leave both in the queue.
        f.server.enqueue(RecordingServer::Reply::json(200, "{}"));
        f.server.enqueue(RecordingServer::Reply::json(200, meReply(u"nueva@example.com"_s)));
        QSignalSpy submitting(f.model.get(), &ProfileViewModel::isSubmittingChanged);

        QVERIFY(runTask(f.model->save(&f.settings, &f.session)).finished);

        QVERIFY(!f.model->isSubmitting());
        // errorText() gives an empty string both for no error and for an empty one, so the
        // optional is checked separately.
        QCOMPARE(f.model->errorMessage().has_value(), !error.isNull());
        QCOMPARE(f.model->errorText(), error.isNull() ? QString() : error);
        QCOMPARE(f.model->didSave(), error.isNull());
        QCOMPARE(f.model->email(), email); // never rewritten
        if (!error.isNull()) {
            // A save stopped on the client leaves no trace: no request, no busy signal, and the
            // typed passwords stay for correction.
            QCOMPARE(f.server.requestCount(), 0);
            QCOMPARE(submitting.count(), 0);
            QCOMPARE(f.model->currentPassword(), currentPassword);
            QCOMPARE(f.model->newPassword(), newPassword);
            return;
        }
        QCOMPARE(submitting.count(), 2);
        // Must come before the takeFirstRequest() calls, which remove requests from the record.
        QCOMPARE(f.server.requestCount(), 2);
        const RecordedRequest update = f.server.takeFirstRequest();
        QCOMPARE(update.method, "PATCH");
        QCOMPARE(update.path, u"/v1/auth/me"_s);
        QCOMPARE(update.header("Authorization"), "Bearer tok-1");
        QCOMPARE(update.header("Content-Type"), "application/json");
        QCOMPARE(bodyOf(update), body);
        const RecordedRequest refresh = f.server.takeFirstRequest();
        QCOMPARE(refresh.method, "GET");
        QCOMPARE(refresh.path, u"/v1/auth/me"_s);
        // The refreshed user replaces the session's and the stored one.
        QCOMPARE(f.session.user()->email, std::optional<QString>(u"nueva@example.com"_s));
        // The session's user and the stored one must be equal in every field, or the next start
        // would show older data than this run.
        QCOMPARE(storedUser(), f.session.user());
        // After success the passwords are emptied, so a later save for the e-mail alone does not
        // send them again.
        QCOMPARE(f.model->currentPassword(), QString());
        QCOMPARE(f.model->newPassword(), QString());
        // The reply had no token, so the revision stays where sign-in left it, at 0.
        QCOMPARE(f.session.tokenRevision(), 0);
    }

    void passwordChangeStoresTheNewToken_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("token"); // the session's token afterwards
        // Also the number of change signals expected, as the revision rises by one for a replaced
        // token and stays for the rest.
        QTest::addColumn<int>("revision");
        QTest::newRow("new token") << QByteArray(R"({"token":"tok-2"})") << u"tok-2"_s << 1;
        // Taking the empty text literally would replace a working tok-1 with nothing and break
        // every later request.
        QTest::newRow("empty token is ignored") << QByteArray(R"({"token":""})") << u"tok-1"_s << 0;
        QTest::newRow("no token") << QByteArray(R"({"ok":true})") << u"tok-1"_s << 0;
    }

    void passwordChangeStoresTheNewToken()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, token);
        QFETCH(int, revision);

        Fixture f;
        f.model->setCurrentPassword(u"actual"_s);
        f.model->setNewPassword(u"secreto123"_s);
        f.server.enqueue(RecordingServer::Reply::json(200, reply));
        f.server.enqueue(RecordingServer::Reply::json(200, meReply(u"ana@example.com"_s)));
        // Created after the Fixture has signed in, so it counts signals from the save alone.
        QSignalSpy reconnect(&f.session, &SessionStore::tokenRevisionChanged);

        runTask(f.model->save(&f.settings, &f.session));

        QVERIFY(f.model->didSave());
        QCOMPARE(f.session.token(), std::optional(token));
        // The keychain is checked as well as the session: with the new token only in memory, the
        // next start would read the old one.
        QCOMPARE(keychainToken(f.keychain), std::optional(token));
        QCOMPARE(f.session.tokenRevision(), revision);
        QCOMPARE(reconnect.count(), revision); // the live channel's key changes with it
        // The refresh already goes with the new token.
        QCOMPARE(f.server.requests().at(1).header("Authorization"), "Bearer " + token.toUtf8());
    }

    // The server took the new password; the refresh failed: the old password is not left in the
    // fields to be sent again, the token stays replaced, and only the refresh failure is shown.
    void refreshFailureAfterAcceptedPasswordChange()
    {
        Fixture f;
        f.model->setCurrentPassword(u"actual"_s);
        f.model->setNewPassword(u"secreto123"_s);
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"token":"tok-2"})"));
        // This answers the refresh; the PATCH before it has already been accepted and its token
        // delivered, so the save stops half way.
        f.server.enqueue(RecordingServer::Reply::json(500, R"({"error":"Base de datos caída"})"));

        runTask(f.model->save(&f.settings, &f.session));

        QCOMPARE(f.model->errorMessage(), std::optional<QString>(u"Base de datos caída"_s));
        QVERIFY(!f.model->didSave());
        QVERIFY(!f.model->isSubmitting());
        QCOMPARE(f.model->currentPassword(), QString());
        QCOMPARE(f.model->newPassword(), QString());
        QCOMPARE(f.session.token(), std::optional<QString>(u"tok-2"_s));
        // The refresh brought no user, so the session keeps the one it had.
        QCOMPARE(f.session.user(), std::optional(ana));
    }

    void refusedUpdateKeepsTheFields_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("signedIn");
        // Each entry becomes its path, a colon and its message, and entries are joined by a line
        // break: "email: no válido", then "newPassword: débil".
        QTest::newRow("validation messages, one per line")
            << 400
            << QByteArray(R"({"error":[{"path":["email"],"message":"no válido"},{"path":["newPassword"],"message":"débil"}]})")
            << u"email: no válido\nnewPassword: débil"_s << true;
        QTest::newRow("server's message") << 400 << QByteArray(R"({"error":"Contraseña actual incorrecta"})")
                                          << u"Contraseña actual incorrecta"_s << true;
        // With an empty body there are no server's words to show, so the text is built from the
        // status.
        QTest::newRow("status text") << 502 << QByteArray("") << u"Error del servidor (502)."_s << true;
        QTest::newRow("401 ends the session and still shows its text")
            << 401 << QByteArray("{}") << u"Sesión no válida o caducada."_s << false;
    }

    void refusedUpdateKeepsTheFields()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(bool, signedIn);

        Fixture f;
        f.model->setEmail(u"otra@example.com"_s);
        f.model->setCurrentPassword(u"actual"_s);
        f.model->setNewPassword(u"secreto123"_s);
        // Just the update's reply is queued. The request count of 1 below shows that no refresh
        // follows a refused update.
        f.server.enqueue(RecordingServer::Reply::json(status, reply));

        runTask(f.model->save(&f.settings, &f.session));

        QCOMPARE(f.server.requestCount(), 1);
        QCOMPARE(f.model->errorMessage(), std::optional(error));
        QVERIFY(!f.model->didSave() && !f.model->isSubmitting());
        // The opposite of an accepted change: the server did not take the password, so what was
        // typed stays and can be sent again.
        QCOMPARE(f.model->currentPassword(), u"actual"_s);
        QCOMPARE(f.model->newPassword(), u"secreto123"_s);
        QCOMPARE(f.session.isSignedIn(), signedIn);
        // When the session ends through a 401, the expiry notice is left in it, besides the text
        // in the form.
        if (!signedIn)
            QCOMPARE(f.session.noticeText(), SessionStore::expiryNotice);
    }

    void saveWhileSignedOutDoesNothing()
    {
        Fixture f;
        f.model->setEmail(u"otra@example.com"_s);
        // A first save succeeds on purpose, so that didSave is true beforehand. Without that,
        // finding it false at the end would not show that the signed-out save resets it.
        f.server.enqueue(RecordingServer::Reply::json(200, "{}"));
        f.server.enqueue(RecordingServer::Reply::json(200, meReply(u"otra@example.com"_s)));
        runTask(f.model->save(&f.settings, &f.session));
        QVERIFY(f.model->didSave());

        awaitTask(f.session.signOut());
        // One character would normally bring up the length text. No error appears, so a signed-out
        // save ends before its checks can show anything.
        f.model->setNewPassword(u"x"_s);
        runTask(f.model->save(&f.settings, &f.session));
        QVERIFY(!f.model->didSave());
        QVERIFY(!f.model->errorMessage());
        // Both requests belong to the first save.
        QCOMPARE(f.server.requestCount(), 2);
    }

    void uploadAvatar_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("thumb"); // null: none
        QTest::addColumn<QString>("full");  // null: none
        QTest::newRow("both paths") << QByteArray(R"({"avatar_url":"/u/b.png","avatar_thumb_url":"/u/b_t.png"})")
                                    << u"/u/b_t.png"_s << u"/u/b.png"_s;
        // The thumbnail the user had before must go as well: the reply describes the new photo,
        // and neither the old path nor the full one takes its place.
        QTest::newRow("no thumbnail") << QByteArray(R"({"avatar_url":"/u/b.png"})") << QString() << u"/u/b.png"_s;
        QTest::newRow("neither") << QByteArray("{}") << QString() << QString();
    }

    void uploadAvatar()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, thumb);
        QFETCH(QString, full);
        // A path missing from the reply has to reach the session as nullopt, so the table's null
        // is turned into that and not into an empty path.
        const auto optional = [](const QString &text) { return text.isNull() ? std::nullopt : std::optional(text); };

        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, reply));
        QSignalSpy busy(f.model.get(), &ProfileViewModel::isUploadingAvatarChanged);

        // The name keeps its capitals, and the expected part still has type image/jpeg, so the
        // extension is matched without regard to case. In the data the hex escape ends at the j; a
        // letter from a to f in its place would be read as part of it.
        runTask(f.model->uploadAvatar(attachment(u"Yo.JPEG"_s, "\xff\xd8jpeg"), &f.settings, &f.session));

        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/auth/me/avatar"_s);
        QCOMPARE(request.header("Authorization"), "Bearer tok-1");
        const QByteArray prefix = "multipart/form-data; boundary=";
        QVERIFY(request.header("Content-Type").startsWith(prefix));
        // The boundary is not known beforehand, so it is taken from the header and put in place of
        // {B} in the expected body. This also proves that header and body use the same one.
        const QByteArray boundary = request.header("Content-Type").mid(prefix.size());
        QCOMPARE(request.body, QByteArray(filePart("avatar", "Yo.JPEG", "image/jpeg", "\xff\xd8jpeg") + closingPart)
                                   .replace("{B}", boundary));

        QCOMPARE(busy.count(), 2);
        QVERIFY(!f.model->avatarError());
        QCOMPARE(f.model->avatarThumbURL(), optional(thumb));
        SessionUser expected = ana;
        expected.avatarURL = optional(full);
        expected.avatarThumbURL = optional(thumb);
        // Whole users are compared: the two avatar fields change and everything else, such as the
        // e-mail, must stay as it was.
        QCOMPARE(f.session.user(), std::optional(expected));
        QCOMPARE(storedUser(), std::optional(expected));
    }

    void failedAvatarOperationsKeepTheAvatar()
    {
        Fixture f;
        // The 413 has an empty body, so its text comes from the status; the 500 further down
        // brings its own words, which are shown instead.
        f.server.enqueue(RecordingServer::Reply::json(413, ""));
        runTask(f.model->uploadAvatar(attachment(u"grande.png"_s, "png"), &f.settings, &f.session));
        QCOMPARE(f.model->avatarError(), std::optional<QString>(u"El archivo es demasiado grande."_s));
        QVERIFY(!f.model->isUploadingAvatar());
        // The old photo is given up only once the server has accepted the change, both in the
        // model and in the session.
        QCOMPARE(f.model->avatarThumbURL(), ana.avatarThumbURL);
        QCOMPARE(f.session.user(), std::optional(ana));

        f.server.enqueue(RecordingServer::Reply::json(500, R"({"error":"No se pudo borrar"})"));
        runTask(f.model->removeAvatar(&f.settings, &f.session));
        QCOMPARE(f.model->avatarError(), std::optional<QString>(u"No se pudo borrar"_s));
        QCOMPARE(f.model->avatarThumbURL(), ana.avatarThumbURL);

        // The next attempt clears the error first.
        f.server.enqueue(RecordingServer::Reply::empty(204));
        runTask(f.model->removeAvatar(&f.settings, &f.session));
        // The error from the failed removal would still be here if an attempt did not reset it.
        QVERIFY(!f.model->avatarError());
    }

    void removeAvatar()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::empty(204));
        runTask(f.model->removeAvatar(&f.settings, &f.session));
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "DELETE");
        QCOMPARE(request.path, u"/v1/auth/me/avatar"_s);
        // The removal is a bare DELETE: no query, no body, and so no content type either.
        QVERIFY(!request.hasQuery);
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(!f.model->avatarThumbURL());
        SessionUser expected = ana;
        expected.avatarURL.reset();
        expected.avatarThumbURL.reset();
        QCOMPARE(f.session.user(), std::optional(expected));
        QCOMPARE(storedUser(), std::optional(expected));

        // Signed out: the model follows the server, the session is left alone.
        awaitTask(f.session.signOut());
        // A new model is needed because the first one has already lost its photo. Its request
        // still goes out, and its 204 clears the path although nobody is signed in.
        ProfileViewModel model(ana);
        f.server.enqueue(RecordingServer::Reply::empty(204));
        runTask(model.removeAvatar(&f.settings, &f.session));
        QVERIFY(!model.avatarThumbURL());
        QVERIFY(!f.session.isSignedIn());
        // Writing the changed user here would bring back a stored user after sign-out.
        QVERIFY(!storedUser());
    }

    // The upload was started by a button: closing the sheet (the model goes) does not stop it,
    // and the session still gets the new photo.
    void uploadOutlivesTheSheet()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"avatar_url":"/u/c.png","avatar_thumb_url":"/u/c_t.png"})")
                             .withDelay(std::chrono::milliseconds(200)));
        (void)f.model->uploadAvatar(attachment(u"c.png"_s, "png"), &f.settings, &f.session);
        // The request must have reached the server before the model goes; otherwise the test would
        // be about an upload that had not started. The delayed reply then arrives after the model
        // is destroyed.
        QVERIFY(f.server.waitForRequests(1));
        f.model.reset();
        // The model is gone, so the result is visible only in the session: the task must write
        // there without going through the model.
        QTRY_COMPARE(f.session.user()->avatarThumbURL, std::optional<QString>(u"/u/c_t.png"_s));
        QCOMPARE(f.session.user()->avatarURL, std::optional<QString>(u"/u/c.png"_s));
    }

    void readAvatarFile_data()
    {
        QTest::addColumn<qint64>("size"); // -1: no such file
        QTest::addColumn<QString>("error");
        // 8 × 1024 × 1024 = 8,388,608 bytes. The limit itself is allowed, so that size passes and
        // 8,388,609 is refused.
        const qint64 limit = 8 * 1024 * 1024;
        QTest::newRow("exactly 8 MB") << limit << QString();
        QTest::newRow("one byte over") << limit + 1 << u"«foto.png» supera el límite de 8 MB."_s;
        // The product is 4,294,967,296, too large for an int, so the first factor is a qint64 and
        // the whole multiplication is done in 64 bits.
        QTest::newRow("huge") << qint64(4) * 1024 * 1024 * 1024 << u"«foto.png» supera el límite de 8 MB."_s;
        QTest::newRow("missing") << qint64(-1) << u"No se pudo leer el archivo: "_s;
    }

    // A picked photo is measured before it is read, so a huge file never comes into memory.
    void readAvatarFile()
    {
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"foto.png"_s);
        // For -1 no file is created, so the path leads nowhere and the read itself has to fail.
        if (size >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: takes no disk space
        }
        ProfileViewModel model(ana);
        const std::optional<Attachment> picked = model.readAvatarFile(path);
        QCOMPARE(picked.has_value(), error.isNull());
        if (error.isNull()) {
            QCOMPARE(picked->filename, u"foto.png"_s);
            QCOMPARE(picked->data.size(), size);
            QVERIFY(!model.avatarError());
        } else {
            // For an existing file the whole text is known. For the missing one the table holds
            // just the beginning, so the text must start with it and be longer, meaning a reason
            // follows.
            QVERIFY2(size >= 0 ? model.avatarErrorText() == error
                               : model.avatarErrorText().startsWith(error) && model.avatarErrorText().size() > error.size(),
                     qPrintable(model.avatarErrorText()));
        }
    }

    void deleteAccountChecksThePassword()
    {
        Fixture f;
        QSignalSpy busy(f.model.get(), &ProfileViewModel::isDeletingAccountChanged);
        // No password has been set and no reply is queued. The check has to stop the deletion
        // before the busy state begins, so there are no signals either.
        runTask(f.model->deleteAccount(&f.settings, &f.session));
        QCOMPARE(f.model->deleteAccountError(), std::optional(ProfileViewModel::confirmPasswordNeededText));
        QCOMPARE(f.server.requestCount(), 0);
        QCOMPARE(busy.count(), 0);
    }

    void deleteAccountWithWrongPassword()
    {
        Fixture f;
        f.model->setDeleteAccountPassword(u"   "_s); // blanks are a password like any other
        // A 403 refuses this one operation. A 401 would end the session, as the refused update
        // shows, but here the session and its stored token must survive.
        f.server.enqueue(RecordingServer::Reply::json(403, R"({"error":"Contraseña incorrecta"})"));
        runTask(f.model->deleteAccount(&f.settings, &f.session));

        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "DELETE");
        QCOMPARE(request.path, u"/v1/auth/me"_s);
        QCOMPARE(request.header("Content-Type"), "application/json");
        QCOMPARE(request.header("Authorization"), "Bearer tok-1");
        QCOMPARE(bodyOf(request), (QJsonObject{{u"password"_s, u"   "_s}}));
        QCOMPARE(f.model->deleteAccountError(), std::optional<QString>(u"Contraseña incorrecta"_s));
        QVERIFY(!f.model->didDeleteAccount() && !f.model->isDeletingAccount());
        QVERIFY(f.session.isSignedIn());
        QCOMPARE(keychainToken(f.keychain), std::optional<QString>(u"tok-1"_s));
    }

    void deleteAccountEndsTheSession()
    {
        Fixture f;
        f.model->setDeleteAccountPassword(u"secreto123"_s);
        f.server.enqueue(RecordingServer::Reply::empty(204));
        // Counts the signal as well as the flag: the change must be announced exactly once.
        QSignalSpy deleted(f.model.get(), &ProfileViewModel::didDeleteAccountChanged);
        // Makes sure there is a stored user to begin with, so that its absence after the deletion
        // means it was removed.
        QVERIFY(storedUser());

        runTask(f.model->deleteAccount(&f.settings, &f.session));

        QCOMPARE(deleted.count(), 1);
        QVERIFY(f.model->didDeleteAccount());
        QVERIFY(!f.model->isDeletingAccount());
        QVERIFY(!f.model->deleteAccountError());
        QVERIFY(!f.session.isSignedIn());
        QVERIFY(!f.session.token());
        QVERIFY(!storedUser());
        QTRY_VERIFY(!keychainToken(f.keychain)); // nothing of the session left in the keychain
        // The person ended this session on purpose, so no expiry notice is left, unlike after a
        // 401.
        QVERIFY(!f.session.notice());
        // Losing the token is not a replacement, so the revision does not move.
        QCOMPARE(f.session.tokenRevision(), 0);
        // Success does not empty the password in the model; just the session's own data is
        // cleared.
        QCOMPARE(f.model->deleteAccountPassword(), u"secreto123"_s);
    }
};

QTEST_MAIN(tst_ProfileViewModel)
#include "tst_ProfileViewModel.moc"
