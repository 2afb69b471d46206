/*
 * Checks how the settings object picks and validates the server address, resolves the media
 * addresses it receives against it, and keeps the appearance mode between runs. The tests look at
 * both sides: what the object returns and what is in the store behind userDefaults(). That store
 * is shared by all the tests, so it is set up once and emptied before each of them. Values that an
 * object should find at its start have to be stored before it is constructed.
 */
#include "core/AppSettings.h"

#include "support/TestSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_AppSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first init(), so the clearing there already acts on the
    // store set up for tests.
    void initTestCase() { useTestSettings(); }

    // Runs before each test and also before each row of a table, so a mode stored by one row can't
    // be found by the next.
    void init()
    {
        userDefaults().clear();
    }

    void startsWithTheBuiltInServerIgnoringAStoredOne()
    {
        // Stored before the object exists, so that a constructor which did read the key would be
        // caught.
        userDefaults().setValue(u"server.baseURL"_s, u"https://stored.example"_s);
        const AppSettings settings;
        QCOMPARE(settings.serverURLString(), QStringLiteral(ORVANTA_DEFAULT_SERVER_URL));
        // The expected side is wrapped in an optional because QCOMPARE needs the same type on both
        // sides.
        QCOMPARE(settings.serverURL(), std::optional(QUrl(QStringLiteral(ORVANTA_DEFAULT_SERVER_URL))));
    }

    // An address counts only if, once trimmed, it has an http or https scheme and a host. Anything
    // else gives no URL at all.
    void serverURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: no server URL

        QTest::newRow("https host") << u"https://orvanta.example"_s << u"https://orvanta.example"_s;
        QTest::newRow("http with port and path") << u"http://10.0.0.5:8080/api"_s << u"http://10.0.0.5:8080/api"_s;
        QTest::newRow("spaces and line breaks trimmed") << u"  https://orvanta.example \n"_s
                                                        << u"https://orvanta.example"_s;
        // QUrl puts the scheme in lower case when it parses, so the result differs from the text
        // that was typed.
        QTest::newRow("scheme in capitals") << u"HTTPS://orvanta.example"_s << u"https://orvanta.example"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only spaces") << u"   "_s << QString();
        // Without a scheme the text parses as a relative path. It is refused; https isn't added
        // for the user.
        QTest::newRow("no scheme") << u"orvanta.example"_s << QString();
        QTest::newRow("other scheme") << u"ftp://orvanta.example"_s << QString();
        QTest::newRow("file scheme") << u"file:///etc/passwd"_s << QString();
        QTest::newRow("scheme without host") << u"https://"_s << QString();
        // With a single slash this parses as a scheme and a path, so checking the scheme alone
        // would let it through without a host.
        QTest::newRow("scheme and path only") << u"https:/path"_s << QString();
    }

    void serverURL()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        AppSettings settings;
        settings.setServerURLString(text);
        const std::optional<QUrl> url = settings.serverURL();
        if (expected.isEmpty()) {
            // On failure the message shows the address that was accepted by mistake. The condition
            // inside it keeps an empty optional from being read.
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
        } else {
            // QVERIFY leaves the function when it fails, so the next line can use the value.
            QVERIFY(url);
            QCOMPARE(url->toString(), expected);
        }
    }

    void resolveURL_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: no URL

        const QString server = u"https://orvanta.example"_s;
        QTest::newRow("absolute path") << server << u"/uploads/a.jpg"_s << u"https://orvanta.example/uploads/a.jpg"_s;
        // A leading slash means the root of the host, so /api/ is dropped from the result.
        QTest::newRow("absolute path replaces the base path")
            << u"https://orvanta.example/api/"_s << u"/uploads/a.jpg"_s << u"https://orvanta.example/uploads/a.jpg"_s;
        // Without a leading slash the path is added to the directory of the base. The base ends in
        // a slash, so api counts as a directory and is kept.
        QTest::newRow("relative path joins the base directory")
            << u"https://orvanta.example/api/"_s << u"uploads/a.jpg"_s << u"https://orvanta.example/api/uploads/a.jpg"_s;
        QTest::newRow("query kept") << server << u"/uploads/a.jpg?v=2"_s << u"https://orvanta.example/uploads/a.jpg?v=2"_s;
        QTest::newRow("full URL on another host unchanged")
            << server << u"https://cdn.example/x/a.png"_s << u"https://cdn.example/x/a.png"_s;
        QTest::newRow("http media kept") << server << u"http://cdn.example/a.png"_s << u"http://cdn.example/a.png"_s;
        // Resolving an empty reference would normally give the base address itself; here it must
        // give nothing, so that no picture is requested from the server's root.
        QTest::newRow("empty text") << server << QString() << QString();
        QTest::newRow("no valid server, path") << u"not a url"_s << u"/uploads/a.jpg"_s << QString();
        // A full address doesn't need the base to be resolved, yet without a valid server it is
        // refused as well.
        QTest::newRow("no valid server, full URL") << QString() << u"https://cdn.example/a.png"_s << QString();
        // Only web media: a server value can't point the client at local files or other schemes.
        QTest::newRow("file URL refused") << server << u"file:///etc/passwd"_s << QString();
        QTest::newRow("data URL refused") << server << u"data:image/png;base64,AAAA"_s << QString();
        QTest::newRow("other scheme refused") << server << u"ftp://cdn.example/a.png"_s << QString();
        QTest::newRow("javascript refused") << server << u"javascript:alert(1)"_s << QString();
    }

    void resolveURL()
    {
        QFETCH(QString, server);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        AppSettings settings;
        settings.setServerURLString(server);
        const std::optional<QUrl> url = settings.resolveURL(text);
        if (expected.isEmpty()) {
            QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
        } else {
            QVERIFY(url);
            QCOMPARE(url->toString(), expected);
        }
    }

    // Storing and notifying follow different rules: every assignment writes the key, but the
    // signal is sent only when the text changes.
    void serverAssignmentWritesTheSettingAndNotifiesOnChangeOnly()
    {
        AppSettings settings;
        QSignalSpy changed(&settings, &AppSettings::serverURLStringChanged);
        settings.setServerURLString(u"https://other.example"_s);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(userDefaults().value(u"server.baseURL"_s).toString(), u"https://other.example"_s);
        // Removing the key behind the object's back shows whether assigning the same text writes
        // again. The count must stay at 1 while the key comes back.
        userDefaults().remove(u"server.baseURL"_s);
        settings.setServerURLString(u"https://other.example"_s);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(userDefaults().value(u"server.baseURL"_s).toString(), u"https://other.example"_s);
    }

    // Only the exact lower-case words are recognised. A missing, empty or unknown value gives the
    // automatic mode instead of an error.
    void storedAppearanceMode_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<AppearanceMode>("expected");
        QTest::newRow("missing") << QVariant() << AppearanceMode::automatic;
        QTest::newRow("auto") << QVariant(u"auto"_s) << AppearanceMode::automatic;
        QTest::newRow("light") << QVariant(u"light"_s) << AppearanceMode::light;
        QTest::newRow("dark") << QVariant(u"dark"_s) << AppearanceMode::dark;
        QTest::newRow("case differs") << QVariant(u"Dark"_s) << AppearanceMode::automatic;
        QTest::newRow("unknown") << QVariant(u"sepia"_s) << AppearanceMode::automatic;
        QTest::newRow("empty") << QVariant(QString()) << AppearanceMode::automatic;
    }

    void storedAppearanceMode()
    {
        QFETCH(QVariant, stored);
        QFETCH(AppearanceMode, expected);
        // An invalid QVariant stands for a key that was never written, so nothing is stored for
        // that row.
        if (stored.isValid())
            userDefaults().setValue(u"app.appearanceMode"_s, stored);
        // The object is created only now, after the value is in the store, as at the start of the
        // program.
        QCOMPARE(AppSettings().appearanceMode(), expected);
    }

    void appearanceModeSurvivesARestartAndIsWrittenOnEveryAssignment()
    {
        {
            AppSettings settings;
            QSignalSpy changed(&settings, &AppSettings::appearanceModeChanged);
            settings.setAppearanceMode(AppearanceMode::dark);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(userDefaults().value(u"app.appearanceMode"_s).toString(), u"dark"_s);

            // As with the server address, the key is removed to prove that a repeated mode is
            // written again without a second signal.
            userDefaults().remove(u"app.appearanceMode"_s);
            settings.setAppearanceMode(AppearanceMode::dark);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(userDefaults().value(u"app.appearanceMode"_s).toString(), u"dark"_s);

            settings.setAppearanceMode(AppearanceMode::automatic);
            QCOMPARE(changed.count(), 2);
            // The stored word is "auto", not the name of the enumerator, and it is the same word
            // that the reading table expects.
            QCOMPARE(userDefaults().value(u"app.appearanceMode"_s).toString(), u"auto"_s);
            // The last mode is neither the default nor the one before it, so the check after the
            // block can't pass by chance. The block ends the first object's life before the second
            // one reads the store.
            settings.setAppearanceMode(AppearanceMode::light);
        }
        QCOMPARE(AppSettings().appearanceMode(), AppearanceMode::light);
    }
};

// The settings and their signals need no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_AppSettings)

#include "tst_AppSettings.moc"
