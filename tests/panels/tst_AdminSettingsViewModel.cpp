// The runtime settings form: fields from a load, the integer rule, the patch of only what changed,
// the save round trip and its texts.
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "panels/AdminSettingsViewModel.h"
#include "support/RecordingServer.h"
#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// MAILPIT_URL is left out on purpose of the tables below: rows that edit mailpitURL rely on it
// starting empty after this reply.
const QByteArray loaded = R"({"MAX_UPLOAD_BYTES":8388608,"RATE_LIMIT_ENABLED":true,"RATE_LIMIT_WINDOW_MS":60000,
    "RATE_LIMIT_MAX":100,"ADMIN_EMAIL":"admin@example.com",)"
                           "\"PUBLIC_URL\":\"https://orvanta.example.com\"}";

// Members are built in the order they are declared and destroyed in reverse, so the model goes
// away before the settings, session and server it was used with. The constructor body runs once
// all of them exist, which is why it can already ask the server for its address.
struct Fixture
{
    RecordingServer server;
    AppSettings settings;
    SessionStore session{KeychainService::inMemory(SessionStore::keychainService)};
    AdminSettingsViewModel model;

    Fixture() { settings.setServerURLString(server.url().toString()); }
    // Brings the form to a known loaded state. The reply is queued before the request is made, and
    // the recorded GET is cleared afterwards so that a later requestCount() counts only what
    // save() sent.
    void load(const QByteArray &reply)
    {
        server.enqueue(RecordingServer::Reply::json(200, reply));
        runTask(model.load(settings, &session));
        server.clearRequests();
    }
};

// A field of the form by name, as the table writes it.
void setField(AdminSettingsViewModel &model, const QString &field, const QString &text)
{
    // setProperty() returns false for a name that is not a declared property, so a misspelt field
    // in a table fails here instead of leaving the form untouched. The Latin-1 copy lives until
    // the end of the call, long enough for the pointer taken from it.
    QVERIFY(model.setProperty(field.toLatin1().constData(), text));
}

} // namespace

class tst_AdminSettingsViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }

    void loadFillsTheForm()
    {
        Fixture f;
        // A value typed before the load shows that a successful load overwrites the form instead
        // of merging with it.
        f.model.setMaxUploadBytes(u"typed"_s);
        // The reply covers three cases at once: a negative number is taken as it is, null counts
        // as no value, and keys that are absent leave an empty text or an unchecked switch.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"MAX_UPLOAD_BYTES":-5,"MAILPIT_URL":null})"));
        QSignalSpy loading(&f.model, &AdminSettingsViewModel::isLoadingChanged);
        runTask(f.model.load(f.settings, &f.session));
        QCOMPARE(f.server.lastRequest().method, "GET");
        QCOMPARE(f.server.lastRequest().path, u"/v1/settings"_s);
        // Two notifications mean one change to loading and one back.
        QCOMPARE(loading.count(), 2);
        QCOMPARE(f.model.maxUploadBytes(), u"-5"_s);
        QCOMPARE(f.model.rateLimitEnabled(), false);
        QCOMPARE(f.model.rateLimitWindowMs(), u""_s);
        QCOMPARE(f.model.mailpitURL(), u""_s);
        QCOMPARE(f.model.original().maxUploadBytes, std::optional<qint64>(-5));

        // A failed reload keeps the form and says why.
        f.model.setAdminEmail(u"editado@example.com"_s);
        // RATE_LIMIT_MAX arrives as text instead of a number, which makes the whole reply
        // unreadable even though the status is 200. The e-mail edited just before has to survive
        // it.
        f.server.enqueue(RecordingServer::Reply::json(200, R"({"RATE_LIMIT_MAX":"cien"})"));
        runTask(f.model.load(f.settings, &f.session));
        QCOMPARE(f.model.errorText(), u"La respuesta del servidor tiene un formato inesperado."_s);
        QCOMPARE(f.model.adminEmail(), u"editado@example.com"_s);
        QVERIFY(!f.model.isLoading());
    }

    void patch_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("patch"); // empty: refused with `error`
        QTest::addColumn<QString>("error");

        const QString bytes = AdminSettingsViewModel::maxUploadBytesInvalidText;
        const QString window = AdminSettingsViewModel::rateLimitWindowMsInvalidText;
        const QString max = AdminSettingsViewModel::rateLimitMaxInvalidText;
        const QString none = AdminSettingsViewModel::noChangeText;

        QTest::newRow("nothing changed") << loaded << u"adminEmail"_s << u"admin@example.com"_s << QByteArray() << none;
        // Numbers are trimmed of spaces and tabs before they are compared, so this text becomes
        // 8388608 and equals the loaded one.
        QTest::newRow("blanks around the loaded number") << loaded << u"maxUploadBytes"_s << u" \t8388608\t "_s << QByteArray() << none;
        QTest::newRow("a changed number") << loaded << u"rateLimitMax"_s << u" 250 "_s << QByteArray(R"({"RATE_LIMIT_MAX":250})") << QString();
        // Change is judged on the text and not on the value: "+100" differs from "100", so the
        // field is sent, although parsing gives the same 100 that was loaded.
        QTest::newRow("leading plus differs as text") << loaded << u"rateLimitMax"_s << u"+100"_s << QByteArray(R"({"RATE_LIMIT_MAX":100})") << QString();
        QTest::newRow("leading zeros differ as text") << loaded << u"rateLimitWindowMs"_s << u"060000"_s
                                                      << QByteArray(R"({"RATE_LIMIT_WINDOW_MS":60000})") << QString();
        QTest::newRow("negative number") << loaded << u"maxUploadBytes"_s << u"-1"_s << QByteArray(R"({"MAX_UPLOAD_BYTES":-1})") << QString();
        // The digits have to reach the body exactly. A detour through a double would turn
        // 9223372036854775807 into 9223372036854775808.
        QTest::newRow("largest 64-bit value") << loaded << u"maxUploadBytes"_s << u"9223372036854775807"_s
                                              << QByteArray(R"({"MAX_UPLOAD_BYTES":9223372036854775807})") << QString();
        QTest::newRow("smallest 64-bit value") << loaded << u"rateLimitMax"_s << u"-9223372036854775808"_s
                                               << QByteArray(R"({"RATE_LIMIT_MAX":-9223372036854775808})") << QString();
        QTest::newRow("one above the range") << loaded << u"maxUploadBytes"_s << u"9223372036854775808"_s << QByteArray() << bytes;
        QTest::newRow("decimal fraction") << loaded << u"rateLimitWindowMs"_s << u"1.5"_s << QByteArray() << window;
        QTest::newRow("comma") << loaded << u"rateLimitWindowMs"_s << u"60,000"_s << QByteArray() << window;
        QTest::newRow("inner blank") << loaded << u"rateLimitMax"_s << u"1 00"_s << QByteArray() << max;
        QTest::newRow("lone sign") << loaded << u"rateLimitMax"_s << u"-"_s << QByteArray() << max;
        // Number fields drop only spaces and tabs, so the line break stays and spoils the number.
        // The text fields further down also lose line breaks.
        QTest::newRow("line break is not trimmed") << loaded << u"rateLimitMax"_s << u"100\n"_s << QByteArray() << max;
        // An empty text is no integer, so it is refused once a number was loaded. In the next row
        // nothing was loaded, blank equals blank, and the field simply counts as unchanged.
        QTest::newRow("a loaded number cannot be cleared") << loaded << u"maxUploadBytes"_s << u""_s << QByteArray() << bytes;
        QTest::newRow("a missing number left empty") << QByteArray("{}") << u"maxUploadBytes"_s << u"  "_s << QByteArray() << none;
        // Clearing a text field is a real change: the key is sent with an empty text, neither left
        // out nor set to null.
        QTest::newRow("cleared e-mail sends the empty text") << loaded << u"adminEmail"_s << u"  "_s
                                                            << QByteArray(R"({"ADMIN_EMAIL":""})") << QString();
        QTest::newRow("blanks where nothing was loaded") << loaded << u"mailpitURL"_s << u" \n "_s << QByteArray() << none;
        QTest::newRow("a text is sent trimmed") << loaded << u"mailpitURL"_s << u" http://mail:8025 \n"_s
                                                << QByteArray("{\"MAILPIT_URL\":\"http://mail:8025\"}") << QString();
    }

    // Each row loads a form, edits one field and saves. An empty patch column means that the save
    // must stop before the network, with the given error.
    void patch()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QByteArray, patch);
        QFETCH(QString, error);

        Fixture f;
        f.load(original);
        setField(f.model, field, text);
        // The reply is queued for refused rows too. A request sent by mistake would then be
        // answered and show up in the count.
        f.server.enqueue(RecordingServer::Reply::json(200, loaded));
        QSignalSpy saving(&f.model, &AdminSettingsViewModel::isSavingChanged);
        runTask(f.model.save(f.settings, &f.session));
        // The refused rows have to leave early, because there is no recorded request for the
        // checks below to read.
        if (patch.isEmpty()) {
            QCOMPARE(f.model.errorText(), error);
            QCOMPARE(f.server.requestCount(), 0);
            QCOMPARE(saving.count(), 0); // checks never show the spinner
            QVERIFY(!f.model.didSave());
            return;
        }
        QCOMPARE(f.server.requestCount(), 1);
        const RecordedRequest request = f.server.lastRequest();
        QCOMPARE(request.method, "PATCH");
        QCOMPARE(request.path, u"/v1/settings"_s);
        QCOMPARE(request.header("Content-Type"), "application/json");
        // This compares raw bytes, so the spacing and the key names count, and one additional
        // unchanged field would fail the row.
        QCOMPARE(request.body, patch);
        QVERIFY(!f.model.errorMessage());
        QVERIFY(f.model.didSave());
        QCOMPARE(saving.count(), 2);
    }

    void firstInvalidFieldWins()
    {
        Fixture f;
        f.load(loaded);
        // The limit is spoiled first and the upload size second, yet the error is about the upload
        // size. The order of the checks decides, not the order of typing.
        f.model.setRateLimitMax(u"x"_s);
        f.model.setMaxUploadBytes(u"y"_s);
        runTask(f.model.save(f.settings, &f.session));
        QCOMPARE(f.model.errorText(), AdminSettingsViewModel::maxUploadBytesInvalidText);
    }

    void toggle_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("patch");
        QTest::newRow("on where the server sent nothing") << QByteArray("{}") << true << QByteArray(R"({"RATE_LIMIT_ENABLED":true})");
        // A missing flag loads as off, so leaving it off is no change and nothing is sent, while
        // switching it on in the row above sends true.
        QTest::newRow("off where the server sent nothing") << QByteArray("{}") << false << QByteArray();
        QTest::newRow("switched off") << loaded << false << QByteArray(R"({"RATE_LIMIT_ENABLED":false})");
    }

    void toggle()
    {
        QFETCH(QByteArray, original);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, patch);
        Fixture f;
        f.load(original);
        f.model.setRateLimitEnabled(enabled);
        f.server.enqueue(RecordingServer::Reply::json(200, original));
        runTask(f.model.save(f.settings, &f.session));
        // With an empty patch the save must not reach the server, and the body is read only when a
        // request exists.
        QCOMPARE(f.server.requestCount(), patch.isEmpty() ? 0 : 1);
        if (!patch.isEmpty())
            QCOMPARE(f.server.lastRequest().body, patch);
    }

    void saveShowsWhatTheServerStored()
    {
        Fixture f;
        f.load(loaded);
        f.model.setPublicURL(u"https://nuevo.example.com"_s);
        f.model.setRateLimitMax(u"250"_s);
        // The server answers with 200 instead of the 250 that was sent and adds a slash to the
        // address, so the checks can tell the reply from the typed values.
        f.server.enqueue(RecordingServer::Reply::json(200, "{\"RATE_LIMIT_MAX\":200,\"PUBLIC_URL\":\"https://nuevo.example.com/\"}"));
        runTask(f.model.save(f.settings, &f.session));
        // The limit comes before the address although the address was edited first: the key order
        // in the body is fixed and does not follow the edits.
        const QByteArray sent = "{\"RATE_LIMIT_MAX\":250,\"PUBLIC_URL\":\"https://nuevo.example.com\"}";
        QCOMPARE(f.server.lastRequest().body, sent);
        QCOMPARE(f.model.rateLimitMax(), u"200"_s);
        QCOMPARE(f.model.publicURL(), u"https://nuevo.example.com/"_s);
        // The reply replaces the form completely. It has no MAX_UPLOAD_BYTES, so the 8388608
        // loaded earlier is gone as well.
        QCOMPARE(f.model.maxUploadBytes(), u""_s);
        QVERIFY(f.model.didSave());
        QVERIFY(!f.model.isSaving());

        // A reload keeps the success notice; the next save clears it.
        f.load(loaded);
        QVERIFY(f.model.didSave());
        // No reply is queued for this save, because the freshly loaded form has no changes and the
        // save ends before any request.
        runTask(f.model.save(f.settings, &f.session));
        QVERIFY(!f.model.didSave());
        QCOMPARE(f.model.errorText(), AdminSettingsViewModel::noChangeText);
    }

    void failedSaveKeepsTheEdits()
    {
        Fixture f;
        f.load(loaded);
        f.model.setRateLimitMax(u"7"_s);
        f.server.enqueue(RecordingServer::Reply::json(403, "{}"));
        runTask(f.model.save(f.settings, &f.session));
        QCOMPARE(f.model.errorText(), u"No tienes permisos para esta acción."_s);
        QCOMPARE(f.model.rateLimitMax(), u"7"_s);
        // The loaded values must stay as the basis of comparison after a failure. With 100 still
        // there, the typed 7 remains a change and a second save would send it again.
        QCOMPARE(f.model.original().rateLimitMax, std::optional<qint64>(100));
        QVERIFY(!f.model.didSave());
        QVERIFY(!f.model.isSaving());
    }

    void writingTheSameValueNotifiesNothing()
    {
        AdminSettingsViewModel model;
        QSignalSpy spy(&model, &AdminSettingsViewModel::adminEmailChanged);
        // A new model starts with an empty text, so writing an empty one is no change either.
        model.setAdminEmail(u""_s);
        QCOMPARE(spy.count(), 0);
        model.setAdminEmail(u"a"_s);
        model.setAdminEmail(u"a"_s);
        // Of the two equal writes only the first one notifies, which gives a total of one.
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_MAIN(tst_AdminSettingsViewModel)
#include "tst_AdminSettingsViewModel.moc"
