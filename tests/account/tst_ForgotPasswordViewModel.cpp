// The password-recovery request: what is sent (trimmed, without the session's token), what is
// refused before a request, and the texts of its failures.
#include "account/ForgotPasswordViewModel.h"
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

// Members are destroyed in reverse order, so the model goes first, while the session, settings and
// server passed to its submit still exist.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    ForgotPasswordViewModel model;

    // The address comes from the server object itself, so a submit reaches the recorder unless a
    // test puts another address in the settings, as failures() does.
    Fixture() { settings.setServerURLString(server.url().toString()); }
};

} // namespace

// Each table row builds its own Fixture, so queued replies, recorded requests and the model's
// flags never carry over from one row to the next.
class tst_ForgotPasswordViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }
    // Runs before every row as well as before every test, so a server address or session stored by
    // one row is gone for the next.
    void init() { userDefaults().clear(); }

    void submit_data()
    {
        QTest::addColumn<QString>("email");
        // Both expectation columns are tested with isNull(), so "nothing expected" has to be
        // written QString(); an empty literal would count as an expected value.
        QTest::addColumn<QString>("sent"); // null: no request
        QTest::addColumn<QString>("error");
        QTest::newRow("address") << u"ana@example.com"_s << u"ana@example.com"_s << QString();
        QTest::newRow("blanks and line breaks around") << u" \n ana@example.com\t "_s << u"ana@example.com"_s
                                                       << QString();
        QTest::newRow("no at sign, sent as is") << u"ana"_s << u"ana"_s << QString();
        QTest::newRow("empty") << u""_s << QString() << ForgotPasswordViewModel::emptyEmailText;
        QTest::newRow("blanks only") << u"  \n "_s << QString() << ForgotPasswordViewModel::emptyEmailText;
    }

    void submit()
    {
        QFETCH(QString, email);
        QFETCH(QString, sent);
        QFETCH(QString, error);

        Fixture f;
        // A session's token never goes with this request.
        awaitTask(f.session.signIn(u"tok-1"_s, SessionUser{1, u"ana"_s, std::nullopt, u"user"_s, std::nullopt, std::nullopt}));
        // Queued for the refused rows too, where it stays unused. If a blank address were sent by
        // mistake, it would get a normal answer and the request count would show it.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"ok":true})"));
        QSignalSpy loading(&f.model, &ForgotPasswordViewModel::isLoadingChanged);

        QVERIFY(runTask(f.model.submit(email, &f.settings, &f.session)).finished);

        QCOMPARE(f.model.errorMessage(), error.isNull() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(f.model.didSubmit(), error.isNull());
        QVERIFY(!f.model.isLoading());
        // A refused address must not even switch loading on: no request and no change signal. A
        // sent one gives two signals, on and off.
        if (sent.isNull()) {
            QCOMPARE(f.server.requestCount(), 0);
            QCOMPARE(loading.count(), 0);
            return;
        }
        QCOMPARE(loading.count(), 2);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.path, u"/v1/auth/forgot-password"_s);
        QVERIFY(!request.hasHeader("Authorization"));
        QCOMPARE(request.header("Content-Type"), "application/json");
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), (QJsonObject{{u"email"_s, sent}}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("serverURL"); // empty: the recording server
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("server's message") << QString() << 400 << QByteArray(R"({"message":"Email no válido"})")
                                          << u"Email no válido"_s;
        QTest::newRow("rate limited") << QString() << 429 << QByteArray()
                                      << u"Demasiadas peticiones. Espera un momento."_s;
        // Status 0 means no reply is queued. The text is the one for a missing server, so an ftp
        // address counts as no server at all.
        QTest::newRow("no server configured") << u"ftp://x"_s << 0 << QByteArray()
                                              << u"No hay ningún servidor configurado."_s;
    }

    void failures()
    {
        QFETCH(QString, serverURL);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);

        Fixture f;
        if (!serverURL.isEmpty())
            f.settings.setServerURLString(serverURL);
        if (status)
            f.server.enqueue(RecordingServer::Reply::json(status, reply));
        runTask(f.model.submit(u"ana@example.com"_s, &f.settings, &f.session));
        QCOMPARE(f.model.errorMessage(), std::optional(error));
        QVERIFY(!f.model.didSubmit() && !f.model.isLoading());

        // A later attempt clears the text before it is sent.
        f.settings.setServerURLString(f.server.url().toString());
        // The delay keeps this request in flight while the next two checks look at the loading
        // state.
        f.server.enqueue(RecordingServer::Reply::json(200, "{}").withDelay(std::chrono::milliseconds(100)));
        (void)f.model.submit(u"ana@example.com"_s, &f.settings, &f.session);
        // Checked without running the event loop: submit must set loading and clear the old text
        // before it returns. QTRY_VERIFY then runs the loop until the reply is handled.
        QVERIFY(f.model.isLoading());
        QVERIFY(!f.model.errorMessage());
        QTRY_VERIFY(f.model.didSubmit());
        QVERIFY(!f.model.isLoading());
    }
};

QTEST_MAIN(tst_ForgotPasswordViewModel)
#include "tst_ForgotPasswordViewModel.moc"
