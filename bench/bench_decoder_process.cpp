// Ordinary pictures through the decoder children against the decode in this process, side by side
// in one run: 100 photos of 4000 x 3000 (JPEG) into 96 px tiles, and plans of 8192 x 8192 (JPEG)
// decoded whole, each set on the decode pool as the app runs it. Medians of several rounds, the
// two ways taking turns, with the CPU the whole machine spent on each. Then what a bare process a
// picture costs on this machine, without the decoders' channel, filter or limits: 8 workers, each
// forking a child that decodes one photo and exits. Build it optimised:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && \
//   cmake --build build/release --target bench_decoder_process && build/release/bench/bench_decoder_process [ROUNDS]

#include "imaging/DecoderProcess.h"
#include "imaging/BoundedDecode.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A photo-like picture: smooth gradients with grain, so that it compresses as a photo does.
QByteArray photo(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 28) - 8;
            line[x] = qRgb(std::clamp(x * 255 / size.width() + grain, 0, 255),
                           std::clamp(y * 255 / size.height() + grain, 0, 255),
                           std::clamp(int((x + y + seed * 40) % 256) + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

using Decode = std::optional<RemoteImage> (*)(const QByteArray &, QSize, const std::atomic_bool *, ImageFit);

// Tiles are cropped to their shape, as the app's tiles are; plans are decoded whole.
ImageFit fitOf(QSize shown)
{
    return shown.isValid() ? ImageFit::crop : ImageFit::whole;
}

// All of `pictures` decoded at `shown` on the decode pool at once (one at a time when `oneByOne`);
// milliseconds until the last.
double decodeAll(Decode decode, const std::vector<QByteArray> &pictures, QSize shown, bool oneByOne = false)
{
    if (oneByOne) {
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &bytes : pictures)
            decode(bytes, shown, nullptr, fitOf(shown));
        return double(timer.nsecsElapsed()) / 1e6;
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<QFuture<bool>> decodes;
    for (const QByteArray &bytes : pictures)
        decodes.push_back(QtConcurrent::run(imageDecodePool(), [decode, &bytes, shown] {
            return bool(decode(bytes, shown, nullptr, fitOf(shown)));
        }));
    int decoded = 0;
    for (QFuture<bool> &each : decodes)
        decoded += each.result() ? 1 : 0;
    if (decoded != int(pictures.size()))
        std::fprintf(stderr, "only %d of %zu decoded\n", decoded, pictures.size());
    return double(timer.nsecsElapsed()) / 1e6;
}

// The CPU the whole machine spent so far, in seconds: the decoders' processes are not this one's.
double machineCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal
    double ticks = 0;
    for (const int busy : {1, 2, 3, 6, 7, 8})
        ticks += fields.value(busy).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Milliseconds until 8 workers, forked now, have each decoded their share of `photos`, each photo in
// a child forked for it that exits once it decoded. The workers only decode: a fork of this process
// with its idle threads is safe for that.
double forkedPerPhoto(const std::vector<QByteArray> &photos)
{
    QElapsedTimer timer;
    timer.start();
    constexpr int workers = 8;
    for (int worker = 0; worker < workers; ++worker) {
        if (fork() != 0)
            continue;
        for (size_t at = size_t(worker); at < photos.size(); at += workers) {
            const pid_t child = fork();
            if (child == 0) {
                decodeImageInProcess(photos[at], QSize(96, 96), nullptr, ImageFit::crop);
                _exit(0);
            }
            waitpid(child, nullptr, 0);
        }
        _exit(0);
    }
    for (int worker = 0; worker < workers; ++worker)
        wait(nullptr);
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compare(const char *name, const std::vector<QByteArray> &pictures, QSize shown, int rounds, bool oneByOne = false)
{
    std::vector<double> here;
    std::vector<double> there;
    std::vector<double> ratios;
    std::vector<double> cpuHere;
    std::vector<double> cpuThere;
    for (int round = 0; round < rounds; ++round) {
        double cpu = machineCpuSeconds();
        here.push_back(decodeAll(decodeImageInProcess, pictures, shown, oneByOne));
        cpuHere.push_back(machineCpuSeconds() - cpu);
        cpu = machineCpuSeconds();
        there.push_back(decodeAll(decodeImage, pictures, shown, oneByOne));
        cpuThere.push_back(machineCpuSeconds() - cpu);
        ratios.push_back(there.back() / here.back());
    }
    std::printf("%s: in this process %.0f ms, in decoder children %.0f ms (medians of %d); ratio min / median / max "
                "%.2fx / %.2fx / %.2fx; the machine's CPU %.2f s against %.2f s\n",
                name, median(here), median(there), rounds, *std::min_element(ratios.begin(), ratios.end()),
                median(ratios), *std::max_element(ratios.begin(), ratios.end()), median(cpuHere), median(cpuThere));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<QByteArray> distinct;
    for (quint32 seed = 0; seed < 10; ++seed)
        distinct.push_back(photo(QSize(4000, 3000), seed));
    std::vector<QByteArray> photos;
    for (int i = 0; i < 100; ++i)
        photos.push_back(distinct[size_t(i) % distinct.size()]);
    std::vector<QByteArray> plans{photo(QSize(8192, 8192), 1), photo(QSize(8192, 8192), 2)};
    std::printf("photo %lld KB, plan %lld KB, decode pool of %d threads, %d decoder slots\n",
                static_cast<long long>(photos.front().size() / 1024), static_cast<long long>(plans.front().size() / 1024),
                imageDecodePool()->maxThreadCount(), decoderProcessCount);

    QElapsedTimer first;
    first.start();
    decodeImage(photos.front(), QSize(96, 96), nullptr, ImageFit::crop);
    std::printf("first decode, starting the fork server: %.1f ms\n", double(first.nsecsElapsed()) / 1e6);
    decodeAll(decodeImage, photos, QSize(96, 96)); // every process started
    compare("100 photos of 4000 x 3000 into 96 px tiles", photos, QSize(96, 96), rounds);
    compare("2 plans of 8192 x 8192, whole", plans, QSize(), rounds);
    const std::vector<QByteArray> twenty(photos.begin(), photos.begin() + 20);
    compare("20 photos into 96 px tiles, one at a time", twenty, QSize(96, 96), rounds, true);
    const DecoderProcessStats stats = decoderProcessStats();
    std::printf("children forked %d, killed %d, died %d; their peaks together %.0f MB\n", stats.started, stats.killed,
                stats.died, double(stats.mostResidentBytes) / (1024 * 1024));
    std::vector<double> bare;
    std::vector<double> cpuBare;
    for (int round = 0; round < rounds; ++round) {
        const double cpu = machineCpuSeconds();
        bare.push_back(forkedPerPhoto(photos));
        cpuBare.push_back(machineCpuSeconds() - cpu);
    }
    std::printf("100 photos into 96 px tiles, a bare child forked for each by 8 workers: %.0f ms (median of %d); the "
                "machine's CPU %.2f s\n",
                median(bare), rounds, median(cpuBare));
    return 0;
}
