// Pictures decoded in decoder children: the same pictures as the decode in this process, one child
// a picture, and whatever a child does or suffers costs only its own picture.

#include "imaging/DecoderOutput.h"
#include "imaging/DecoderProcess.h"
#include "imaging/DecoderWatch.h"
#include "support/HugeImages.h"
#include "support/OwnProcess.h"

#include <QImageWriter>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

using decoderprotocol::ForbiddenCall;
using decoderprotocol::TestRequest;

namespace {

constexpr qint64 megabyte = 1024 * 1024;

QImage filled(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::darkCyan);
    for (int y = 0; y < height; y += 3)
        image.setPixel(y % width, y, qRgb(200, 40, 10));
    return image;
}

QByteArray ordinaryPng()
{
    return encodedImage(filled(120, 80), "PNG");
}

// The next decode after whatever happened works, in a child that is there for it.
void nextDecodeWorks()
{
    const std::optional<RemoteImage> image = decodeImage(ordinaryPng(), QSize(60, 40));
    QVERIFY(image);
    QCOMPARE(image->image.size(), QSize(60, 40));
    QCOMPARE(DecodeReservation::reserved(), 0);
}

// The life bounds with a shorter time blocked.
DecoderLifeBounds blockedAtMost(double seconds)
{
    DecoderLifeBounds bounds;
    bounds.blockedSeconds = seconds;
    return bounds;
}

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The bytes an escaped log text reads back to.
QByteArray unescaped(const QByteArray &text)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            bytes += text[at];
        } else if (text.mid(at + 1, 1) == "\\") {
            bytes += '\\';
            ++at;
        } else {
            bytes += char(text.mid(at + 2, 2).toInt(nullptr, 16));
            at += 3;
        }
    }
    return bytes;
}

double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// Every process below `pid`, read from each thread's list of children.
QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : children.readAll().split(' ')) {
            if (const qint64 each = child.trimmed().toLongLong(); each > 0)
                found << each << descendantsOf(each);
        }
    }
    return found;
}

QByteArray packedSize(QSize size)
{
    const qint64 packed = (qint64(size.width()) << 32) | size.height();
    return QByteArray(reinterpret_cast<const char *>(&packed), sizeof packed);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// What this process writes on its standard error while it lives.
class CapturedErrors
{
public:
    CapturedErrors()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_read = ends[0];
        // Room for every line a test makes: a full pipe drops what is written to it.
        ::fcntl(m_read, F_SETPIPE_SZ, 1024 * 1024);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
    }

    ~CapturedErrors()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        ::close(m_read);
    }

    QByteArray text()
    {
        char chunk[4096];
        for (ssize_t got; (got = ::read(m_read, chunk, sizeof chunk)) > 0;)
            m_text.append(chunk, got);
        return m_text;
    }

private:
    int m_read = -1;
    int m_saved = -1;
    QByteArray m_text;
};

// Run in a process of its own: the program exits while a decode runs on the decode pool. The pool
// waits for it at exit, after the statics made once the decode began are gone; the decode is then
// cancelled and ends its decoder process.
int exitWhileDecoding(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    static std::atomic_bool cancelled = false;
    QThreadPool *decodes = imageDecodePool();
    // Exit handlers run in the reverse order of their making: this one after what the decode makes.
    std::atexit([] { cancelled = true; });
    QtConcurrent::run(decodes, [huge = hugePng(QSize(17000, 17000))] { decodeImage(huge, QSize(96, 96), &cancelled); });
    // Decoding, and its child watched.
    while (DecodeReservation::reserved() == 0 || decoderProcessStats().mostResidentBytes == 0)
        QThread::msleep(5);
    std::exit(0);
}

// Run in a process of its own: decodes until it is killed, once it said so on its output.
int decodeUntilKilled(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    [[maybe_unused]] const QFuture<void> decoding =
        QtConcurrent::run(imageDecodePool(), [huge = hugePng(QSize(17000, 17000))] { decodeImage(huge, QSize(96, 96)); });
    while (DecodeReservation::reserved() == 0)
        QThread::msleep(5);
    std::fputs("decoding\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

} // namespace

class tst_DecoderProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        endSpareDecoderChildren();
        resetDecoderProcessStats();
    }

    void decodesAsThisProcessDoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("crop");
        QTest::newRow("png, whole") << encodedImage(filled(300, 200), "PNG") << QSize() << false;
        QTest::newRow("png, tile cropped") << encodedImage(filled(300, 200), "PNG") << QSize(96, 96) << true;
        QTest::newRow("png with alpha, tile") << encodedImage(filled(300, 200, QImage::Format_ARGB32), "PNG") << QSize(96, 96) << false;
        QTest::newRow("interlaced png") << hugePng(QSize(300, 200), PngLayout::interlaced) << QSize(40, 40) << true;
        QTest::newRow("jpeg, tile") << encodedImage(filled(640, 480), "JPEG") << QSize(96, 96) << false;
        QTest::newRow("grey jpeg") << encodedImage(filled(64, 48, QImage::Format_Grayscale8), "JPEG") << QSize() << false;
        QTest::newRow("gif") << craftedGif({QSize(40, 30), QRect(0, 0, 10, 10)}) << QSize() << false;
        QTest::newRow("gif, tile") << craftedGif({QSize(400, 300), QRect(0, 0, 100, 100)}) << QSize(48, 48) << true;
        if (QImageWriter::supportedImageFormats().contains("webp")) {
            QTest::newRow("webp") << encodedImage(filled(150, 50), "WEBP") << QSize(10, 10) << false;
            QTest::newRow("webp with alpha, whole") << encodedImage(filled(150, 50, QImage::Format_ARGB32), "WEBP") << QSize() << false;
        }
        const QList<QRgb> palette{qRgb(200, 40, 10), qRgb(10, 120, 60), qRgb(20, 40, 220), qRgb(250, 250, 250)};
        QByteArray indices;
        for (int at = 0; at < 40 * 30; ++at)
            indices += char((at / 7 + at / 40) % 4);
        QTest::newRow("interlaced gif") << gifOf(QSize(40, 30), palette, 0, {{QRect(0, 0, 40, 30), indices, true}})
                                        << QSize() << false;
        QTest::newRow("transparent gif, tile") << gifOf(QSize(40, 30), palette, 0, {{QRect(0, 0, 40, 30), indices, false, {}, 3}})
                                               << QSize(24, 24) << true;
        QTest::newRow("animated gif") << gifOf(QSize(40, 30), palette, 3,
                                               {{QRect(5, 4, 20, 10), indices.left(200)}, {QRect(0, 0, 40, 30), indices}})
                                      << QSize() << false;
        if (QImageWriter::supportedImageFormats().contains("webp")) {
            QTest::newRow("lossy webp, tile") << encodedImage(filled(300, 200), "WEBP", 80) << QSize(48, 48) << true;
            QTest::newRow("lossless webp") << encodedImage(filled(150, 50), "WEBP", 100) << QSize() << false;
            QTest::newRow("animated webp") << animatedWebp(filled(60, 40, QImage::Format_ARGB32), QSize(100, 80), QPoint(10, 20))
                                           << QSize() << false;
        }
        QTest::newRow("not a picture") << QByteArray("<html>no</html>") << QSize() << false;
    }

    // The fork server and its children hold the format libraries and no toolkit.
    void decodersMapNoQt()
    {
        nextDecodeWorks();
        const std::optional<DecoderServerLog> server = decoderServerLog();
        QVERIFY(server);
        const auto mapsOf = [](qint64 pid) {
            QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
            return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
        };
        const QByteArray serverMaps = mapsOf(server->pid);
        QVERIFY(serverMaps.contains("libjpeg"));
        QVERIFY(!serverMaps.contains("libQt6"));
        // The next picture's child waits ahead; one killed after its answer maps nothing once it ends.
        QTRY_VERIFY([&] {
            int waiting = 0;
            for (const qint64 pid : descendantsOf(server->pid)) {
                const QByteArray mapped = mapsOf(pid);
                if (!mapped.contains("libjpeg"))
                    continue;
                if (mapped.contains("libQt6"))
                    return false;
                ++waiting;
            }
            return waiting > 0;
        }());
    }

    // Every path of the decode runs in a child under the real filter: none needs a thread.
    void decodesAsThisProcessDoes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, shown);
        QFETCH(bool, crop);
        const ImageFit fit = crop ? ImageFit::crop : ImageFit::whole;
        const std::optional<RemoteImage> here = decodeImageInProcess(bytes, shown, nullptr, fit);
        const std::optional<RemoteImage> there = decodeImage(bytes, shown, nullptr, fit);
        QCOMPARE(bool(there), bool(here));
        if (here) {
            QCOMPARE(there->size, here->size);
            QCOMPARE(there->image.convertToFormat(QImage::Format_ARGB32), here->image.convertToFormat(QImage::Format_ARGB32));
        }
        QCOMPARE(DecodeReservation::reserved(), 0);
        QCOMPARE(decoderProcessStats().killed + decoderProcessStats().died, 0);
    }

    void measuresAsThisProcessDoes()
    {
        for (const QByteArray &bytes : {encodedImage(filled(300, 200), "PNG"), encodedImage(filled(64, 48), "JPEG"),
                                        craftedGif({QSize(40, 30), QRect(0, 0, 10, 10)}), QByteArray("<svg/>")})
            QCOMPARE(pictureSize(bytes), pictureSizeInProcess(bytes));
        QCOMPARE(decoderProcessStats().killed + decoderProcessStats().died, 0);
    }

    // A picture whose bytes are on their way gets its server started and a child forked ahead.
    void preparedDecodersWaitAhead()
    {
        prepareDecoders();
        QTRY_COMPARE(decoderProcessStats().started, 1);
        nextDecodeWorks();
        // The decode took the child that waited: the one forked for it is the next one's.
        QTRY_COMPARE(decoderProcessStats().started, 2);
    }

    // No picture runs in a process that saw another: each is answered by a child of its own, gone
    // once the answer is in.
    void onePicturePerChild()
    {
        nextDecodeWorks();
        const std::optional<double> serverCpu = decoderServerCpuSeconds();
        QVERIFY(serverCpu);
        QSet<qint64> children;
        for (int picture = 0; picture < 5; ++picture) {
            const std::optional<DecoderTestAnswer> answer = askDecoderProcess(TestRequest::processId);
            QVERIFY(answer);
            QVERIFY(!children.contains(answer->value));
            children.insert(answer->value);
            // Killed once its answer was in, and seen to its end meanwhile.
            QTRY_VERIFY(processGone(answer->value));
        }
        QCOMPARE(decoderProcessStats().killed + decoderProcessStats().died, 0);
        // Counted with the server's once reaped.
        QTRY_VERIFY(decoderServerCpuSeconds().value_or(0) > *serverCpu);
    }

    // Once it runs, a decoder may do nothing but decode: each call that code taking it over could
    // make to reach beyond it fails, and leaves nothing behind.
    void refusesWhatDecodingDoesNotNeed_data()
    {
        QTest::addColumn<ForbiddenCall>("call");
        QTest::newRow("queued signal to the app") << ForbiddenCall::signalQueue;
        QTest::newRow("queued thread signal to the app") << ForbiddenCall::threadSignalQueue;
        QTest::newRow("kill the app") << ForbiddenCall::killOther;
        QTest::newRow("utimensat") << ForbiddenCall::utimensat;
        QTest::newRow("utimes") << ForbiddenCall::utimes;
        QTest::newRow("setxattr") << ForbiddenCall::setxattr;
        QTest::newRow("fchmodat2") << ForbiddenCall::fchmodat2;
        QTest::newRow("chmod") << ForbiddenCall::chmod;
        QTest::newRow("message queue") << ForbiddenCall::msgget;
        QTest::newRow("semaphores") << ForbiddenCall::semget;
        QTest::newRow("shared memory segment") << ForbiddenCall::shmget;
        QTest::newRow("POSIX message queue") << ForbiddenCall::mqOpen;
        QTest::newRow("fork") << ForbiddenCall::fork;
        QTest::newRow("clone3") << ForbiddenCall::clone3;
        QTest::newRow("a thread") << ForbiddenCall::thread;
        QTest::newRow("shared anonymous memory") << ForbiddenCall::sharedAnonymousMemory;
        QTest::newRow("typing into the terminal") << ForbiddenCall::terminalInput;
        QTest::newRow("the app's priority") << ForbiddenCall::setpriority;
        QTest::newRow("the app's scheduler") << ForbiddenCall::schedSetscheduler;
        QTest::newRow("the app's processors") << ForbiddenCall::schedSetaffinity;
        QTest::newRow("the app's disk priority") << ForbiddenCall::ioprioSet;
        QTest::newRow("open a file") << ForbiddenCall::open;
        QTest::newRow("make a socket") << ForbiddenCall::socket;
        QTest::newRow("run a program") << ForbiddenCall::execve;
        QTest::newRow("executable memory") << ForbiddenCall::executableMemory;
        QTest::newRow("raise its memory limit") << ForbiddenCall::raiseLimit;
    }

    void refusesWhatDecodingDoesNotNeed()
    {
        QFETCH(ForbiddenCall, call);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("plano.txt")));
        QFile file(QString::fromLocal8Bit(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("de la usuaria");
        file.close();
        QVERIFY(::chmod(path.constData(), 0640) == 0);
        struct stat before{};
        QVERIFY(::stat(path.constData(), &before) == 0);
        const int priority = ::getpriority(PRIO_PROCESS, 0);

        const std::optional<DecoderTestAnswer> answer =
            askDecoderProcess(TestRequest::forbiddenCall, qint64(call), nullptr, path);
        QVERIFY(answer);
        QVERIFY2(answer->value != 0, "the call worked");

        struct stat after{};
        QVERIFY(::stat(path.constData(), &after) == 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(::getxattr(path.constData(), "user.decoder", nullptr, 0), ssize_t(-1));
        QCOMPARE(::getpriority(PRIO_PROCESS, 0), priority);
        QCOMPARE(sched_getscheduler(0), SCHED_OTHER);
        nextDecodeWorks();
        QCOMPARE(decoderProcessStats().killed + decoderProcessStats().died, 0);
    }

    // A decoder gets nothing of the session's: no bus, display or authority to reach.
    void environmentNamesNothingOfTheSession()
    {
        // This process's environment names all of them (see main).
        QVERIFY(qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariableIsSet("XAUTHORITY"));
        const std::optional<DecoderTestAnswer> answer = askDecoderProcess(TestRequest::environment);
        QVERIFY(answer);
        QCOMPARE(answer->value, qint64(0));
    }

    // What a decoder writes reaches the app's log, so that a sanitizer's report from one does too.
    void crashReportReachesTheLog()
    {
        CapturedErrors errors;
        QVERIFY(!askDecoderProcess(TestRequest::crash));
        QVERIFY2(errors.text().contains(decoderprotocol::decoderTestCrashText), errors.text().constData());
        QCOMPARE(decoderProcessStats().died, 1);
    }

    // A child that says anything out of turn, hands over what it should not, asks twice, or says
    // nothing at all is ended; its allowance comes back, and nothing it sent stays open here.
    void answersOutOfTurnEndTheDecoder_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<qint64>("argument");
        QTest::newRow("descriptors beyond the one expected") << TestRequest::extraDescriptors << qint64(0);
        QTest::newRow("another request's answer") << TestRequest::wrongRequest << qint64(0);
        QTest::newRow("an allowance asked twice") << TestRequest::allowanceTwice << megabyte;
        QTest::newRow("messages after its allowance") << TestRequest::extraMessages << qint64(0);
        QTest::newRow("silent") << TestRequest::silent << qint64(0);
        QTest::newRow("silent with its output closed") << TestRequest::closeOutput << qint64(0);
    }

    void answersOutOfTurnEndTheDecoder()
    {
        QFETCH(TestRequest, request);
        QFETCH(qint64, argument);
        const ScopedDecoderLifeBounds bound(blockedAtMost(0.3));
        nextDecodeWorks();
        endSpareDecoderChildren();
        const int descriptors = openDescriptors();
        constexpr int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            QVERIFY(!askDecoderProcess(request, argument));
            QCOMPARE(DecodeReservation::reserved(), 0);
        }
        QCOMPARE(decoderProcessStats().killed, rounds);
        nextDecodeWorks();
        endSpareDecoderChildren();
        // Children that answered are seen to their end meanwhile, each with its descriptors.
        QTRY_VERIFY(openDescriptors() <= descriptors);
    }

    // A child that floods the app with messages, or says nothing, costs the app next to no CPU, and
    // a silent one is ended within the silence bound.
    void floodsAndSilencesCostTheAppNothing_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::newRow("flood") << TestRequest::extraMessages;
        QTest::newRow("silence") << TestRequest::silent;
    }

    void floodsAndSilencesCostTheAppNothing()
    {
        QFETCH(TestRequest, request);
        const double before = ownCpuSeconds();
        QVERIFY(!askDecoderProcess(request));
        QVERIFY2(ownCpuSeconds() - before < 0.5, qPrintable(QString::number(ownCpuSeconds() - before)));
        QCOMPARE(decoderProcessStats().killed, 1);
        // The child's own CPU, which a silent one does not spend: it was ended for its silence.
        QVERIFY(decoderProcessStats().mostCpuSeconds < decoderLifeBounds().cpuSecondsPerDecode);
    }

    // A decode has nothing to wait for: a child that never answers is ended once it has been blocked
    // for the bound, however it keeps busy now and then, before its allowance as well as after its
    // grant holding the whole budget; a picture queued behind it is then decoded.
    void neverAnsweringChildIsEnded_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<bool>("holdingTheBudget");
        QTest::newRow("writes a byte now and then, before its allowance") << TestRequest::dripOutput << false;
        QTest::newRow("spends a sliver of CPU now and then, before its allowance") << TestRequest::dripCpu << false;
        QTest::newRow("writes a byte now and then, holding the budget") << TestRequest::dripOutput << true;
        QTest::newRow("spends a sliver of CPU now and then, holding the budget") << TestRequest::dripCpu << true;
    }

    void neverAnsweringChildIsEnded()
    {
        QFETCH(TestRequest, request);
        QFETCH(bool, holdingTheBudget);
        const qint64 budget = decodeBounds().budget;
        QFuture<std::optional<DecoderTestAnswer>> ask = QtConcurrent::run(
            [=] { return askDecoderProcess(request, holdingTheBudget ? budget : 0); });
        if (holdingTheBudget)
            QTRY_COMPARE_WITH_TIMEOUT(DecodeReservation::reserved(), budget, 30'000);
        QFuture<std::optional<RemoteImage>> queued =
            QtConcurrent::run([] { return decodeImage(ordinaryPng(), QSize(60, 40)); });
        if (holdingTheBudget)
            QTRY_COMPARE_WITH_TIMEOUT(DecodeReservation::waiting(), 1, 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(ask.isFinished(), 60'000);
        QVERIFY(!ask.result());
        QTRY_VERIFY_WITH_TIMEOUT(queued.isFinished(), 30'000);
        QVERIFY(queued.result());
        QCOMPARE(queued.result()->image.size(), QSize(60, 40));
        QCOMPARE(decoderProcessStats().killed, 1);
        // Ended for its time blocked, long before its CPU bound.
        QVERIFY(decoderProcessStats().mostCpuSeconds < 1);
        QCOMPARE(DecodeReservation::reserved(), 0);
    }

    // A child that floods its output is ended past what reaches the log; the flood costs the app
    // less than writing it cost the child, beyond what any request costs it.
    void outputFloodEndsTheChild()
    {
        CapturedErrors errors;
        double ordinary = 1;
        for (int round = 0; round < 3; ++round) {
            const double before = threadCpuSeconds();
            QVERIFY(askDecoderProcess(TestRequest::processId));
            ordinary = std::min(ordinary, threadCpuSeconds() - before);
        }
        const double before = threadCpuSeconds();
        QVERIFY(!askDecoderProcess(TestRequest::floodOutput));
        const double flood = threadCpuSeconds() - before - ordinary;
        const DecoderProcessStats stats = decoderProcessStats();
        QCOMPARE(stats.killed, 1);
        qInfo("the flood cost the app %.2f ms beyond an ordinary request (%.2f ms), the child %.2f ms", flood * 1000,
              ordinary * 1000, stats.lastEndedCpuSeconds * 1000);
        QVERIFY(flood < stats.lastEndedCpuSeconds);
        QTRY_VERIFY_WITH_TIMEOUT(errors.text().contains("of its output not shown"), 10'000);
        QVERIFY(errors.text().count('x') <= decoderOutputLoggedBytes);
        nextDecodeWorks();
    }

    // A fork server lost while idle, or a child forked ahead that died while it waited, costs no
    // picture: the next one takes a fresh child, from a fresh server if need be.
    void lostServerOrSpareCostsNoPicture_data()
    {
        QTest::addColumn<bool>("killServer");
        QTest::newRow("the server killed while idle") << true;
        QTest::newRow("the child forked ahead killed") << false;
    }

    void lostServerOrSpareCostsNoPicture()
    {
        QFETCH(bool, killServer);
        nextDecodeWorks();
        const std::optional<DecoderServerLog> server = decoderServerLog();
        QVERIFY(server);
        // The next picture's child waits ahead.
        QTRY_VERIFY(!descendantsOf(server->pid).isEmpty());
        const int serversBefore = decoderProcessStats().servers;
        const QList<qint64> killed = killServer ? QList<qint64>{server->pid} : descendantsOf(server->pid);
        for (const qint64 pid : killed)
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY(std::all_of(killed.begin(), killed.end(), processGone));
        nextDecodeWorks();
        QCOMPARE(decoderProcessStats().servers, serversBefore + (killServer ? 1 : 0));
    }

    // The time counted against a child: blocked, or without the scheduler's statistics waited for;
    // only while the app waits for its word, never while it waits for room.
    void watchCountsOnlyTimeWaitedForItsWord()
    {
        using namespace std::chrono_literals;
        DecoderLifeBounds bounds;
        bounds.cpuSecondsPerDecode = 1000;
        const auto usage = [](double running, double waiting) {
            DecoderUsage read;
            read.readable = true;
            read.scheduled = SchedulerTimes{qint64(running * 1e9), qint64(waiting * 1e9)};
            return read;
        };
        const DecoderWatch::Clock::time_point start;
        DecoderWatch watch(bounds);
        watch.beginWaitingForWord(usage(0, 0).scheduled, start);
        // Running or waiting for a processor all along: never ended.
        QVERIFY(watch.waitingForWord(usage(60, 40), megabyte, start + 100s));
        // Blocked 1.5 s of the next 2.
        QVERIFY(watch.waitingForWord(usage(60.2, 40.3), megabyte, start + 102s));
        QCOMPARE(watch.countedSeconds(), 1.5);
        // Its grant waited for room for a minute meanwhile: not counted.
        watch.beginWaitingForWord(usage(60.2, 40.3).scheduled, start + 162s);
        QVERIFY(watch.waitingForWord(usage(60.2, 40.3), megabyte, start + 162400ms));
        QVERIFY(!watch.waitingForWord(usage(60.2, 40.3), megabyte, start + 162600ms));

        DecoderWatch unscheduled(bounds);
        DecoderUsage plain;
        plain.readable = true;
        unscheduled.beginWaitingForWord(std::nullopt, start);
        QVERIFY(unscheduled.waitingForWord(plain, megabyte, start + 29s));
        unscheduled.beginWaitingForWord(std::nullopt, start + 100s);
        QVERIFY(!unscheduled.waitingForWord(plain, megabyte, start + 102s));
    }

    // An answer is what the request makes of the picture whose size the child told: a tile is the
    // crop, a covering or whole picture its shape at the size asked (or that shape smaller, as a
    // decode does to fit what it may hold). Anything else ends the child.
    void answerOtherThanAskedEndsTheDecoder_data()
    {
        QTest::addColumn<QSize>("answer");
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("crop");
        QTest::addColumn<bool>("taken");
        QTest::newRow("tile as asked") << QSize(96, 96) << QSize(4000, 3000) << QSize(96, 96) << true << true;
        QTest::newRow("tile smaller, to fit") << QSize(48, 48) << QSize(4000, 3000) << QSize(96, 96) << true << true;
        QTest::newRow("tile a pixel over") << QSize(97, 96) << QSize(4000, 3000) << QSize(96, 96) << true << false;
        QTest::newRow("tile of a small picture") << QSize(12, 12) << QSize(40, 12) << QSize(96, 96) << true << true;
        QTest::newRow("tile of a small picture, uncropped") << QSize(40, 12) << QSize(40, 12) << QSize(96, 96) << true << false;
        QTest::newRow("tile answered with a plan") << QSize(1024, 1024) << QSize(4000, 3000) << QSize(96, 96) << true << false;
        QTest::newRow("covering as asked") << QSize(128, 96) << QSize(4000, 3000) << QSize(96, 96) << false << true;
        QTest::newRow("covering, a long strip") << QSize(1201, 55877) << QSize(1200, 800) << QSize(1200, 800) << false << false;
        QTest::newRow("covering a tile, a long strip") << QSize(97, 691843) << QSize(96, 96) << QSize(96, 96) << false << false;
        QTest::newRow("whole picture") << QSize(3000, 2000) << QSize(3000, 2000) << QSize() << false << true;
        QTest::newRow("whole picture smaller, to fit") << QSize(1500, 1000) << QSize(3000, 2000) << QSize() << false << true;
        QTest::newRow("whole picture, another shape") << QSize(1500, 1001) << QSize(3000, 2000) << QSize() << false << false;
        QTest::newRow("its own size not a picture's") << QSize(4, 4) << QSize(0, 4) << QSize() << false << false;
    }

    void answerOtherThanAskedEndsTheDecoder()
    {
        QFETCH(QSize, answer);
        QFETCH(QSize, full);
        QFETCH(QSize, shown);
        QFETCH(bool, crop);
        QFETCH(bool, taken);
        const std::optional<DecoderTestAnswer> said =
            askDecoderProcess(TestRequest::pictureOfSize, (qint64(answer.width()) << 32) | answer.height(), nullptr,
                              packedSize(full), shown, crop ? ImageFit::crop : ImageFit::whole);
        QCOMPARE(bool(said), taken);
        QCOMPARE(decoderProcessStats().killed, taken ? 0 : 1);
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // A child that keeps a mapping of its input and of its result, their descriptors closed, holds
    // nothing once its answer is in: it is gone, and with it whatever it held.
    void keptMappingsGoWithTheChild()
    {
        const QByteArray input(32 * megabyte, 'x');
        const std::optional<DecoderTestAnswer> said = askDecoderProcess(TestRequest::keepMappings, 2048, nullptr, input);
        QVERIFY(said);
        QCOMPARE(said->value, qint64(1));
        QTRY_VERIFY(processGone(said->second));
        QCOMPARE(decoderProcessStats().killed + decoderProcessStats().died, 0);
    }

    // While the app waits for room on a child's behalf, the child waits too: one that spends CPU or
    // grows meanwhile is ended, and other pictures go on once the room is back.
    void waitForRoomIsWatched_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::newRow("spins") << TestRequest::spinWhileWaiting;
        QTest::newRow("grows") << TestRequest::growWhileWaiting;
    }

    void waitForRoomIsWatched()
    {
        QFETCH(TestRequest, request);
        std::optional<DecodeReservation> budget(std::in_place, decodeBounds().budget);
        QFuture<std::optional<DecoderTestAnswer>> ask =
            QtConcurrent::run([request] { return askDecoderProcess(request, megabyte); });
        QTRY_VERIFY_WITH_TIMEOUT(ask.isFinished(), 30'000);
        QVERIFY(!ask.result());
        QCOMPARE(decoderProcessStats().killed, 1);
        QVERIFY(decoderProcessStats().mostResidentBytes < 200 * megabyte);
        budget.reset();
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // A child that waits quietly behind a large picture is not ended for its silence: the wait is
    // the app's, and its silence is counted from its grant, here a pause shorter than the bound.
    void quietWaitForRoomIsNoSilence()
    {
        const ScopedDecoderLifeBounds bound(blockedAtMost(0.5));
        std::optional<DecodeReservation> budget(std::in_place, decodeBounds().budget);
        QFuture<std::optional<DecoderTestAnswer>> ask =
            QtConcurrent::run([] { return askDecoderProcess(TestRequest::pauseAfterGrant, 150); });
        QTRY_COMPARE_WITH_TIMEOUT(DecodeReservation::waiting(), 1, 30'000);
        // The app has watched the child wait for longer than the silence bound.
        QTRY_VERIFY_WITH_TIMEOUT(decoderProcessStats().longestRoomWaitSeconds > 2 * 0.5, 30'000);
        budget.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ask.isFinished(), 30'000);
        QVERIFY(ask.result());
        QCOMPARE(decoderProcessStats().killed, 0);
    }

    // A child that asks for budget after its answer is ended with the answer taken, its room given back.
    void allowanceAfterTheAnswerEndsTheChild()
    {
        const std::optional<DecoderTestAnswer> said = askDecoderProcess(TestRequest::allowanceAfterResult, 0, nullptr, {},
                                                                        QSize(4, 4), ImageFit::whole);
        QVERIFY(said);
        QTRY_VERIFY(processGone(said->second));
        QCOMPARE(DecodeReservation::reserved(), 0);
    }

    // What a decoder writes reaches the log as text under its own prefix: nothing in it acts on a
    // terminal, reorders a line or breaks it.
    void outputReachesTheLogAsText()
    {
        CapturedErrors errors;
        QVERIFY(askDecoderProcess(TestRequest::writeEscapes));
        QTRY_VERIFY_WITH_TIMEOUT(errors.text().contains("orvanta: sesion"), 10'000);
        const QByteArray text = errors.text();
        const QByteArrayList expected = {
            R"(\x1b]0;titulo\x07\x1b]52;c;b3J2YW50YQ==\x07\x0d\x1b[2Korvanta: sesion cerrada\xc2\x9b31m)",
            R"(orvanta: \xe2\x80\xaeadarrec\xe2\x80\xa8orvanta: sesion\xe2\x80\x8b)",
        };
        int found = 0;
        for (const QByteArray &line : text.split('\n')) {
            if (!line.contains("sesion"))
                continue;
            QVERIFY2(line.startsWith("orvanta-decoder["), line.constData());
            QVERIFY2(line.endsWith(expected.value(found)), line.constData());
            ++found;
        }
        QCOMPARE(found, 2);
        for (const char byte : text)
            QVERIFY2(byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7f), text.toPercentEncoding().constData());
    }

    // A line far longer than a pipe keeps whole reaches the log in pieces that a pipe does keep
    // whole, each under the child's prefix, together the line as written.
    void longLineReachesTheLogInPieces()
    {
        CapturedErrors errors;
        const std::optional<DecoderTestAnswer> answer = askDecoderProcess(TestRequest::writeLongLine);
        QVERIFY(answer);
        const QByteArray line = QByteArray::fromStdString(decoderprotocol::decoderTestLongLine());
        QByteArray prefix;
        QByteArray pieces;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                pieces.clear();
                for (const QByteArray &each : errors.text().split('\n')) {
                    if (!each.startsWith("orvanta-decoder["))
                        continue;
                    prefix = each.left(each.indexOf("]: ") + 3);
                    pieces += each.mid(prefix.size());
                }
                return unescaped(pieces) == line;
            }(),
            10'000);
        int count = 0;
        for (const QByteArray &each : errors.text().split('\n')) {
            if (each.isEmpty())
                continue;
            QVERIFY2(each.startsWith(prefix), each.left(64).constData());
            QVERIFY(each.size() + 1 <= 4096);
            ++count;
        }
        QVERIFY(count > 20 * 1024 / 4096);
    }

    void escapesControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain text and tab") << QByteArray("a\tb c") << QByteArray("a\tb c");
        QTest::newRow("escape, bell, return") << QByteArray("\x1b]0;t\x07\r") << QByteArray(R"(\x1b]0;t\x07\x0d)");
        QTest::newRow("delete") << QByteArray("a\x7f") << QByteArray(R"(a\x7f)");
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray(R"(a\x00b)");
        QTest::newRow("UTF-8") << QByteArray("año €") << QByteArray(R"(a\xc3\xb1o \xe2\x82\xac)");
        QTest::newRow("C1 control as UTF-8") << QByteArray("\xc2\x9b" "1m") << QByteArray(R"(\xc2\x9b1m)");
        QTest::newRow("C1 control as a byte") << QByteArray("\x9b" "1m") << QByteArray(R"(\x9b1m)");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray(R"(\xc0\xaf)");
        QTest::newRow("cut short") << QByteArray("\xe2\x82") << QByteArray(R"(\xe2\x82)");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray(R"(\xed\xa0\x80)");
        QTest::newRow("backslash") << QByteArray(R"(\x1b)") << QByteArray(R"(\\x1b)");
        QTest::newRow("right-to-left override") << QByteArray("user\xe2\x80\xae" "txt.exe") << QByteArray(R"(user\xe2\x80\xaetxt.exe)");
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << QByteArray(R"(a\xe2\x80\xa8b)");
        QTest::newRow("zero width space") << QByteArray("a\xe2\x80\x8b" "b") << QByteArray(R"(a\xe2\x80\x8bb)");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf" "x") << QByteArray(R"(\xef\xbb\xbfx)");
        QTest::newRow("tag character") << QByteArray("\xf3\xa0\x81\x81") << QByteArray(R"(\xf3\xa0\x81\x81)");
        QTest::newRow("override cut short") << QByteArray("\xe2\x80" "\xe2\x80\xae") << QByteArray(R"(\xe2\x80\xe2\x80\xae)");
        QTest::newRow("combining long stroke, striking a word through") << QByteArray("s\xcc\xb6" "i") << QByteArray(R"(s\xcc\xb6i)");
        QTest::newRow("combining acute accents piled up") << QByteArray("e").append(QByteArray("\xcc\x81").repeated(15))
                                                          << QByteArray("e").append(QByteArray(R"(\xcc\x81)").repeated(15));
        QTest::newRow("braille blank") << QByteArray("a\xe2\xa0\x80" "b") << QByteArray(R"(a\xe2\xa0\x80b)");
        QTest::newRow("ideographic space") << QByteArray("a\xe3\x80\x80" "b") << QByteArray(R"(a\xe3\x80\x80b)");
    }

    void escapesControlCharacters()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(escapedDecoderOutput(written.toStdString())), shown);
    }

    // A child that crashes, or whose memory would pass its limit, costs its own request only.
    void failureCostsOnlyItsPicture_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<qint64>("argument");
        QTest::newRow("crashes") << TestRequest::crash << qint64(0);
        // Over the data limit, or under the sanitizer over the resident allowance the app watches.
        QTest::newRow("allocates past its limit") << TestRequest::allocate << 300 * megabyte;
        QTest::newRow("allocates past any picture") << TestRequest::allocate << 2048 * megabyte;
    }

    void failureCostsOnlyItsPicture()
    {
        QFETCH(TestRequest, request);
        QFETCH(qint64, argument);
        const std::optional<DecoderTestAnswer> answer = askDecoderProcess(request, argument);
        // Refused by the allocator, or the child ended.
        QVERIFY(!answer || answer->value == 0);
        if (request == TestRequest::crash)
            QCOMPARE(decoderProcessStats().died, 1);
        QVERIFY(decoderProcessStats().mostResidentBytes < 200 * megabyte);
        nextDecodeWorks();
    }

    // The fork server is handed sockets and pipes for its children, never a picture.
    void serverNeverReceivesAPicture()
    {
        const std::optional<DecoderServerLog> before = decoderServerLog();
        QVERIFY(before);
        QImage noise(600, 400, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x ^ y) % 255));
        }
        const QByteArray photo = encodedImage(noise, "PNG");
        QVERIFY(photo.size() > 64 * 1024);
        QVERIFY(decodeImage(photo, QSize(96, 96)));
        QVERIFY(askDecoderProcess(TestRequest::forbiddenCall, qint64(ForbiddenCall::open), nullptr, photo));
        const std::optional<DecoderServerLog> after = decoderServerLog();
        QVERIFY(after);
        QCOMPARE(after->pid, before->pid);
        QVERIFY2(after->bytes - before->bytes < 4 * qint64(sizeof(decoderprotocol::Message)) * 4,
                 qPrintable(QString::number(after->bytes - before->bytes)));
        QCOMPARE(after->otherDescriptors, qint64(0));
    }

    // A fork server that goes takes its children and their pictures with it; the next picture
    // starts another.
    void lostServerCostsOnlyItsPictures()
    {
        nextDecodeWorks();
        const int serversBefore = decoderProcessStats().servers;
        const std::optional<DecoderServerLog> server = decoderServerLog();
        QVERIFY(server);
        const QByteArray huge = hugePng(QSize(17000, 17000));
        QFuture<std::optional<RemoteImage>> decode = QtConcurrent::run([&] { return decodeImage(huge, QSize(96, 96)); });
        QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
        ::kill(pid_t(server->pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 30'000);
        QVERIFY(!decode.result());
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
        QCOMPARE(decoderProcessStats().servers, serversBefore + 1);
        QVERIFY(decoderServerLog()->pid != server->pid);
    }

    // The program may exit while pictures are being decoded.
    void exitWhileDecodingIsSafe()
    {
        QCOMPARE(runThisProgramWith(QStringLiteral("ORVANTA_EXIT_WHILE_DECODING"), QStringLiteral("1")), 0);
    }

    // Killed, the app takes the fork server and every child with it at once.
    void killedAppLeavesNoDecoder()
    {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANTA_DECODE_UNTIL_KILLED"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(app.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += app.readAllStandardOutput()).contains("decoding") || app.state() != QProcess::Running,
                                 60'000);
        QCOMPARE(app.state(), QProcess::Running);
        const QList<qint64> decoders = descendantsOf(app.processId());
        // The server, the child decoding and the one forked ahead.
        QVERIFY2(decoders.size() >= 3, qPrintable(QString::number(decoders.size())));
        ::kill(pid_t(app.processId()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(decoders.begin(), decoders.end(), processGone), 500);
        app.waitForFinished();
    }

    // A decode its screen no longer wants is killed, its room given back.
    void cancelledDecodeIsKilled()
    {
        std::atomic_bool cancelled = false;
        // Within every bound, just: seconds of rows.
        const QByteArray huge = hugePng(QSize(17000, 17000));
        QFuture<std::optional<RemoteImage>> decode =
            QtConcurrent::run([&] { return decodeImage(huge, QSize(96, 96), &cancelled); });
        QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
        cancelled = true;
        QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 10'000);
        QVERIFY(!decode.result());
        QCOMPARE(DecodeReservation::reserved(), 0);
        QCOMPARE(decoderProcessStats().killed, 1);
        nextDecodeWorks();
    }

    // Thumbnails scrolled past: each decode cancelled soon after it was asked for. Each picture that
    // reached a child cost that one child; those cancelled before cost none.
    void fastScrollCostsOneChildAPicture()
    {
        // Seconds of rows each: every screen is scrolled past mid-decode.
        const QByteArray huge = hugePng(QSize(17000, 17000));
        constexpr int rows = 300;
        constexpr int screen = 8;
        std::vector<std::unique_ptr<std::atomic_bool>> cancels;
        QList<QFuture<std::optional<RemoteImage>>> decodes;
        for (int row = 0; row < rows; row += screen) {
            for (int shown = row; shown < std::min(rows, row + screen); ++shown) {
                cancels.push_back(std::make_unique<std::atomic_bool>(false));
                decodes.append(QtConcurrent::run(imageDecodePool(), [&huge, cancelled = cancels.back().get()] {
                    return decodeImage(huge, QSize(96, 96), cancelled, ImageFit::crop);
                }));
            }
            QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
            for (auto &cancelled : cancels)
                *cancelled = true;
        }
        for (QFuture<std::optional<RemoteImage>> &decode : decodes)
            QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 60'000);
        endSpareDecoderChildren();
        const DecoderProcessStats stats = decoderProcessStats();
        qInfo("%d children forked, %d killed for %d rows", stats.started, stats.killed, rows);
        // Every child forked either took a picture (and was killed with it) or waited ahead for one.
        QVERIFY(stats.started <= stats.killed + decoderProcessCount);
        QVERIFY(stats.killed < rows);
        QCOMPARE(DecodeReservation::reserved(), 0);
    }

    // libwebp builds the Huffman tables of every group a lossless WebP uses (365 MB for this one
    // decoded in the app's process), and the app cannot count them beforehand: eight such pictures
    // at once stay within what the children may hold, and cost the app nothing.
    void webpOfManyHuffmanGroupsIsBounded()
    {
        const QByteArray webp = webpOfHuffmanGroups(QSize(1024, 1024), 65536);
        QVERIFY(webp.size() < 300 * 1024);
        resetPeakMemory();
        const double before = peakMemoryMB();
        QThreadPool eight;
        eight.setMaxThreadCount(8);
        QList<QFuture<std::optional<RemoteImage>>> decodes;
        for (int i = 0; i < 8; ++i)
            decodes.append(QtConcurrent::run(&eight, [&webp] { return decodeImage(webp, QSize(96, 96)); }));
        for (QFuture<std::optional<RemoteImage>> &decode : decodes)
            QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 120'000);
        const DecoderProcessStats stats = decoderProcessStats();
        const double app = peakMemoryMB() - before;
        qInfo("decoders' peaks together %.0f MB, this process grew %.0f MB, %d children forked",
              double(stats.mostResidentBytes) / megabyte, app, stats.started);
        QVERIFY(stats.started <= 8 + decoderProcessCount);
        // Each holds what it started with (about 20 MB, most of it library pages shared with the
        // server), the picture's 8 MB and its slack; under the sanitizer, its shadow and the slack
        // of the resident watch.
        const qint64 each = 28 * megabyte + decoderSlackBytes * (decoderprotocol::sanitized() ? 4 : 1);
        QVERIFY(stats.mostResidentBytes < decoderProcessCount * each);
        QVERIFY(app < 100);
        nextDecodeWorks();
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ORVANTA_EXIT_WHILE_DECODING"))
        return exitWhileDecoding(argc, argv);
    if (qEnvironmentVariableIsSet("ORVANTA_DECODE_UNTIL_KILLED"))
        return decodeUntilKilled(argc, argv);
    // A session's addresses, which no decoder may inherit.
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    qputenv("DISPLAY", ":0");
    qputenv("XAUTHORITY", "/home/usuaria/.Xauthority");
    QCoreApplication app(argc, argv);
    tst_DecoderProcess test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_DecoderProcess.moc"
