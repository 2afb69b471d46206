// The password reset: the token taken from a pasted link or code, the checks that send nothing,
// and the request, which never carries the session's token.
#include "account/ResetPasswordViewModel.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"
#include "ui/PasswordField.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A test builds its own Fixture, so no model or session state passes from one row to the next.
// Members are destroyed in reverse order: the model goes first, while the server, settings and
// session it was given still exist.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    ResetPasswordViewModel model;

    // Points the settings at the recording server, so a submitted form reaches it. A row that
    // needs another address overwrites this one afterwards, as failures() does.
    Fixture() { settings.setServerURLString(server.url().toString()); }
};

} // namespace

// Qt Test runs the private slots as tests and calls a test once per row of the slot with the same
// name plus _data. QFETCH finds a column by name and type, so both must match addColumn exactly.
class tst_ResetPasswordViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Runs before each data row, so what one row left in userDefaults() does not reach the next.
    void init() { userDefaults().clear(); }

    // Together the rows fix the rule: the first lower-case "token=" anywhere starts the value,
    // which ends at "&", "#" or white space and is passed on as it stands. Without that marker the
    // whole trimmed text must be hex digits.
    void extractToken_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("token"); // null: none

        const QString link = u"https://orvanta.example.com/reset?token=ab12cd"_s;
        QTest::newRow("link, value at the end") << link << u"ab12cd"_s;
        QTest::newRow("more parameters after &") << link + u"&lang=es"_s << u"ab12cd"_s;
        QTest::newRow("fragment after #") << link + u"#top"_s << u"ab12cd"_s;
        QTest::newRow("blanks and line breaks around") << u"\n  "_s + link + u" \t\r\n"_s << u"ab12cd"_s;
        // The marker is found inside "mytoken=", and the value "XYZ-1" is accepted although it
        // would fail the hex check used for bare codes.
        QTest::newRow("marker in the middle of words") << u"Tu enlace:mytoken=XYZ-1 gracias"_s << u"XYZ-1"_s;
        QTest::newRow("first marker wins") << u"?token=uno&token=dos"_s << u"uno"_s;
        QTest::newRow("value not decoded nor checked") << u"?token=a%20b+c/é"_s << u"a%20b+c/é"_s;
        QTest::newRow("value stops at a line break") << u"token=abc\nmás texto"_s << u"abc"_s;
        QTest::newRow("value stops at a no-break space") << u"token=abc\u00a0def"_s << u"abc"_s;
        QTest::newRow("empty value before &") << u"https://x/reset?token=&a=1"_s << QString();
        QTest::newRow("empty value before #") << u"https://x/reset?token=#abc"_s << QString();
        // The marker settles the matter: "abcdef" alone would pass as a bare code, yet after an
        // empty value there is no second try.
        QTest::newRow("empty value before a blank, rest is hex") << u"token= abcdef"_s << QString();
        QTest::newRow("empty value at the end") << u"https://x/reset?token="_s << QString();
        QTest::newRow("capital T is no marker") << u"https://x/reset?Token=abcdef"_s << QString();
        QTest::newRow("capitals are no marker") << u"TOKEN=abcdef"_s << QString();
        QTest::newRow("bare hex, lower case") << u"0123456789abcdef"_s << u"0123456789abcdef"_s;
        QTest::newRow("bare hex, case kept") << u"  DEADbeef42 \n"_s << u"DEADbeef42"_s;
        QTest::newRow("bare code with a dash") << u"dead-beef"_s << QString();
        QTest::newRow("bare code with an inner blank") << u"dead beef"_s << QString();
        QTest::newRow("bare code with a letter after f") << u"deadbeeg"_s << QString();
        // These are the full-width forms of 0, 1 and a. A Unicode-wide test such as
        // QChar::isDigit() takes the first two for digits, so the hex check has to be limited to
        // ASCII.
        QTest::newRow("full-width digits are not hex") << u"\uff10\uff11\uff41"_s << QString();
        QTest::newRow("mixed text") << u"El código es abcdef"_s << QString();
        QTest::newRow("empty") << u""_s << QString();
        QTest::newRow("blanks only") << u" \n\t "_s << QString();
    }

    void extractToken()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, token);
        QCOMPARE(ResetPasswordViewModel::extractToken(pasted),
                 token.isNull() ? std::nullopt : std::optional<QString>(token));
    }

    // A null error marks a row that must be sent, and body is compared in those rows alone;
    // refused rows pass an empty object that is not looked at.
    void submit_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");     // null: sent and accepted
        QTest::addColumn<QJsonObject>("body");

        const QString unrecognized = ResetPasswordViewModel::unrecognizedTokenText;
        const QString mismatch = ResetPasswordViewModel::mismatchText;
        const QString tooShort = passwordLengthHint();

        QTest::newRow("link and eight characters")
            << u"https://x/reset?token=abc123&x=1"_s << u"12345678"_s << u"12345678"_s << QString()
            << QJsonObject{{u"token"_s, u"abc123"_s}, {u"password"_s, u"12345678"_s}};
        QTest::newRow("leading blank is sent") << u"ABC123"_s << u" secreto1"_s << u" secreto1"_s << QString()
                                               << QJsonObject{{u"token"_s, u"ABC123"_s}, {u"password"_s, u" secreto1"_s}};
        // "é" typed precomposed and as "e" with a combining accent is the same password.
        QTest::newRow("canonically equivalent confirmation")
            << u"abc"_s << u"caf\u00e9-2024"_s << u"cafe\u0301-2024"_s << QString()
            << QJsonObject{{u"token"_s, u"abc"_s}, {u"password"_s, u"caf\u00e9-2024"_s}};
        QTest::newRow("unrecognised code") << u"no es un código"_s << u"12345678"_s << u"12345678"_s << unrecognized
                                           << QJsonObject();
        QTest::newRow("seven characters") << u"abc"_s << u"1234567"_s << u"1234567"_s << tooShort << QJsonObject();
        // Seven letters with a combining mark each, plus "x": 7 × 2 + 1 = 15 code points but 8
        // characters as a reader counts them, just enough.
        QTest::newRow("eight characters of fifteen code points")
            << u"abc"_s << u"a\u0301e\u0301i\u0301o\u0301u\u0301n\u0303c\u0327x"_s
            << u"a\u0301e\u0301i\u0301o\u0301u\u0301n\u0303c\u0327x"_s << QString()
            << QJsonObject{{u"token"_s, u"abc"_s}, {u"password"_s, u"a\u0301e\u0301i\u0301o\u0301u\u0301n\u0303c\u0327x"_s}};
        // Without the "x" there are 14 code points and 7 characters. A check on QString::size()
        // would let this through.
        QTest::newRow("seven characters of fourteen code points")
            << u"abc"_s << u"a\u0301e\u0301i\u0301o\u0301u\u0301n\u0303c\u0327"_s
            << u"a\u0301e\u0301i\u0301o\u0301u\u0301n\u0303c\u0327"_s << tooShort << QJsonObject();
        // Both checks would fail here, so the row fixes their order: the length is reported before
        // the mismatch.
        QTest::newRow("too short and different: the length text")
            << u"abc"_s << u"1234567"_s << u"7654321"_s << tooShort << QJsonObject();
        QTest::newRow("case differs") << u"abc"_s << u"Secreto1"_s << u"secreto1"_s << mismatch << QJsonObject();
        QTest::newRow("trailing blank differs") << u"abc"_s << u"secreto1"_s << u"secreto1 "_s << mismatch
                                                << QJsonObject();
    }

    void submit()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        QFETCH(QJsonObject, body);

        Fixture f;
        f.server.enqueue(RecordingServer::Reply::json(200, "{}"));
        QSignalSpy loading(&f.model, &ResetPasswordViewModel::isLoadingChanged);

        QVERIFY(runTask(f.model.submit(pasted, password, confirmation, &f.settings, &f.session)).finished);

        QCOMPARE(f.model.errorMessage(), error.isNull() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(f.model.didSucceed(), error.isNull());
        QVERIFY(!f.model.isLoading());
        // A refused form must not even flicker the loading state, so the checks have to come
        // before it is switched on. There is no request to inspect either, hence the return before
        // lastRequest().
        if (!error.isNull()) {
            QCOMPARE(f.server.requestCount(), 0);
            QCOMPARE(loading.count(), 0);
            return;
        }
        QCOMPARE(loading.count(), 2);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/auth/reset-password"_s);
        QCOMPARE(request.header("Content-Type"), "application/json");
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
    }

    void neverSendsTheSessionToken()
    {
        Fixture f;
        // Signing in first matters: with no token in the session, the missing Authorization header
        // would prove nothing.
        awaitTask(f.session.signIn(u"tok-1"_s, SessionUser{1, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        f.server.enqueue(RecordingServer::Reply::empty(204));
        runTask(f.model.submit(u"abc"_s, u"12345678"_s, u"12345678"_s, &f.settings, &f.session));
        QVERIFY(f.model.didSucceed());
        QVERIFY(!f.server.lastRequest().hasHeader("Authorization"));
        QCOMPARE(f.session.token(), std::optional<QString>(u"tok-1"_s)); // nobody is signed in or out
    }

    // A status of 0 means no reply is queued, for the row where submit() must fail before it sends
    // anything.
    void failures_data()
    {
        QTest::addColumn<QString>("serverURL"); // empty: the recording server
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("expired token, server's words")
            << QString() << 400 << QByteArray(R"({"error":"El enlace ha caducado"})") << u"El enlace ha caducado"_s;
        QTest::newRow("rate limited, status text")
            << QString() << 429 << QByteArray() << u"Demasiadas peticiones. Espera un momento."_s;
        QTest::newRow("no server configured") << u"not a url"_s << 0 << QByteArray()
                                              << u"No hay ningún servidor configurado."_s;
    }

    // After a failure the form may be sent again; a later success clears the text.
    void failures()
    {
        QFETCH(QString, serverURL);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);

        Fixture f;
        if (!serverURL.isEmpty())
            f.settings.setServerURLString(serverURL);
        // Queuing a reply for the row that sends nothing would leave it waiting, and the second
        // submit() would receive it in place of the 204.
        if (status)
            f.server.enqueue(RecordingServer::Reply::json(status, reply));
        runTask(f.model.submit(u"abc"_s, u"12345678"_s, u"12345678"_s, &f.settings, &f.session));
        QCOMPARE(f.model.errorMessage(), std::optional(error));
        QVERIFY(!f.model.didSucceed() && !f.model.isLoading());

        // Needed for the row that replaced the address; the others get the same value again. The
        // second submit() uses the same model, so it shows that the old error is cleared.
        f.settings.setServerURLString(f.server.url().toString());
        f.server.enqueue(RecordingServer::Reply::empty(204));
        runTask(f.model.submit(u"abc"_s, u"12345678"_s, u"12345678"_s, &f.settings, &f.session));
        QVERIFY(!f.model.errorMessage());
        QVERIFY(f.model.didSucceed());
    }
};

QTEST_MAIN(tst_ResetPasswordViewModel)
#include "tst_ResetPasswordViewModel.moc"
