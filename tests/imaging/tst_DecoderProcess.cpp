// Pictures decoded in the decoder processes: the same pictures as the decode in this process, and
// whatever a process does or suffers costs only its own picture.

#include "imaging/DecoderOutput.h"
#include "imaging/DecoderProcess.h"
#include "support/HugeImages.h"
#include "support/OwnProcess.h"

#include <QImageWriter>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

// The next decode after whatever happened works, in a process that is there for it.
void nextDecodeWorks()
{
    const std::optional<RemoteImage> image = decodeImage(ordinaryPng(), QSize(60, 40));
    QVERIFY(image);
    QCOMPARE(image->image.size(), QSize(60, 40));
    QCOMPARE(DecodeReservation::reserved(), 0);
}

// The life bounds with a shorter wait for a decoder's word.
DecoderLifeBounds waitingAtMost(double seconds)
{
    DecoderLifeBounds bounds;
    bounds.wallSecondsPerDecode = seconds;
    return bounds;
}

// The CPU a decoder takes to start.
double startCpuSeconds()
{
    endIdleDecoderProcesses();
    resetDecoderProcessStats();
    askDecoderProcess(decoderprotocol::TestRequest::environment);
    endIdleDecoderProcesses();
    const double seconds = decoderProcessStats().mostCpuSeconds;
    resetDecoderProcessStats();
    return seconds;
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
    // Decoding, and its process watched.
    while (DecodeReservation::reserved() == 0 || decoderProcessStats().mostResidentBytes == 0)
        QThread::msleep(5);
    std::exit(0);
}

} // namespace

class tst_DecoderProcess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        endIdleDecoderProcesses();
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
        QTest::newRow("jpeg, tile") << encodedImage(filled(640, 480), "JPEG") << QSize(96, 96) << false;
        QTest::newRow("grey jpeg") << encodedImage(filled(64, 48, QImage::Format_Grayscale8), "JPEG") << QSize() << false;
        QTest::newRow("gif") << craftedGif({QSize(40, 30), QRect(0, 0, 10, 10)}) << QSize() << false;
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << encodedImage(filled(150, 50), "WEBP") << QSize(10, 10) << false;
        QTest::newRow("not a picture") << QByteArray("<html>no</html>") << QSize() << false;
    }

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
        // One process served both decodes.
        QCOMPARE(decoderProcessStats().started, 1);
    }

    void measuresAsThisProcessDoes()
    {
        for (const QByteArray &bytes : {encodedImage(filled(300, 200), "PNG"), encodedImage(filled(64, 48), "JPEG"),
                                        craftedGif({QSize(40, 30), QRect(0, 0, 10, 10)}), QByteArray("<svg/>")})
            QCOMPARE(pictureSize(bytes), pictureSizeInProcess(bytes));
        QCOMPARE(decoderProcessStats().started, 1);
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
        // The process is still there for the next picture, and was the only one.
        nextDecodeWorks();
        QCOMPARE(decoderProcessStats().started, 1);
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
    }

    // A decoder that says anything out of turn, hands over what it should not, or holds the budget
    // without answering is ended; its reservations come back, and nothing it sent stays open here.
    void answersOutOfTurnEndTheDecoder_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<qint64>("argument");
        QTest::newRow("descriptors beyond the one expected") << TestRequest::extraDescriptors << qint64(0);
        QTest::newRow("stops reading while it asks") << TestRequest::stopReading << qint64(0);
        QTest::newRow("holds its room and says nothing") << TestRequest::holdReservation << 64 * megabyte;
        QTest::newRow("a new reservation each time") << TestRequest::newReservations << qint64(0);
        QTest::newRow("pixels it can still write") << TestRequest::unsealedResult << qint64(0);
        QTest::newRow("a picture of 1e300 square") << TestRequest::hugeFullSize << qint64(0);
        QTest::newRow("another request's answer") << TestRequest::wrongRequest << qint64(0);
    }

    void answersOutOfTurnEndTheDecoder()
    {
        QFETCH(TestRequest, request);
        QFETCH(qint64, argument);
        const ScopedDecoderLifeBounds bound(waitingAtMost(0.5));
        nextDecodeWorks();
        const int descriptors = openDescriptors();
        constexpr int rounds = 5;
        for (int round = 0; round < rounds; ++round) {
            QVERIFY(!askDecoderProcess(request, argument));
            QCOMPARE(DecodeReservation::reserved(), 0);
        }
        QCOMPARE(decoderProcessStats().killed, rounds);
        nextDecodeWorks();
        QCOMPARE(openDescriptors(), descriptors);
    }

    // A picture larger than what was asked can yield is refused, and its decoder ended: a thumbnail
    // answered with a plan keeps nothing of it.
    void answerLargerThanAskedEndsTheDecoder_data()
    {
        QTest::addColumn<QSize>("answer");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("crop");
        QTest::addColumn<bool>("taken");
        QTest::newRow("tile as asked") << QSize(96, 96) << QSize(96, 96) << true << true;
        QTest::newRow("tile a pixel over, rounded up") << QSize(97, 96) << QSize(96, 96) << true << true;
        QTest::newRow("tile smaller, from a small picture") << QSize(40, 12) << QSize(96, 96) << true << true;
        QTest::newRow("tile answered with a large picture") << QSize(1024, 1024) << QSize(96, 96) << true << false;
        QTest::newRow("tile answered wider") << QSize(200, 96) << QSize(96, 96) << true << false;
        QTest::newRow("covering, one side as shown") << QSize(96, 700) << QSize(96, 96) << false << true;
        QTest::newRow("covering, both sides over") << QSize(200, 200) << QSize(96, 96) << false << false;
        QTest::newRow("whole picture") << QSize(3000, 2000) << QSize() << false << true;
    }

    void answerLargerThanAskedEndsTheDecoder()
    {
        QFETCH(QSize, answer);
        QFETCH(QSize, shown);
        QFETCH(bool, crop);
        QFETCH(bool, taken);
        const qint64 size = (qint64(answer.width()) << 32) | answer.height();
        const std::optional<DecoderTestAnswer> said = askDecoderProcess(
            TestRequest::pictureOfSize, size, nullptr, {}, shown, crop ? ImageFit::crop : ImageFit::whole);
        QCOMPARE(bool(said), taken);
        QCOMPARE(decoderProcessStats().killed, taken ? 0 : 1);
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // A decoder that keeps the descriptors of its input and of its result holds their memory with
    // no mapping to show it: it is counted, and the decoder is ended as soon as it answered, so the
    // memory goes once the app lets the picture go.
    void keptDescriptorsEndTheDecoder()
    {
        nextDecodeWorks();
        const qint64 decoderAlone = decoderProcessStats().mostResidentBytes;
        const int descriptors = openDescriptors();
        const QByteArray input(32 * megabyte, 'x');
        const std::optional<DecoderTestAnswer> said =
            askDecoderProcess(TestRequest::keepDescriptors, 2048, nullptr, input);
        QVERIFY(said);
        QCOMPARE(decoderProcessStats().killed, 1);
        // The 32 MB input and the 16 MB result, held by descriptor alone (the result mapped for a
        // moment while it is written).
        QVERIFY2(decoderProcessStats().mostResidentBytes >= decoderAlone + 40 * megabyte,
                 qPrintable(QString::number(decoderProcessStats().mostResidentBytes / megabyte)));
        nextDecodeWorks();
        QCOMPARE(openDescriptors(), descriptors);
    }

    // The app never waits for room on behalf of a decode that holds some: one that announces its
    // result while holding room is ended, one that asks for more is refused at once; other pictures
    // go on.
    void noWaitWhileHolding_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("announces its result holding the budget") << TestRequest::announceHolding << false;
        QTest::newRow("asks for more holding the budget") << TestRequest::reserveTwice << true;
    }

    void noWaitWhileHolding()
    {
        QFETCH(TestRequest, request);
        QFETCH(bool, answered);
        QFuture<std::optional<DecoderTestAnswer>> ask =
            QtConcurrent::run([request] { return askDecoderProcess(request, decodeBounds().budget); });
        QTRY_VERIFY_WITH_TIMEOUT(ask.isFinished(), 30'000);
        QCOMPARE(bool(ask.result()), answered);
        if (answered)
            QCOMPARE(ask.result()->value, qint64(0));
        QCOMPARE(decoderProcessStats().killed, answered ? 0 : 1);
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // While the app waits for room on a decoder's behalf, the decoder is still watched: one that
    // spins meanwhile is ended past its decode's CPU.
    void waitForRoomIsWatched()
    {
        DecoderLifeBounds bounds;
        bounds.cpuSecondsPerDecode = 1;
        const ScopedDecoderLifeBounds life(bounds);
        std::optional<DecodeReservation> budget(std::in_place, decodeBounds().budget);
        QFuture<std::optional<DecoderTestAnswer>> ask =
            QtConcurrent::run([] { return askDecoderProcess(TestRequest::spinWhileWaiting, megabyte); });
        QTRY_VERIFY_WITH_TIMEOUT(ask.isFinished(), 30'000);
        QVERIFY(!ask.result());
        QCOMPARE(decoderProcessStats().killed, 1);
        budget.reset();
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // No process spends more CPU in its life than its retirement mark and one decode's bound, nor
    // serves more than its number of pictures; none is killed for it, and every picture is answered.
    void lifeIsBounded_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::addColumn<qint64>("argument");
        QTest::addColumn<int>("picturesPerProcess");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<int>("retired");
        QTest::newRow("most of a decode's CPU each time") << TestRequest::spinCpu << qint64(700) << 64 << 8 << 2;
        QTest::newRow("many pictures") << TestRequest::environment << qint64(0) << 3 << 7 << 2;
    }

    void lifeIsBounded()
    {
        QFETCH(TestRequest, request);
        QFETCH(qint64, argument);
        QFETCH(int, picturesPerProcess);
        QFETCH(int, pictures);
        QFETCH(int, retired);
        DecoderLifeBounds bounds;
        bounds.cpuSecondsPerDecode = 1;
        bounds.retiredPastCpuSeconds = 2 + startCpuSeconds();
        bounds.picturesPerProcess = picturesPerProcess;
        const ScopedDecoderLifeBounds life(bounds);
        for (int picture = 0; picture < pictures; ++picture)
            QVERIFY(askDecoderProcess(request, argument));
        const DecoderProcessStats stats = decoderProcessStats();
        QCOMPARE(stats.killed + stats.died, 0);
        QVERIFY2(stats.retired >= retired, qPrintable(QString::number(stats.retired)));
        endIdleDecoderProcesses();
        QVERIFY2(decoderProcessStats().mostCpuSeconds <= bounds.retiredPastCpuSeconds + bounds.cpuSecondsPerDecode,
                 qPrintable(QString::number(decoderProcessStats().mostCpuSeconds)));
    }

    // A decoder that ends its first thread and goes on in another is ended.
    void firstThreadEndedEndsTheDecoder()
    {
        askDecoderProcess(TestRequest::endFirstThread);
        QTRY_COMPARE_WITH_TIMEOUT(decoderProcessStats().killed, 1, 10'000);
        nextDecodeWorks();
    }

    // What a decoder writes reaches the log as text under its own prefix: nothing in it acts on a
    // terminal.
    void outputReachesTheLogAsText()
    {
        CapturedErrors errors;
        QVERIFY(askDecoderProcess(TestRequest::writeEscapes));
        QTRY_VERIFY_WITH_TIMEOUT(errors.text().contains("sesion cerrada"), 10'000);
        const QByteArray text = errors.text();
        for (const QByteArray &line : text.split('\n')) {
            if (!line.contains("sesion cerrada"))
                continue;
            QVERIFY2(line.startsWith("orvanta-decoder["), line.constData());
            QVERIFY2(line.endsWith(R"(\x1b]0;titulo\x07\x1b]52;c;b3J2YW50YQ==\x07\x0d\x1b[2Korvanta: sesion cerrada\xc2\x9b31m)"),
                     line.constData());
        }
        for (const char byte : text)
            QVERIFY2(byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7f), text.toPercentEncoding().constData());
    }

    void escapesControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain text and tab") << QByteArray("a\tb c") << QByteArray("a\tb c");
        QTest::newRow("escape, bell, return") << QByteArray("\x1b]0;t\x07\r") << QByteArray(R"(\x1b]0;t\x07\x0d)");
        QTest::newRow("delete") << QByteArray("a\x7f") << QByteArray(R"(a\x7f)");
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray(R"(a\x00b)");
        QTest::newRow("UTF-8 kept") << QByteArray("año €") << QByteArray("año €");
        QTest::newRow("C1 control as UTF-8") << QByteArray("\xc2\x9b" "1m") << QByteArray(R"(\xc2\x9b1m)");
        QTest::newRow("C1 control as a byte") << QByteArray("\x9b" "1m") << QByteArray(R"(\x9b1m)");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray(R"(\xc0\xaf)");
        QTest::newRow("cut short") << QByteArray("\xe2\x82") << QByteArray(R"(\xe2\x82)");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray(R"(\xed\xa0\x80)");
        QTest::newRow("backslash") << QByteArray(R"(\x1b)") << QByteArray(R"(\\x1b)");
    }

    void escapesControlCharacters()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(escapedDecoderOutput(written.toStdString())), shown);
    }

    // A decoder that closes its output and says nothing costs the app no work while it waits.
    void closedOutputIsNotWatched()
    {
        const ScopedDecoderLifeBounds bound(waitingAtMost(1.0));
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        QVERIFY(!askDecoderProcess(TestRequest::closeOutput));
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const rusage &usage) {
            return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                   + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        QVERIFY2(seconds(after) - seconds(before) < 0.5, qPrintable(QString::number(seconds(after) - seconds(before))));
        QCOMPARE(decoderProcessStats().killed, 1);
    }

    // A second answer is never taken as the next request's.
    void secondAnswerIsNotTheNextOnes()
    {
        QVERIFY(askDecoderProcess(TestRequest::secondAnswer));
        // Seen while it waits for work, and ended.
        QTRY_COMPARE(decoderProcessStats().killed, 1);
        nextDecodeWorks();
    }

    // A decoder waiting for work has nothing to do: one that works or grows meanwhile is ended.
    void idleDecoderThatWorksIsEnded_data()
    {
        QTest::addColumn<TestRequest>("request");
        QTest::newRow("spins") << TestRequest::idleSpin;
        QTest::newRow("grows") << TestRequest::idleGrow;
    }

    void idleDecoderThatWorksIsEnded()
    {
        QFETCH(TestRequest, request);
        QVERIFY(askDecoderProcess(request, 512 * megabyte));
        QTRY_COMPARE_WITH_TIMEOUT(decoderProcessStats().killed, 1, 30'000);
        QVERIFY(decoderProcessStats().mostResidentBytes < 200 * megabyte);
        nextDecodeWorks();
    }

    // A process that crashes, or whose memory would pass its limit, costs its own request only.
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
        // Refused by the allocator, or the process ended.
        QVERIFY(!answer || answer->value == 0);
        if (request == TestRequest::crash)
            QCOMPARE(decoderProcessStats().died, 1);
        QVERIFY(decoderProcessStats().mostResidentBytes < 200 * megabyte);
        nextDecodeWorks();
    }

    // The program may exit while pictures are being decoded.
    void exitWhileDecodingIsSafe()
    {
        QCOMPARE(runThisProgramWith(QStringLiteral("ORVANTA_EXIT_WHILE_DECODING"), QStringLiteral("1")), 0);
    }

    // A decode its screen no longer wants stops between rows when asked, and its process serves
    // the next picture.
    void cancelledDecodeStopsAndKeepsItsProcess()
    {
        std::atomic_bool cancelled = false;
        // Within every bound, just: seconds of rows.
        const QByteArray huge = hugePng(QSize(17000, 17000));
        QFuture<std::optional<RemoteImage>> decode =
            QtConcurrent::run([&] { return decodeImage(huge, QSize(96, 96), &cancelled); });
        // It reserved its room in the app's budget: it is decoding.
        QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
        cancelled = true;
        QTRY_VERIFY_WITH_TIMEOUT(decode.isFinished(), 10'000);
        QVERIFY(!decode.result());
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
        QCOMPARE(decoderProcessStats().killed, 0);
        QCOMPARE(decoderProcessStats().started, 1);
    }

    // One that does not stop when asked is killed.
    void cancelledDecodeThatGoesOnIsKilled()
    {
        std::atomic_bool cancelled = false;
        QFuture<std::optional<DecoderTestAnswer>> ask =
            QtConcurrent::run([&] { return askDecoderProcess(TestRequest::holdReservation, megabyte, &cancelled); });
        QTRY_VERIFY_WITH_TIMEOUT(DecodeReservation::reserved() > 0, 30'000);
        cancelled = true;
        QTRY_VERIFY_WITH_TIMEOUT(ask.isFinished(), 10'000);
        QVERIFY(!ask.result());
        QCOMPARE(decoderProcessStats().killed, 1);
        QCOMPARE(DecodeReservation::reserved(), 0);
        nextDecodeWorks();
    }

    // Thumbnails scrolled past: each decode cancelled soon after it was asked for. Those cancelled
    // before they reached a process cost none, the others stop when asked: the processes started
    // stay near the pool's size.
    void fastScrollStartsFewProcesses()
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
        const DecoderProcessStats stats = decoderProcessStats();
        qInfo("%d processes started, %d killed for %d rows", stats.started, stats.killed, rows);
        QVERIFY(stats.started <= 2 * decoderProcessCount);
        QCOMPARE(DecodeReservation::reserved(), 0);
    }

    // libwebp builds the Huffman tables of every group a lossless WebP uses (365 MB for this one
    // decoded in the app's process), and the app cannot count them beforehand: eight such pictures
    // at once stay within what the processes may hold, and cost the app nothing.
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
        qInfo("decoders' peaks together %.0f MB, this process grew %.0f MB, %d processes started",
              double(stats.mostResidentBytes) / megabyte, app, stats.started);
        QVERIFY(stats.started <= decoderProcessCount + 8);
        // Each holds what it started with (about 20 MB, most of it library pages), the picture's
        // 8 MB and its slack; under the sanitizer, its shadow and the slack of the resident watch.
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
