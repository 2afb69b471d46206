/*
 * Checks, with real second processes and raw local sockets, which start of the program becomes the
 * listener and what text reaches it. A Peer wraps the helper process and turns its printed lines
 * into values to compare, while the other end is a SingleInstance or QLocalSocket living in the
 * test itself. When handOver() returns false nobody took the link, and isListening() then tells
 * whether the caller now serves the socket. init() replaces the temporary folder holding the
 * socket before each test and data row, so no socket file carries over.
 */
#include "shell/DeepLinkRouter.h"
#include "shell/SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// A peer process (tests/shell/SingleInstancePeer.cpp) that is killed when the test ends.
class Peer
{
public:
    // start() returns before the program is up; a failed start shows later as an empty nextLine().
    // Standard output stays captured for nextLine(), while error output goes straight to the
    // test's own.
    explicit Peer(const QStringList &args)
    {
        m_process.setProgram(QStringLiteral(ORVANTA_SINGLE_INSTANCE_PEER));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The next line the peer prints, or an empty text when none comes in time.
    QByteArray nextLine(int timeoutMs = 5000)
    {
        // One deadline covers all the waits, so output arriving in fragments cannot stretch the
        // total: if half a line took 3000 ms, 2000 ms of the default remain.
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            // waitForReadyRead() also returns false once the process has ended, so the buffer is
            // looked at again before giving up; a line printed just before exit is still returned.
            if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
                if (!m_process.canReadLine())
                    return {};
        }
        return m_process.readLine().trimmed();
    }

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private:
    QString socketPath() const { return m_dir->filePath(QStringLiteral("orvanta.socket")); }

    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void secondProcessHandsItsLinkToTheRunningOne_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<qint64>>("pending");
        QTest::newRow("task link") << "orvanta://issue/42" << std::optional<qint64>(42);
        QTest::newRow("query link") << "orvanta://open?issue=7&x=%C3%B1" << std::optional<qint64>(7);
        // A foreign link is still handed over as plain text; it is the router that leaves nothing
        // pending.
        QTest::newRow("not a task link") << "https://example.com/issue/42" << std::optional<qint64>();
    }

    void secondProcessHandsItsLinkToTheRunningOne()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<qint64>, pending);

        SingleInstance first(socketPath());
        QVERIFY(!first.handOver(QString()));
        QVERIFY(first.isListening());
        DeepLinkRouter router;
        // The router is the connection's context object and is destroyed before first, so the
        // lambda cannot run with a dangling reference.
        connect(&first, &SingleInstance::urlReceived, &router,
                [&router](const QString &text) { router.handleOpenedURL(QUrl(text)); });
        QSignalSpy received(&first, &SingleInstance::urlReceived);

        Peer second({socketPath(), url});
        // waitForFinished() does not run this thread's event loop, so the peer has to finish
        // without a reaction from it. QTRY_COMPARE below then runs the loop until the signal
        // comes.
        QVERIFY(second.process().waitForFinished(10000));
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(second.nextLine(), QByteArray("handed-over"));

        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), url);
        QCOMPARE(router.pendingIssueID(), pending);
    }

    void thisProcessHandsOverToARunningPeer()
    {
        Peer first({socketPath()});
        // This line must be awaited before handOver(), or this process could find no listener and
        // take the socket itself.
        QCOMPARE(first.nextLine(), QByteArray("listening"));

        SingleInstance second(socketPath());
        QVERIFY(second.handOver(QStringLiteral("orvanta://issue/-3")));
        QVERIFY(!second.isListening());
        QCOMPARE(first.nextLine(), QByteArray("received -3 orvanta://issue/-3"));

        // A start without a link also leaves the running instance in charge, which hears of it
        // (to bring its window to the front) with an empty text.
        SingleInstance third(socketPath());
        QVERIFY(third.handOver(QString()));
        QCOMPARE(first.nextLine().trimmed(), QByteArray("received none"));
    }

    void socketLeftByACrashedInstanceIsTakenOver()
    {
        {
            Peer crashed({socketPath()});
            QCOMPARE(crashed.nextLine(), QByteArray("listening"));
            crashed.process().kill(); // SIGKILL: the socket file stays behind
            // The process must be gone before the next start, which could otherwise still reach a
            // live listener.
            QVERIFY(crashed.process().waitForFinished(5000));
        }
        QVERIFY(QFileInfo::exists(socketPath()));

        SingleInstance next(socketPath());
        // Returns false although a link was given: no process is behind the old socket file, so
        // this one starts listening on the same path.
        QVERIFY(!next.handOver(QStringLiteral("orvanta://issue/1")));
        QVERIFY(next.isListening());

        QSignalSpy received(&next, &SingleInstance::urlReceived);
        Peer later({socketPath(), QStringLiteral("orvanta://issue/2")});
        QCOMPARE(later.nextLine(), QByteArray("handed-over"));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("orvanta://issue/2"));
    }

    void onlyTheOwnerMayConnect()
    {
        SingleInstance instance(socketPath());
        QVERIFY(!instance.handOver(QString()));
        const QFileInfo socket(instance.fullServerName());
        QVERIFY(socket.exists());
        // The owner's bits are left out of the mask, so a mode of 0600 or 0700 passes while 0660
        // fails.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(socket.permissions() & others, QFile::Permissions());
    }

    void defaultSocketLivesInTheUsersRuntimeFolder()
    {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QVERIFY(!runtime.isEmpty());
        QCOMPARE(QFileInfo(SingleInstance::defaultServerName()).absolutePath(), QFileInfo(runtime).absoluteFilePath());

        // Without a private place for the socket every process runs on its own.
        SingleInstance lone{QString()};
        // A false result alone does not mean that this process became the listener; without a
        // socket name isListening() is false as well.
        QVERIFY(!lone.handOver(QStringLiteral("orvanta://issue/1")));
        QVERIFY(!lone.isListening());
    }

    void messagesAreBounded_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("at the bound") << SingleInstance::maxMessageBytes << true;
        QTest::newRow("one byte over") << SingleInstance::maxMessageBytes + 1 << false;
        QTest::newRow("far over") << qsizetype(1 << 20) << false;
    }

    void messagesAreBounded()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, delivered);

        SingleInstance instance(socketPath());
        QVERIFY(!instance.handOver(QString()));
        QSignalSpy received(&instance, &SingleInstance::urlReceived);

        const QByteArray prefix = "orvanta://open?issue=5&pad=";
        // The prefix has 27 bytes, so the padding makes the message exactly size bytes long:
        // 1048549 letters for the row of 1048576.
        const QByteArray message = prefix + QByteArray(size - prefix.size(), 'x');
        QLocalSocket sender;
        // Writes to the socket directly, without handOver(), so that the limit tested is the one
        // on the receiving side.
        sender.connectToServer(socketPath());
        QVERIFY(sender.waitForConnected(2000));
        sender.write(message);
        // The receiver cuts an oversized sender off; either way the connection ends.
        QTRY_VERIFY(sender.bytesToWrite() == 0 || sender.state() == QLocalSocket::UnconnectedState);
        sender.disconnectFromServer();
        QTRY_COMPARE(sender.state(), QLocalSocket::UnconnectedState);

        // A well-formed message afterwards still gets through, and is the only one when the
        // oversized one was dropped.
        Peer next({socketPath(), QStringLiteral("orvanta://issue/8")});
        QCOMPARE(next.nextLine(), QByteArray("handed-over"));
        QTRY_COMPARE(received.count(), delivered ? 2 : 1);
        if (delivered)
            QCOMPARE(received.at(0).at(0).toString().toUtf8(), message);
        // When the oversized text should be dropped, a count of 1 could also come from that text
        // alone, so the content is checked too.
        QCOMPARE(received.last().at(0).toString(), QStringLiteral("orvanta://issue/8"));
    }

    void aSilentConnectionDoesNotHoldUpOthers()
    {
        SingleInstance instance(socketPath());
        QVERIFY(!instance.handOver(QString()));
        QSignalSpy received(&instance, &SingleInstance::urlReceived);

        QLocalSocket silent;
        silent.connectToServer(socketPath());
        QVERIFY(silent.waitForConnected(2000));
        // The text is written in full but the connection stays open; the single signal below shows
        // that it was not reported ahead of the other link.
        silent.write("orvanta://issue/1");
        QVERIFY(silent.waitForBytesWritten(2000));

        Peer other({socketPath(), QStringLiteral("orvanta://issue/2")});
        QCOMPARE(other.nextLine(), QByteArray("handed-over"));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("orvanta://issue/2"));
    }
};

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_SingleInstance.moc"
