/*
 * Drives a SessionStore through start, sign-in, token replacement, expiry and sign-out, and checks
 * after each step what it holds, what it signals and what it leaves behind. A session has two
 * halves stored apart: the token in the keychain under "jwt" and the user as JSON in the settings
 * under "session.user". Most tests use an in-memory keychain and keep their own handle to it, so
 * they can look past the store at what was really saved. A second store built on the same keychain
 * and settings plays the next start of the program. The last test goes through the system's Secret
 * Service instead.
 */
#include "core/SessionStore.h"

#include "support/TaskRunner.h"
#include "support/TestSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using Status = KeychainService::Status;

namespace {

// ana has an avatar path and bruno has none, so storing and reading back is tried with the
// optional fields both filled and empty.
const SessionUser ana{7, u"ana"_s, u"ana@example.org"_s, u"user"_s, u"/uploads/a.png"_s, std::nullopt};
const SessionUser bruno{8, u"bruno"_s, std::nullopt, u"admin"_s, std::nullopt, std::nullopt};

// Reads the item past the store. A missing item and a failed read both come back as nullopt, so
// this tells whether a token can be had, not why it can't.
std::optional<QString> keychainToken(const KeychainService &keychain)
{
    const KeychainService::ReadResult read = awaitTask(keychain.read(u"jwt"_s));
    return read.status == Status::ok ? std::optional(read.text) : std::nullopt;
}

std::optional<SessionUser> storedUser()
{
    const QVariant data = userDefaults().value(u"session.user"_s);
    // An absent key gives an invalid QVariant. Checking for it keeps "nothing stored" apart from
    // an entry that is there but doesn't hold a usable user.
    if (!data.isValid())
        return std::nullopt;
    return SessionUser::fromJson(QJsonDocument::fromJson(data.toByteArray()).object());
}

// The token as another program sees it in the user's Secret Service.
std::optional<QString> secretServiceToken()
{
    QProcess p;
    // secret-tool finds an item by its attributes, so server and user here must equal the ones the
    // token was saved with.
    p.start(u"secret-tool"_s, {u"lookup"_s, u"server"_s, u"com.tarnvik.orvanta"_s, u"user"_s, u"jwt"_s});
    p.waitForFinished(10000);
    // A lookup that finds nothing ends with a non-zero exit code, which is how the tests see that
    // the token has been removed.
    if (p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Counts the signals of one store from the moment of construction. Create it after the preparing
// calls, so that their signals don't count, and after the store, so that it is destroyed first.
struct Spies
{
    explicit Spies(SessionStore &store)
        : state(&store, &SessionStore::stateChanged)
        , notice(&store, &SessionStore::noticeChanged)
        , revision(&store, &SessionStore::tokenRevisionChanged)
        , problem(&store, &SessionStore::keychainProblemChanged)
    {
    }
    // Members are initialised in the order they are declared here, which is also the order of the
    // initialiser list.
    QSignalSpy state, notice, revision, problem;
};

} // namespace

class tst_SessionStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first init(), so the test settings are in place before
    // anything is cleared.
    void initTestCase() { useTestSettings(); }

    void init()
    {
        // Runs before every test and every data row. The settings outlive a single store, so a
        // user left by one row would otherwise be restored in the next.
        userDefaults().clear();
    }

    void restoreAtStart_data()
    {
        QTest::addColumn<QString>("token"); // null: no keychain item
        QTest::addColumn<QByteArray>("stored"); // null: no "session.user"
        QTest::addColumn<bool>("signedIn");

        const QByteArray valid = QJsonDocument(ana.toJson()).toJson();
        QTest::newRow("token and user") << u"tok"_s << valid << true;
        // Neither half is enough alone: every row from here on lacks a usable token or a usable
        // user and must end signed out.
        QTest::newRow("token without user") << u"tok"_s << QByteArray() << false;
        QTest::newRow("user without token") << QString() << valid << false;
        // u""_s is empty but not null, so an item with empty text really is saved. The store
        // reports that empty token afterwards, yet doesn't count it as a session.
        QTest::newRow("empty token") << u""_s << valid << false;
        // The JSON is well formed but has no username, so decoding the user fails and the token
        // alone can't sign anyone in.
        QTest::newRow("user missing a required key") << u"tok"_s << QByteArray(R"({"id":7,"role":"user"})") << false;
        QTest::newRow("user not JSON") << u"tok"_s << QByteArray("not json") << false;
    }

    void restoreAtStart()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, stored);
        QFETCH(bool, signedIn);

        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        if (!token.isNull())
            QCOMPARE(awaitTask(keychain.save(token, u"jwt"_s)), Status::ok);
        if (!stored.isNull())
            userDefaults().setValue(u"session.user"_s, stored);

        SessionStore store(keychain);
        // Constructing the store loads nothing; the session appears with restore(), which has to
        // finish before the state means anything.
        QVERIFY(!store.isSignedIn());
        Spies spies(store);
        awaitTask(store.restore());

        QCOMPARE(store.isSignedIn(), signedIn);
        QCOMPARE(spies.state.count(), signedIn ? 1 : 0);
        if (signedIn)
            QCOMPARE(store.user(), std::optional(ana));
        // The token is loaded even when the user is missing, so a token in the store doesn't prove
        // that someone is signed in.
        QCOMPARE(store.token(), token.isNull() ? std::nullopt : std::optional(token));
        QCOMPARE(store.notice(), std::nullopt);
        // Reading a stored token isn't a replacement, so the revision stays at 0.
        QCOMPARE(store.tokenRevision(), 0);
        QCOMPARE(store.keychainProblem(), QString());
        // A restore that ends signed out leaves both leftovers where they are.
        QCOMPARE(keychainToken(keychain), token.isNull() ? std::nullopt : std::optional(token));
        QCOMPARE(userDefaults().value(u"session.user"_s).toByteArray(), stored);
    }

    void signInStoresTokenAndUserAndClearsTheNotice()
    {
        // The store and the test share the items of this keychain. That is what lets
        // keychainToken() see the store's writes and lets a second store find the session.
        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        SessionStore store(keychain);
        awaitTask(store.restore());
        awaitTask(store.handleUnauthorized(QString())); // an earlier expiry left its notice
        QCOMPARE(store.notice(), SessionStore::expiryNotice);

        Spies spies(store);
        awaitTask(store.signIn(u"tok"_s, ana));
        QCOMPARE(store.user(), std::optional(ana));
        QCOMPARE(store.token(), u"tok"_s);
        QCOMPARE(store.notice(), std::nullopt);
        QCOMPARE(spies.state.count(), 1);
        QCOMPARE(spies.notice.count(), 1);
        // A sign-in sets a token without raising the revision; the revision counts replacements
        // within a running session.
        QCOMPARE(spies.revision.count(), 0);
        QCOMPARE(keychainToken(keychain), u"tok"_s);
        QCOMPARE(storedUser(), std::optional(ana));
        // Looks at the raw JSON because storedUser() decodes with the counterpart of toJson(): a
        // key renamed in both would pass there, yet users stored earlier would lose their avatar.
        const QJsonObject json = QJsonDocument::fromJson(userDefaults().value(u"session.user"_s).toByteArray()).object();
        QCOMPARE(json.value("avatar_url"_L1).toString(), u"/uploads/a.png"_s);

        // The same user again changes nothing an observer would see.
        awaitTask(store.signIn(u"tok"_s, ana));
        QCOMPARE(spies.state.count(), 1);
        QCOMPARE(spies.notice.count(), 1);

        // The next start finds the session.
        SessionStore next(keychain);
        awaitTask(next.restore());
        QCOMPARE(next.user(), std::optional(ana));
        QCOMPARE(next.token(), u"tok"_s);
    }

    void updateUserStoresTheUserAndSignsIn()
    {
        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        SessionStore store(keychain);
        // Leaves a notice and no token, so the checks below can show that updateUser() touches
        // neither.
        awaitTask(store.handleUnauthorized(QString()));
        Spies spies(store);
        // This call isn't awaited: the user is in memory and in the settings as soon as it
        // returns, and the keychain isn't involved.
        store.updateUser(bruno);
        QCOMPARE(store.user(), std::optional(bruno));
        QCOMPARE(storedUser(), std::optional(bruno));
        QCOMPARE(store.notice(), SessionStore::expiryNotice);
        QCOMPARE(store.token(), std::nullopt);
        QCOMPARE(keychainToken(keychain), std::nullopt);
        store.updateUser(bruno);
        // Two calls, one signal: storing an equal user again isn't a change of state.
        QCOMPARE(spies.state.count(), 1);
    }

    void replaceToken_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<int>("expectedRevision");
        QTest::newRow("new token") << u"tok2"_s << u"tok2"_s << 1;
        // The revision counts replacements and not different values, so it goes from 0 to 1 even
        // though the text is the same.
        QTest::newRow("same token still raises the revision") << u"tok"_s << u"tok"_s << 1;
        // An empty replacement is ignored altogether, so it can't wipe the working token or make
        // the session look renewed.
        QTest::newRow("empty text changes nothing") << QString() << u"tok"_s << 0;
    }

    void replaceToken()
    {
        QFETCH(QString, replacement);
        QFETCH(QString, expectedToken);
        QFETCH(int, expectedRevision);
        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        SessionStore store(keychain);
        awaitTask(store.signIn(u"tok"_s, ana));
        Spies spies(store);
        awaitTask(store.replaceToken(replacement));
        QCOMPARE(store.tokenRevision(), expectedRevision);
        // The sign-in left the revision at 0, so the same number serves as the expected revision
        // and as the expected count of signals.
        QCOMPARE(spies.revision.count(), expectedRevision);
        QCOMPARE(store.token(), expectedToken);
        QCOMPARE(keychainToken(keychain), expectedToken);
        QCOMPARE(store.user(), std::optional(ana));
        QCOMPARE(storedUser(), std::optional(ana));
        QCOMPARE(spies.state.count(), 0);
    }

    // Which 401 ends the session. The store starts signed in as ana with token "A", and then:
    // "signedOut" signs out; "replaced" replaces the token by "B"; "newSession" signs out and in
    // again as bruno with "B".
    void unauthorized_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("expires");

        // In these rows a 401 is ignored in one case: the request carried a token and the store
        // now holds a different one. With no token sent, or none held, the expiry runs.
        QTest::newRow("current token") << QString() << u"A"_s << true;
        QTest::newRow("replaced token") << u"replaced"_s << u"B"_s << true;
        QTest::newRow("no token while signed in") << QString() << QString() << true;
        QTest::newRow("no token while signed out, as a failed sign-in") << u"signedOut"_s << QString() << true;
        // The store holds no token after the sign-out, so there is no newer session to protect and
        // "A" still brings up the notice.
        QTest::newRow("token of a session already signed out") << u"signedOut"_s << u"A"_s << true;
        // A late answer for a token the store no longer holds can't end the newer session.
        QTest::newRow("older token after replacement") << u"replaced"_s << u"A"_s << false;
        QTest::newRow("older session's token") << u"newSession"_s << u"A"_s << false;
    }

    void unauthorized()
    {
        QFETCH(QString, before);
        QFETCH(QString, sent);
        QFETCH(bool, expires);

        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        SessionStore store(keychain);
        awaitTask(store.signIn(u"A"_s, ana));
        if (before == "signedOut"_L1) {
            awaitTask(store.signOut());
        } else if (before == "replaced"_L1) {
            awaitTask(store.replaceToken(u"B"_s));
        } else if (before == "newSession"_L1) {
            awaitTask(store.signOut());
            awaitTask(store.signIn(u"B"_s, bruno));
        }
        // Taken after the preparation and before the 401, because the ignored rows must leave
        // exactly this state: for "replaced" that is ana with "B", for "newSession" bruno with
        // "B".
        const std::optional<QString> tokenBefore = store.token();
        const std::optional<SessionUser> userBefore = store.user();
        const qint64 revisionBefore = store.tokenRevision();

        Spies spies(store);
        awaitTask(store.handleUnauthorized(sent));
        // Holds for both outcomes: expiry drops the token but isn't a replacement.
        QCOMPARE(store.tokenRevision(), revisionBefore);
        if (!expires) {
            QCOMPARE(store.user(), userBefore);
            QCOMPARE(store.token(), tokenBefore);
            QCOMPARE(keychainToken(keychain), tokenBefore);
            QCOMPARE(storedUser(), userBefore);
            QCOMPARE(store.notice(), std::nullopt);
            // Counts can't be negative, so a sum of 0 means that neither signal was sent.
            QCOMPARE(spies.state.count() + spies.notice.count(), 0);
            return;
        }
        // Compared with the full text instead of the constant, so a change in the wording the user
        // reads shows up here.
        QCOMPARE(store.notice(), u"Tu sesión ha caducado. Vuelve a iniciar sesión."_s);
        QCOMPARE(spies.notice.count(), 1);
        QVERIFY(!store.isSignedIn());
        // In the signed-out rows there is no user to lose: the notice appears but the state
        // doesn't change, so no state signal is expected.
        QCOMPARE(spies.state.count(), userBefore ? 1 : 0);
        QCOMPARE(store.token(), std::nullopt);
        QCOMPARE(keychainToken(keychain), std::nullopt);
        // The entry has to be gone, not just blank, so that the next start finds no user to
        // restore.
        QVERIFY(!userDefaults().contains(u"session.user"_s));

        // The next 401 runs the sequence again and finds nothing left to change.
        awaitTask(store.handleUnauthorized(sent));
        QCOMPARE(spies.state.count(), userBefore ? 1 : 0);
        QCOMPARE(spies.notice.count(), 1);
    }

    void signOutLeavesNoNoticeAndKeepsTheRevision()
    {
        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService);
        SessionStore store(keychain);
        awaitTask(store.signIn(u"A"_s, ana));
        awaitTask(store.replaceToken(u"B"_s));
        Spies spies(store);
        awaitTask(store.signOut());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(spies.state.count(), 1);
        // Signing out is the user's own choice, so no expiry notice may appear at the next
        // sign-in.
        QCOMPARE(store.notice(), std::nullopt);
        // The 1 comes from the replacement above. Signing out doesn't reset it, so an observer
        // comparing revisions never sees the number go back.
        QCOMPARE(store.tokenRevision(), 1);
        QCOMPARE(store.token(), std::nullopt);
        QCOMPARE(keychainToken(keychain), std::nullopt);
        QVERIFY(!userDefaults().contains(u"session.user"_s));
        awaitTask(store.signOut());
        QCOMPARE(spies.state.count(), 1);
    }

    // Without a usable keychain the session works for this run from memory, says why it won't be
    // remembered, and writes the token nowhere.
    void unavailableKeychainKeepsTheSessionForThisRunOnly()
    {
        // The second argument makes this keychain unavailable, so tokens can be neither read nor
        // saved.
        const KeychainService keychain = KeychainService::inMemory(SessionStore::keychainService, false);
        // A user stored by an earlier run: without a readable token it must not be enough to sign
        // in.
        userDefaults().setValue(u"session.user"_s, QJsonDocument(ana.toJson()).toJson());
        SessionStore store(keychain);
        Spies spies(store);
        awaitTask(store.restore());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(store.keychainProblem(),
                 u"El llavero del sistema no está disponible: la sesión no se recordará al cerrar Orvanta."_s);
        QCOMPARE(spies.problem.count(), 1);

        // A text this unusual can't turn up in the settings file by chance, so finding it there
        // would mean the token was written.
        const QString secret = u"eyJ.in-memory-only.sig"_s;
        awaitTask(store.signIn(secret, ana));
        QCOMPARE(store.user(), std::optional(ana));
        QCOMPARE(store.token(), secret);
        // The sign-in meets the same unusable keychain, but the problem is already set and isn't
        // signalled a second time.
        QCOMPARE(spies.problem.count(), 1);
        // The next start must not trust a stored user whose token wasn't kept.
        QVERIFY(!userDefaults().contains(u"session.user"_s));
        QSettings file = userDefaults();
        // QSettings may hold changes back in memory. They must be on disk before the file is read
        // as raw bytes, or the search would miss them.
        file.sync();
        QFile settingsFile(file.fileName());
        // A file that can't be opened has to fail the test: reading from it gives nothing, and the
        // search for the token would then pass without having looked.
        QVERIFY2(settingsFile.open(QIODevice::ReadOnly),
                 qPrintable(u"cannot read the settings file %1"_s.arg(settingsFile.fileName())));
        QVERIFY(!settingsFile.readAll().contains(secret.toUtf8()));
        // Nor a user refreshed later: the keychain may be back at the next start, still holding
        // an older session's token.
        store.updateUser(bruno);
        QCOMPARE(store.user(), std::optional(bruno));
        QVERIFY(!userDefaults().contains(u"session.user"_s));

        awaitTask(store.replaceToken(u"second"_s));
        QCOMPARE(store.token(), u"second"_s);
        QCOMPARE(store.tokenRevision(), 1);
        // The rule for late answers works from memory too: the store now holds "second", so a 401
        // for the first token leaves the session alone.
        awaitTask(store.handleUnauthorized(secret));
        QVERIFY(store.isSignedIn());

        // The token lived in the first store alone, so a new store on the same keychain starts
        // signed out.
        SessionStore next(keychain);
        awaitTask(next.restore());
        QVERIFY(!next.isSignedIn());

        awaitTask(store.signOut());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(store.token(), std::nullopt);
    }

    // Uses the default store and therefore needs a running Secret Service. It expects no token at
    // the start and ends with a sign-out that removes its own, which the first check of a later
    // run relies on.
    void sessionInTheSecretService()
    {
        SessionStore store;
        awaitTask(store.restore());
        QVERIFY(!store.isSignedIn());
        QCOMPARE(store.keychainProblem(), QString());

        awaitTask(store.signIn(u"tok"_s, ana));
        // Asks a separate process, so the token must really have reached the service and not just
        // the store's memory.
        QCOMPARE(secretServiceToken(), u"tok"_s);
        {
            // Lives in its own block, so this second store is gone before the first one goes on to
            // change the token.
            SessionStore next;
            awaitTask(next.restore());
            QCOMPARE(next.user(), std::optional(ana));
            QCOMPARE(next.token(), u"tok"_s);
        }

        awaitTask(store.replaceToken(u"tok2"_s));
        QCOMPARE(secretServiceToken(), u"tok2"_s);

        // The token matches the current one, so the session expires and the item disappears from
        // the service, not just from the store.
        awaitTask(store.handleUnauthorized(u"tok2"_s));
        QCOMPARE(secretServiceToken(), std::nullopt);
        QCOMPARE(store.notice(), SessionStore::expiryNotice);

        // Signing in after an expiry has to create the item anew, since the expiry removed it.
        awaitTask(store.signIn(u"tok3"_s, bruno));
        QCOMPARE(secretServiceToken(), u"tok3"_s);
        awaitTask(store.signOut());
        QCOMPARE(secretServiceToken(), std::nullopt);
        QVERIFY(!userDefaults().contains(u"session.user"_s));
        // Still empty after saving, replacing and deleting, so none of these steps reported a
        // problem with the keychain.
        QCOMPARE(store.keychainProblem(), QString());
    }
};

QTEST_GUILESS_MAIN(tst_SessionStore)

#include "tst_SessionStore.moc"
