// Sign-in and registration against a recording server: the exact requests, their order, the
// checks that send nothing, and the texts the screen shows.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "shell/LoginViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The token and user name here are what login() expects in the session after a success, even in
// rows that type something else such as " ana ".
const QByteArray loginReply =
    R"({"token":"tok-1","user":{"id":7,"username":"ana","email":"ana@example.com","role":"admin"}})";

// Parsing first makes comparisons independent of key order and spacing. A body that is not a JSON
// object comes out as an empty object, which matches none of the expected bodies.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The model is built without settings or session and gets both with each call. They therefore have
// to outlive a running task, not just the call that starts it.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    LoginViewModel model;

    Fixture() { settings.setServerURLString(server.url().toString()); }
};

} // namespace

// login() and registerUser() hand back tasks, which these tests pass to runTask() before they
// check the outcome. Results are then read from the model, the session and the list of recorded
// requests.
class tst_LoginViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Runs before each data row as well as each plain test, so no row starts with user defaults
    // written by an earlier one.
    void init() { userDefaults().clear(); }

    // A null error marks a row that must end signed in, and a null notice one that must leave
    // none. Both are tested with isNull(), so an empty literal in their place would wrongly
    // announce a message.
    void login_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");  // null: no error
        QTest::addColumn<QString>("notice"); // null: no notice

        QTest::newRow("success") << u"ana"_s << u"secreto123"_s << 200 << loginReply << QString() << QString();
        QTest::newRow("blanks are sent as typed")
            << u" ana "_s << u" pw "_s << 200 << loginReply << QString() << QString();
        // Sign-in does no checks of its own on the entries: even an empty name goes to the server,
        // whose answer decides.
        QTest::newRow("empty user name is sent") << u""_s << u"x"_s << 200 << loginReply << QString() << QString();
        // The one row with two messages: the server's own text becomes the model's error, while
        // the session separately gets the expiry notice.
        QTest::newRow("401 expires and shows the server's text")
            << u"ana"_s << u"mala"_s << 401 << QByteArray(R"({"error":"Usuario o contraseña incorrectos."})")
            << u"Usuario o contraseña incorrectos."_s << SessionStore::expiryNotice;
        // The body is not JSON, so there is no server text to show and the message is built from
        // the status.
        QTest::newRow("server error by status")
            << u"ana"_s << u"pw"_s << 500 << QByteArray("oops") << u"Error del servidor (500)."_s << QString();
        // A 200 is not enough: with the user missing, the attempt counts as failed and the session
        // stays signed out, although a token came.
        QTest::newRow("reply without user")
            << u"ana"_s << u"pw"_s << 200 << QByteArray(R"({"token":"t"})")
            << u"La respuesta del servidor tiene un formato inesperado."_s << QString();
    }

    void login()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        QFETCH(QString, notice);

        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(status, reply));
        // The spy is connected before the task is created, because the flag already changes while
        // login() is being called.
        QSignalSpy loading(&f.model, &LoginViewModel::isLoadingChanged);

        QVERIFY(runTask(f.model.login(username, password, f.settings, f.session)).finished);

        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/auth/login"_s);
        QVERIFY(!request.hasHeader("Authorization"));
        // Equality of whole objects also rules out extra members. The outer parentheses keep the
        // macro from splitting its arguments at the commas inside the braces.
        QCOMPARE(bodyOf(request), (QJsonObject{{u"username"_s, username}, {u"password"_s, password}}));

        // One change to busy and one back, on failures as well as on success.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!f.model.isLoading());
        // The optional tells whether there is an error at all, while errorText() gives an empty
        // string when there is none, so both forms are checked.
        QCOMPARE(f.model.errorMessage().has_value(), !error.isNull());
        QCOMPARE(f.model.errorText(), error.isNull() ? QString() : error);
        QCOMPARE(f.session.notice().has_value(), !notice.isNull());
        QCOMPARE(f.session.noticeText(), notice.isNull() ? QString() : notice);
        QCOMPARE(f.session.isSignedIn(), error.isNull());
        if (error.isNull()) {
            // The name comes from the reply, not from the entry: the rows that send " ana " or an
            // empty name also end with "ana".
            QCOMPARE(f.session.user()->username, u"ana"_s);
            QCOMPARE(f.session.token(), std::optional<QString>(u"tok-1"_s));
        }
    }

    // Three attempts share one session and are answered 401, 500 and 200. After them the notice is
    // set, still set, and gone, so only the success removes it.
    void signInSendsNoStoredTokenAndClearsTheNotice()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(401, QByteArray(R"({"error":"No"})")));
        runTask(f.model.login(u"ana"_s, u"x"_s, f.settings, f.session));
        QCOMPARE(f.session.noticeText(), SessionStore::expiryNotice);

        // The notice stays through a failed attempt and goes with the next sign-in.
        f.server.enqueue(RecordingServer::Reply::json(500, QByteArray("{}")));
        runTask(f.model.login(u"ana"_s, u"x"_s, f.settings, f.session));
        QCOMPARE(f.session.noticeText(), SessionStore::expiryNotice);
        f.server.enqueue(RecordingServer::Reply::json(200, loginReply));
        runTask(f.model.login(u"ana"_s, u"secreto123"_s, f.settings, f.session));
        QVERIFY(f.session.isSignedIn());
        QVERIFY(!f.session.notice());
        QVERIFY(!f.model.errorMessage());
    }

    // The two statuses describe how far the sequence gets: 0 and 0 stops at the local checks, 409
    // and 0 after the registration, and 201 with a sign-in status runs both requests.
    void registration_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("registerStatus"); // 0: no registration request
        QTest::addColumn<int>("loginStatus");    // 0: no sign-in request
        QTest::addColumn<QJsonObject>("registerBody");
        QTest::addColumn<QString>("error"); // null: signed in

        const QString pw = u"secreto123"_s;
        const QString hint = u"La contraseña debe tener al menos 8 caracteres."_s;
        const QJsonObject plain{{u"username"_s, u"ana"_s}, {u"password"_s, pw}};
        // Works on a copy, so the rows using plain still expect a body with no e-mail key.
        QJsonObject withEmail = plain;
        withEmail.insert(u"email"_s, u"ana@example.com"_s);

        // Both entries are too short here, yet the user name's text is expected, which fixes the
        // order of the two checks.
        QTest::newRow("user name of two characters, whatever the password")
            << u"an"_s << QString() << u"1"_s << 0 << 0 << QJsonObject() << LoginViewModel::shortUsernameText;
        QTest::newRow("empty user name")
            << u""_s << QString() << pw << 0 << 0 << QJsonObject() << LoginViewModel::shortUsernameText;
        // Seven is one below the minimum of eight, and the name is valid, so only the password
        // check can stop this row.
        QTest::newRow("password of seven characters")
            << u"ana"_s << QString() << u"1234567"_s << 0 << 0 << QJsonObject() << hint;
        // Three characters written as six code points pass; seven written as fourteen do not.
        QTest::newRow("user name counted in characters")
            << u"n\u0303n\u0303n\u0303"_s << QString() << pw << 201 << 200
            << QJsonObject{{u"username"_s, u"n\u0303n\u0303n\u0303"_s}, {u"password"_s, pw}} << QString();
        QTest::newRow("password counted in characters")
            << u"ana"_s << QString() << u"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"_s << 0 << 0
            << QJsonObject() << hint;
        QTest::newRow("e-mail trimmed") << u"ana"_s << u"  ana@example.com\n"_s << pw << 201 << 200 << withEmail
                                        << QString();
        // An e-mail of blanks only is trimmed to nothing, and the key is then missing from the
        // body instead of being sent as an empty string.
        QTest::newRow("blank e-mail left out") << u"ana"_s << u" \t "_s << pw << 201 << 200 << plain << QString();
        // Unlike the e-mail, these two are not trimmed, and the sign-in that follows must send the
        // same blanks or it would not match the account just registered.
        QTest::newRow("blanks around user name and password kept")
            << u" ana "_s << QString() << u" secreto123 "_s << 201 << 200
            << QJsonObject{{u"username"_s, u" ana "_s}, {u"password"_s, u" secreto123 "_s}} << QString();
        // A refused registration ends the sequence: no sign-in request follows, and the server's
        // text is shown.
        QTest::newRow("registration refused")
            << u"ana"_s << QString() << pw << 409 << 0 << plain << u"El usuario ya existe."_s;
        // Success of the first step does not count as signed in. Both requests go out, and the
        // error is that of the second.
        QTest::newRow("registered but sign-in fails")
            << u"ana"_s << QString() << pw << 201 << 500 << plain << u"Error del servidor (500)."_s;
    }

    void registration()
    {
        QFETCH(QString, username);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, registerStatus);
        QFETCH(int, loginStatus);
        QFETCH(QJsonObject, registerBody);
        QFETCH(QString, error);

        Fixture f;
        if (registerStatus == 409)
            f.server.enqueue(RecordingServer::Reply::json(409, QByteArray(R"({"error":"El usuario ya existe."})")));
        else if (registerStatus != 0) // the registration's reply is not read
            f.server.enqueue(RecordingServer::Reply::empty(registerStatus));
        // Queued after the registration's reply because the sign-in is the second request. A
        // status other than 200 gets an empty object, so its error text comes from the status.
        if (loginStatus != 0)
            f.server.enqueue(RecordingServer::Reply::json(loginStatus, loginStatus == 200 ? loginReply : QByteArray("{}")));

        QVERIFY(runTask(f.model.registerUser(username, email, password, f.settings, f.session)).finished);

        QVERIFY(!f.model.isLoading());
        QCOMPARE(f.model.errorText(), error.isNull() ? QString() : error);
        QCOMPARE(f.session.isSignedIn(), error.isNull());
        const QList<RecordedRequest> requests = f.server.requests();
        // Each non-zero status stands for one expected request: 409 and 0 give 1 + 0 = 1, 201 and
        // 500 give 1 + 1 = 2, and a row stopped locally gives 0.
        QCOMPARE(requests.size(), int(registerStatus != 0) + int(loginStatus != 0));
        // Rows stopped by a local check are done here, since indexing the empty list below would
        // be out of range.
        if (requests.isEmpty())
            return;
        QCOMPARE(requests[0].method, "POST");
        QCOMPARE(requests[0].path, u"/v1/auth/register"_s);
        QVERIFY(!requests[0].hasHeader("Authorization"));
        QCOMPARE(bodyOf(requests[0]), registerBody);
        if (requests.size() > 1) {
            QCOMPARE(requests[1].path, u"/v1/auth/login"_s);
            // The automatic sign-in reuses the name and password as typed and leaves out the
            // e-mail, even when the registration sent one.
            QCOMPARE(bodyOf(requests[1]), (QJsonObject{{u"username"_s, username}, {u"password"_s, password}}));
        }
    }

    void noServerSendsNothing_data()
    {
        QTest::addColumn<bool>("registerMode");
        QTest::newRow("sign-in") << false;
        QTest::newRow("registration") << true;
    }

    void noServerSendsNothing()
    {
        QFETCH(bool, registerMode);
        Fixture f;
        f.settings.setServerURLString(u"servidor sin esquema"_s);
        // The server check comes first, even before the user name check.
        if (registerMode)
            runTask(f.model.registerUser(u"a"_s, QString(), u"1"_s, f.settings, f.session));
        else
            runTask(f.model.login(u"ana"_s, u"pw"_s, f.settings, f.session));
        QCOMPARE(f.model.errorText(), u"Configura primero la URL del servidor."_s);
        // The Fixture's server is running all the while, so a count of zero means that nothing was
        // sent to it.
        QCOMPARE(f.server.requestCount(), 0);
        QVERIFY(!f.model.isLoading());
    }

    // The first attempt exists only to leave an error behind, so that the second can show it being
    // cleared at the start and not at the end.
    void busyWhileRunningAndErrorClearedAtStart()
    {
        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(500, QByteArray("{}")));
        runTask(f.model.login(u"ana"_s, u"pw"_s, f.settings, f.session));
        QVERIFY(f.model.errorMessage());

        f.server.enqueue(RecordingServer::Reply::json(200, loginReply).withDelay(std::chrono::milliseconds(300)));
        // The task is kept instead of being run at once, so the state can be seen in mid-flight.
        // Busy must be set and the old error gone as soon as login() returns, while the delayed
        // reply is still outstanding.
        auto task = f.model.login(u"ana"_s, u"pw"_s, f.settings, f.session);
        QVERIFY(f.model.isLoading());
        QVERIFY(!f.model.errorMessage());
        // The task is moved into runTask(), so the local variable must not be used after this
        // line.
        QVERIFY(runTask(std::move(task)).finished);
        QVERIFY(!f.model.isLoading());
        QVERIFY(f.session.isSignedIn());
    }

    // No server is needed: the empty address makes login() fail locally, which is the quickest way
    // to get an error for toggleMode() to clear.
    void modeSwitchClearsTheErrorOnly()
    {
        LoginViewModel model;
        AppSettings settings;
        settings.setServerURLString(QString());
        SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
        runTask(model.login(u"a"_s, u"b"_s, settings, session));
        QVERIFY(model.errorMessage());
        QSignalSpy mode(&model, &LoginViewModel::isRegisterModeChanged);
        model.toggleMode();
        QVERIFY(model.isRegisterMode());
        QVERIFY(!model.errorMessage());
        model.toggleMode();
        QVERIFY(!model.isRegisterMode());
        QCOMPARE(mode.count(), 2);
        // The mode is already false here, so the signal count must stay at 2: setting the same
        // value again announces nothing.
        model.setRegisterMode(false);
        QCOMPARE(mode.count(), 2);
    }
};

// No widgets are involved, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(tst_LoginViewModel)
#include "tst_LoginViewModel.moc"
