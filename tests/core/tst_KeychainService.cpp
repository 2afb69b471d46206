// Runs against the real Secret Service of the isolated session (gnome-keyring, unlocked).
// The unreachable cases run this executable again as a child process with a broken session bus,
// because a process keeps its first bus connection.
#include "core/KeychainService.h"

#include "support/TaskRunner.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

using namespace Qt::StringLiterals;
using Status = KeychainService::Status;

namespace {

// The Secret Service items carry this as their "server" attribute and the account as "user", which
// is how secretTool finds them from outside.
const QString service = u"com.tarnvik.orvanta"_s;
// Parent and child are the same executable and so share this text: the child tries to save it, and
// the parent then searches the child's files for it.
const QString childToken = u"eyJhbGciOiJIUzI1NiJ9.child-secret-token.sig"_s;

struct ToolResult
{
    // secretTool gives -1 for a run that ended in a crash.
    int exitCode = -1;
    QByteArray out;
};

// `search` prints the attributes on stderr, so its channels are merged.
ToolResult secretTool(const QStringList &args)
{
    QProcess p;
    if (args.first() == "search"_L1)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(u"secret-tool"_s, args);
    p.waitForFinished(10000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// The parent matches these words in the child's output, so changing one means changing the
// expected line in unreachableSecretServiceIsUnavailable.
const char *name(Status s)
{
    switch (s) {
    case Status::ok:
        return "ok";
    case Status::notFound:
        return "notFound";
    case Status::unavailable:
        return "unavailable";
    }
    return "?";
}

// Child mode: save, read and delete with a short timeout and print what came back.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The short timeout keeps the child quick: three jobs that each run into it take about 4.5 s.
    const KeychainService keychain = KeychainService::secretService(service, std::chrono::milliseconds(1500));
    QElapsedTimer timer;
    timer.start();
    // Each job is awaited before the next starts, so their waiting times add up in the printed
    // total.
    const Status saved = awaitTask(keychain.save(childToken, u"jwt"_s));
    const KeychainService::ReadResult read = awaitTask(keychain.read(u"jwt"_s));
    const Status removed = awaitTask(keychain.remove(u"jwt"_s));
    std::cout << "save=" << name(saved) << " read=" << name(read.status) << " remove=" << name(removed)
              << " ms=" << timer.elapsed() << std::endl;
    // The exit code says nothing about the outcome; the printed line is what the parent checks.
    return 0;
}

} // namespace

// Each test that talks to the real service starts from an empty set of items, because init runs
// before every test function and every data row.
class tst_KeychainService : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Clears by the service alone, so items of any account under it are removed.
        secretTool({u"clear"_s, u"server"_s, service});
    }

    void storedItemIsTheTokenUnderServiceAndAccount_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("jwt") << u"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpZCI6N30.c2ln"_s;
        QTest::newRow("non-ascii") << u"ñandú-✓-token"_s;
        QTest::newRow("long") << QString(4096, u'x');
    }

    void storedItemIsTheTokenUnderServiceAndAccount()
    {
        QFETCH(QString, text);
        const KeychainService keychain = KeychainService::secretService(service);
        // The item is read back twice, once through KeychainService and once through secret-tool.
        // The second proves the attribute names and the UTF-8 text that other programs rely on,
        // which a round trip through the same class could not.
        QCOMPARE(awaitTask(keychain.save(text, u"jwt"_s)), Status::ok);

        const KeychainService::ReadResult read = awaitTask(keychain.read(u"jwt"_s));
        QCOMPARE(read.status, Status::ok);
        QCOMPARE(read.text, text);

        // What another program sees in the user's Secret Service.
        const ToolResult lookup = secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, u"jwt"_s});
        QCOMPARE(lookup.exitCode, 0);
        QCOMPARE(QString::fromUtf8(lookup.out), text);
        const ToolResult search = secretTool({u"search"_s, u"--all"_s, u"server"_s, service});
        QVERIFY2(search.out.contains("attribute.user = jwt"), search.out.constData());
    }

    void saveReplacesTheEarlierItem()
    {
        const KeychainService keychain = KeychainService::secretService(service);
        QCOMPARE(awaitTask(keychain.save(u"first"_s, u"jwt"_s)), Status::ok);
        QCOMPARE(awaitTask(keychain.save(u"second"_s, u"jwt"_s)), Status::ok);
        QCOMPARE(awaitTask(keychain.read(u"jwt"_s)).text, u"second"_s);
        const ToolResult search = secretTool({u"search"_s, u"--all"_s, u"server"_s, service});
        // Reading "second" would also be possible with two items stored; the count shows that the
        // save replaced the item.
        QCOMPARE(search.out.count("attribute.user = jwt"), 1);
    }

    void itemsAreKeptApartByServiceAndAccount()
    {
        const KeychainService keychain = KeychainService::secretService(service);
        QCOMPARE(awaitTask(keychain.save(u"token"_s, u"jwt"_s)), Status::ok);
        QCOMPARE(awaitTask(keychain.read(u"other"_s)).status, Status::notFound);
        // Same account under another service name: both parts of the key must match.
        const KeychainService elsewhere = KeychainService::secretService(u"org.example.elsewhere"_s);
        QCOMPARE(awaitTask(elsewhere.read(u"jwt"_s)).status, Status::notFound);
    }

    void removeDeletesTheItemAndAMissingItemIsFine()
    {
        const KeychainService keychain = KeychainService::secretService(service);
        QCOMPARE(awaitTask(keychain.save(u"token"_s, u"jwt"_s)), Status::ok);
        QCOMPARE(awaitTask(keychain.remove(u"jwt"_s)), Status::ok);
        QCOMPARE(awaitTask(keychain.read(u"jwt"_s)).status, Status::notFound);
        // secret-tool signals that nothing was found by a nonzero exit code.
        QVERIFY(secretTool({u"lookup"_s, u"server"_s, service, u"user"_s, u"jwt"_s}).exitCode != 0);
        // Removing what is no longer there reports ok, whereas reading it reports notFound.
        QCOMPARE(awaitTask(keychain.remove(u"jwt"_s)), Status::ok);
    }

    void inMemoryCopiesShareTheirItems()
    {
        const KeychainService first = KeychainService::inMemory(service);
        // A copy sees what was saved through the original, but a separately made instance starts
        // empty even under the same service name.
        const KeychainService copy = first;
        QCOMPARE(awaitTask(first.save(u"token"_s, u"jwt"_s)), Status::ok);
        QCOMPARE(awaitTask(copy.read(u"jwt"_s)).text, u"token"_s);
        QCOMPARE(awaitTask(KeychainService::inMemory(service).read(u"jwt"_s)).status, Status::notFound);
        // The false argument makes an in-memory service that answers unavailable to every job,
        // with no bus involved.
        const KeychainService unreachable = KeychainService::inMemory(service, false);
        QCOMPARE(awaitTask(unreachable.save(u"token"_s, u"jwt"_s)), Status::unavailable);
        QCOMPARE(awaitTask(unreachable.read(u"jwt"_s)).status, Status::unavailable);
        QCOMPARE(awaitTask(unreachable.remove(u"jwt"_s)), Status::unavailable);
    }

    // Every job reports unavailable within its timeout, and the token is written nowhere.
    void unreachableSecretServiceIsUnavailable_data()
    {
        QTest::addColumn<QString>("bus");
        QTest::newRow("no session bus") << u"none"_s;
        QTest::newRow("bus never answers") << u"silent"_s;
    }

    void unreachableSecretServiceIsUnavailable()
    {
        QFETCH(QString, bus);
        // Holds the child's home and the bus socket path, so that whatever the child writes under
        // its home can be searched afterwards.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QLocalServer silent; // accepts connections and never says a word
        QList<QLocalSocket *> held;
        connect(&silent, &QLocalServer::newConnection, this, [&] {
            // Taking the sockets and keeping them leaves the connections open but unanswered.
            // Closing them would give the child a quick error instead of the silence this case
            // needs.
            while (QLocalSocket *s = silent.nextPendingConnection())
                held.append(s);
        });

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir.filePath(u"home"_s);
        QDir().mkpath(home);
        // Home, config and data folders all point into the temporary directory, so a token saved
        // to a fallback file there would be found by the scan at the end.
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
        if (bus == "none"_L1) {
            // Nothing exists at this path, so connecting fails outright.
            env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + dir.filePath(u"no-bus"_s));
        } else if (bus == "silent"_L1) {
            // Must listen before the child starts, or the child would meet a missing socket, which
            // is the other case.
            QVERIFY(silent.listen(dir.filePath(u"silent-bus"_s)));
            env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + silent.fullServerName());
        }
        child.setProcessEnvironment(env);
        // Error output passes through to the test's own, which leaves standard output with only
        // the result line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--keychain-child"_s});
        QVERIFY(child.waitForStarted());
        QSignalSpy finished(&child, &QProcess::finished);
        // Waits in the event loop rather than blocking, because the silent server accepts its
        // connections in this same thread.
        QVERIFY2(finished.wait(30000), "child hung");
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QVERIFY2(out.startsWith(u"save=unavailable read=unavailable remove=unavailable ms="_s), qPrintable(out));
        // Three jobs, each bounded by the child's 1.5 s timeout.
        QVERIFY2(out.section(u"ms="_s, 1).toInt() < 8000, qPrintable(out));

        // Hidden entries are included because the config and data folders start with a dot.
        QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(childToken.toUtf8()), qPrintable(f.fileName()));
        }
        qDeleteAll(held);
    }
};

int main(int argc, char **argv)
{
    // Has to come before QTest sees the arguments, since it would reject this option as unknown.
    // This second mode is why the program has its own main.
    if (argc > 1 && qstrcmp(argv[1], "--keychain-child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    tst_KeychainService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_KeychainService.moc"
