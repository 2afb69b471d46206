// Administration records: accounts, the server's runtime settings and a change of them.
// (No "//" inside raw strings here: moc reads it as a comment.)

#include "core/AdminUser.h"
#include "core/AppRuntimeSettings.h"
#include "core/Json.h"
#include "core/SettingsPatch.h"

#include "support/RecordTestHelpers.h"

#include <QTest>

// Checks the administration records in both directions. Accounts and runtime settings are decoded
// from JSON, compared, written and read again, while a settings change is only written, and its
// text is compared byte by byte. Accounts have strict keys, the settings fall back to a default
// for every key, and a change must keep "not set" apart from false, 0 and empty.
Q_DECLARE_METATYPE(AdminUser)
Q_DECLARE_METATYPE(AppRuntimeSettings)
Q_DECLARE_METATYPE(SettingsPatch)

class tst_AdminRecords : public QObject
{
    Q_OBJECT

private slots:
    // The id, username and role are strict; e-mail and creation date may be missing. The expected
    // values follow the order id, username, e-mail, role, date.
    void accounts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<AdminUser>("expected");
        QTest::newRow("without e-mail and date") << QByteArray(R"({"id":3,"username":"ana","role":"user"})") << true
                                                 << AdminUser{3, "ana", std::nullopt, "user", std::nullopt};
        QTest::newRow("full") << QByteArray(R"({"id":1,"username":"root","email":"r@x.es","role":"admin","created_at":"t"})")
                              << true << AdminUser{1, "root", "r@x.es", "admin", "t"};
        // There is no default role: an account that lacks one is refused instead of being shown
        // with an assumed role.
        QTest::newRow("without role") << QByteArray(R"({"id":3,"username":"ana"})") << false << AdminUser{};
        QTest::newRow("id as text") << QByteArray(R"({"id":"3","username":"ana","role":"user"})") << false << AdminUser{};
        QTest::newRow("e-mail as a number") << QByteArray(R"({"id":3,"username":"ana","role":"user","email":5})") << false
                                            << AdminUser{};
    }

    void accounts()
    {
        const std::optional<AdminUser> u = checkDecodingRow<AdminUser>();
        // A row that must fail has no account to write, so the test ends here.
        if (!u)
            return;
        const QJsonObject written = u->toJson();
        // Comparing presence with presence serves both kinds of row: the key must be there in the
        // full account and missing, not null, in the other.
        QCOMPARE(written.contains(QLatin1StringView("email")), u->email.has_value());
        QCOMPARE(written.contains(QLatin1StringView("created_at")), u->createdAt.has_value());
        QCOMPARE(AdminUser::fromJson(written), *u);
    }

    // Any key may be missing, but one that is present must have the right type. The names are
    // matched in capitals exactly.
    void runtimeSettings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<AppRuntimeSettings>("expected");
        QTest::newRow("empty object is the default") << QByteArray("{}") << true << AppRuntimeSettings{};
        QTest::newRow("null is absent") << QByteArray(R"({"MAX_UPLOAD_BYTES":null})") << true << AppRuntimeSettings{};
        // Both values would be acceptable under the right names, yet the record stays at its
        // defaults and no error is raised.
        QTest::newRow("lower-case key ignored") << QByteArray(R"({"max_upload_bytes":5,"admin_email":"a"})") << true
                                                << AppRuntimeSettings{};
        QTest::newRow("every key")
            << QByteArray("{\"MAX_UPLOAD_BYTES\":8388608,\"RATE_LIMIT_ENABLED\":false,\"RATE_LIMIT_WINDOW_MS\":60000,\"RATE_LIMIT_MAX\":100,"
                          "\"ADMIN_EMAIL\":\"a@x.es\",\"PUBLIC_URL\":\"https://x.es\",\"MAILPIT_URL\":\"\"}")
            << true << AppRuntimeSettings{8388608, false, 60000, 100, "a@x.es", "https://x.es", ""};
        QTest::newRow("number as text") << QByteArray(R"({"MAX_UPLOAD_BYTES":"8388608"})") << false << AppRuntimeSettings{};
        // The number 1 isn't read as a flag, and a wrong type fails the record instead of falling
        // back to the default.
        QTest::newRow("flag as 1") << QByteArray(R"({"RATE_LIMIT_ENABLED":1})") << false << AppRuntimeSettings{};
        QTest::newRow("text as number") << QByteArray(R"({"PUBLIC_URL":3})") << false << AppRuntimeSettings{};
        QTest::newRow("fraction") << QByteArray(R"({"RATE_LIMIT_MAX":1.5})") << false << AppRuntimeSettings{};
    }

    void runtimeSettings()
    {
        const std::optional<AppRuntimeSettings> s = checkDecodingRow<AppRuntimeSettings>();
        if (!s)
            return;
        compareReadsBack(*s);
        // The settings can also be written directly as text, and that form has to give the same
        // record when decoded.
        QCOMPARE(Json::decodeBytes<AppRuntimeSettings>(s->toJsonText()), *s);
    }

    // A change carries only the settings that change: absent fields are left out, never null,
    // and an empty text is a value.
    void patches_data()
    {
        QTest::addColumn<SettingsPatch>("patch");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("nothing") << SettingsPatch{} << QByteArray("{}");
        SettingsPatch off;
        // Here false is a value to send. Testing the field for truth instead of presence would
        // drop it and produce an empty object.
        off.rateLimitEnabled = false;
        QTest::newRow("rate limit off") << off << QByteArray(R"({"RATE_LIMIT_ENABLED":false})");
        SettingsPatch texts;
        // A null QString still gives the field a value, and it must come out as "" and not as
        // null.
        texts.adminEmail = QString();
        texts.mailpitURL = QString();
        QTest::newRow("empty texts") << texts << QByteArray(R"({"ADMIN_EMAIL":"","MAILPIT_URL":""})");
        SettingsPatch numbers;
        // Assigned in the reverse of the expected order, to show that the text follows the order
        // of the fields. The 0 must be written too, since it isn't the same as absent.
        numbers.rateLimitMax = 0;
        // This is 2^53 + 1, the first whole number that a double can't hold. Passing through a
        // double would write a last digit of 2 instead of 3.
        numbers.maxUploadBytes = 9007199254740993LL;
        QTest::newRow("numbers in field order, exact")
            << numbers << QByteArray(R"({"MAX_UPLOAD_BYTES":9007199254740993,"RATE_LIMIT_MAX":0})");
    }

    void patches()
    {
        QFETCH(SettingsPatch, patch);
        QFETCH(QByteArray, text);
        // Comparing the bytes also fixes the key order and the absence of spaces, which the object
        // comparison after it can't see.
        QCOMPARE(patch.toJsonText(), text);
        QCOMPARE(patch.toJson(), QJsonDocument::fromJson(text).object());
    }
};

QTEST_GUILESS_MAIN(tst_AdminRecords)
#include "tst_AdminRecords.moc"
