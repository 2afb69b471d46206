// The contact form: the fields taken from the user, when the form may be sent, what is sent
// (trimmed, with the session's token only when there is one) and the texts of its failures.
#include "account/ContactViewModel.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A user with an address, so that both the name and the email can be prefilled; the second and
// third values are those two.
const SessionUser ana{7, u"ana"_s, u"ana@example.com"_s, u"user"_s, std::nullopt, std::nullopt};

struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};

    Fixture() { settings.setServerURLString(server.url().toString()); }
};

// Sets the four fields through the model's setters and trims nothing, so the tests decide exactly
// which blanks the model receives.
void fill(ContactViewModel &model, const QString &name, const QString &email, const QString &subject,
          const QString &message)
{
    model.setName(name);
    model.setEmail(email);
    model.setSubject(subject);
    model.setMessage(message);
}

} // namespace

class tst_ContactViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    void init() { userDefaults().clear(); }

    void prefilledFromTheUser()
    {
        const ContactViewModel signedIn(ana);
        QCOMPARE(signedIn.name(), u"ana"_s);
        QCOMPARE(signedIn.email(), u"ana@example.com"_s);
        QVERIFY(signedIn.subject().isEmpty() && signedIn.message().isEmpty());

        const ContactViewModel withoutEmail(SessionUser{8, u"bruno"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt});
        QCOMPARE(withoutEmail.name(), u"bruno"_s);
        // A user without an address gives an empty field, not an error; the name is still taken
        // over.
        QCOMPARE(withoutEmail.email(), QString());

        const ContactViewModel signedOut;
        QVERIFY(signedOut.name().isEmpty() && signedOut.email().isEmpty());
        QVERIFY(!signedOut.canSend() && !signedOut.isLoading() && !signedOut.errorMessage() && !signedOut.didSend());
    }

    // Each refused row spoils one field and keeps the other three valid, so a failing row points
    // to the rule that broke.
    void canSend_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("canSend");
        // Exactly the shortest message accepted, so the rows that use it also test the lower
        // limit.
        const QString ten = u"0123456789"_s;
        QTest::newRow("complete") << u"Ana"_s << u"a@b"_s << u"Hola"_s << ten << true;
        QTest::newRow("name of blanks") << u"   "_s << u"a@b"_s << u"Hola"_s << ten << false;
        QTest::newRow("address without at sign") << u"Ana"_s << u"ana.example.com"_s << u"Hola"_s << ten << false;
        // The address rule asks for an at sign and little more: what is left of this one after
        // trimming is "@", and it passes.
        QTest::newRow("address with blanks around an at sign") << u"Ana"_s << u"  @ "_s << u"Hola"_s << ten << true;
        QTest::newRow("subject of blanks") << u"Ana"_s << u"a@b"_s << u"\n \t"_s << ten << false;
        // Fourteen characters as typed, nine after trimming: blanks must not help a message reach
        // ten.
        QTest::newRow("nine characters with blanks around")
            << u"Ana"_s << u"a@b"_s << u"Hola"_s << u"  012345678 \n\n"_s << false;
        // Each n followed by U+0303 is one character to the reader but two code points. Ten such
        // pairs make ten characters.
        QTest::newRow("ten characters of twenty code points")
            << u"Ana"_s << u"a@b"_s << u"Hola"_s << u"n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303"_s
            << true;
        // The counterpart: nine pairs are eighteen code points, so a rule that used the string's
        // size would let this through. Together the two rows pin the count to characters as the
        // reader sees them.
        QTest::newRow("nine characters of eighteen code points")
            << u"Ana"_s << u"a@b"_s << u"Hola"_s << u"n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303n\u0303"_s
            << false;
    }

    void canSend()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, subject);
        QFETCH(QString, message);
        QFETCH(bool, canSend);

        ContactViewModel model;
        fill(model, name, email, subject, message);
        QCOMPARE(model.canSend(), canSend);

        // A send that the rule refuses shows the text and makes no request.
        Fixture f;
        // Queued for the refused rows too: a request sent by mistake would be answered and then
        // show up in the count. An empty 204 is enough for success.
        f.server.enqueue(RecordingServer::Reply::empty(204));
        runTask(model.send(&f.settings, &f.session));
        QCOMPARE(f.server.requestCount(), canSend ? 1 : 0);
        // A successful send leaves no error at all, while a refused one gives the text for an
        // incomplete form.
        QCOMPARE(model.errorMessage(), canSend ? std::nullopt : std::optional(ContactViewModel::incompleteText));
        QCOMPARE(model.name(), name); // the fields keep what was typed
        QCOMPARE(model.message(), message);
    }

    void sendsTrimmedValues_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("from the main window, with the token") << true;
        QTest::newRow("from the sign-in screen, without") << false;
    }

    void sendsTrimmedValues()
    {
        QFETCH(bool, signedIn);
        Fixture f;
        if (signedIn)
            awaitTask(f.session.signIn(u"tok-1"_s, ana));
        // When signed out there is no user to pass on. fill() then replaces whatever was
        // prefilled, so the two rows differ in the token alone.
        ContactViewModel model(f.session.user());
        // Every value has blanks or line breaks around it, and the blanks inside must survive: "
        // Ana López " has to arrive as "Ana López".
        fill(model, u" Ana López "_s, u" ana@example.com\n"_s, u"  No carga el plano "_s,
             u"\n  El plano del sótano no se abre desde ayer.  \n"_s);
        // The delay leaves time to look at the model while the request is running.
        f.server.enqueue(RecordingServer::Reply::json(201, R"({"ok":true})").withDelay(std::chrono::milliseconds(100)));
        // Created after fill(), so the changes caused by filling in the fields are not counted,
        // and before send(), so that its first change is.
        QSignalSpy canSendChanges(&model, &ContactViewModel::canSendChanged);

        (void)model.send(&f.settings, &f.session);
        // The task is not awaited: the model must already be loading when send() returns, or a
        // second press could start another request.
        QVERIFY(model.isLoading());
        QVERIFY(!model.canSend()); // one request at a time
        QVERIFY(canSendChanges.count() > 0);
        QTRY_VERIFY(model.didSend());
        QVERIFY(!model.isLoading());
        QVERIFY(!model.errorMessage());

        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/contact"_s);
        QCOMPARE(request.header("Content-Type"), "application/json");
        // Signed out, the header must be absent altogether, not present with an empty token.
        QCOMPARE(request.hasHeader("Authorization"), signedIn);
        if (signedIn)
            QCOMPARE(request.header("Authorization"), "Bearer tok-1");
        // Comparing parsed objects ignores key order and spacing but still demands exactly these
        // five members, so an extra or missing one fails.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 (QJsonObject{{u"name"_s, u"Ana López"_s}, {u"email"_s, u"ana@example.com"_s},
                              {u"subject"_s, u"No carga el plano"_s},
                              {u"message"_s, u"El plano del sótano no se abre desde ayer."_s},
                              {u"source"_s, u"macos"_s}}));
        // Trimming applies to what is sent; the field keeps its blanks even after success.
        QCOMPARE(model.name(), u" Ana López "_s);
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        // For a 429 the fixed text wins over the server's message, and the next row shows that it
        // does not depend on a body.
        QTest::newRow("429 with the server's own words")
            << 429 << QByteArray(R"({"error":"Too many requests"})") << ContactViewModel::rateLimitedText;
        QTest::newRow("429 without a body") << 429 << QByteArray() << ContactViewModel::rateLimitedText;
        // Here the error is an object with a message inside, not a plain string, and that message
        // is shown unchanged.
        QTest::newRow("server's message, validation not listed")
            << 400 << QByteArray(R"({"error":{"message":"Mensaje rechazado"}})") << u"Mensaje rechazado"_s;
        // With no body to quote, the text is built from the status: 500 gives "Error del servidor
        // (500).".
        QTest::newRow("status text") << 500 << QByteArray() << u"Error del servidor (500)."_s;
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);

        Fixture f;
        ContactViewModel model;
        // The values pass the form's own rule (the message has 17 characters), so the error can
        // come from the reply alone.
        fill(model, u"Ana"_s, u"a@b"_s, u"Hola"_s, u"Un mensaje largo."_s);
        f.server.enqueue(RecordingServer::Reply::json(status, reply));
        // Runs the send to its end, so the checks below need no retrying.
        runTask(model.send(&f.settings, &f.session));
        QCOMPARE(model.errorMessage(), std::optional(error));
        QVERIFY(!model.didSend() && !model.isLoading());
        // The failure must leave the form ready to send again with the same values.
        QVERIFY(model.canSend());
    }
};

QTEST_MAIN(tst_ContactViewModel)
#include "tst_ContactViewModel.moc"
