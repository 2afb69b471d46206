// Pictures decoded in the decoder children against the same decodes in this process, and JPEG
// tiles against a floor: bench_jpeg_floor, a fork server of libjpeg alone that forks a bare child a
// photo. In one run, the ways taking turns in each round, medians of ROUNDS rounds (5 by default):
//  - 100 photos of 4000 x 3000 (JPEG) into 96 px tiles, as many at once as the decode pool runs: in
//    this process, in decoder children, and only libjpeg (the floor, as many in flight);
//  - 20 of those photos one at a time;
//  - 2 plans of 8192 x 8192 (JPEG) decoded whole;
//  - 16 GIFs and 16 WebPs of 4000 x 3000 into 96 px tiles;
// each way with its wall time and the CPU of the processes involved: this one's, and the decoder
// processes' (the fork server and the children it reaped) or the floor's (its server and its
// children). Before them, the first picture with the fork server started for it. Build it optimised:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && \
//   cmake --build build/release --target bench_decoder_process && build/release/bench/bench_decoder_process [ROUNDS]

#include "JpegFloorProtocol.h"

#include "imaging/BoundedDecode.h"
#include "imaging/DecoderProcess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gif_lib.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A photo-like picture: smooth gradients with grain, so that it compresses as a photo does.
QImage photo(QSize size, quint32 seed)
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
    return image;
}

QByteArray encoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

// Qt writes no GIF: giflib does, into memory, with a palette of a 6 x 6 x 6 cube and 40 greys.
QByteArray gif(const QImage &image)
{
    constexpr int cubeColours = 216;
    constexpr int greys = 40;
    GifColorType colours[cubeColours + greys];
    for (int at = 0; at < cubeColours; ++at)
        colours[at] = {GifByteType(at / 36 * 51), GifByteType(at / 6 % 6 * 51), GifByteType(at % 6 * 51)};
    for (int at = 0; at < greys; ++at) {
        const auto level = GifByteType(at * 255 / (greys - 1));
        colours[cubeColours + at] = {level, level, level};
    }
    QByteArray bytes;
    int error = 0;
    const OutputFunc write = [](GifFileType *file, const GifByteType *data, int length) {
        static_cast<QByteArray *>(file->UserData)->append(reinterpret_cast<const char *>(data), length);
        return length;
    };
    GifFileType *file = EGifOpen(&bytes, write, &error);
    ColorMapObject *palette = GifMakeMapObject(cubeColours + greys, colours);
    const int width = image.width();
    bool written = file && palette && EGifPutScreenDesc(file, width, image.height(), 8, 0, palette) == GIF_OK
                   && EGifPutImageDesc(file, 0, 0, width, image.height(), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y = 0; written && y < image.height(); ++y) {
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const int red = qRed(pixels[x]);
            const int green = qGreen(pixels[x]);
            const int blue = qBlue(pixels[x]);
            const bool grey = std::max({red, green, blue}) - std::min({red, green, blue}) < 8;
            line[size_t(x)] = grey ? GifPixelType(cubeColours + (red + green + blue) * (greys - 1) / (3 * 255))
                                   : GifPixelType((red + 25) / 51 * 36 + (green + 25) / 51 * 6 + (blue + 25) / 51);
        }
        written = EGifPutLine(file, line.data(), width) == GIF_OK;
    }
    if (file && EGifCloseFile(file, &error) != GIF_OK)
        written = false;
    GifFreeMapObject(palette);
    return written ? bytes : QByteArray();
}

// `distinct` over and over, `count` in all.
std::vector<QByteArray> repeated(const std::vector<QByteArray> &distinct, size_t count)
{
    std::vector<QByteArray> pictures;
    for (size_t at = 0; at < count && !distinct.empty(); ++at)
        pictures.push_back(distinct[at % distinct.size()]);
    return pictures;
}

bool allDecoded(size_t decoded, size_t of)
{
    if (decoded != of)
        std::fprintf(stderr, "only %zu of %zu decoded\n", decoded, of);
    return decoded == of;
}

using Decode = std::optional<RemoteImage> (*)(const QByteArray &, QSize, const std::atomic_bool *, ImageFit);

// Tiles are cropped to their shape, as the app's tiles are; plans are decoded whole.
ImageFit fitOf(QSize shown)
{
    return shown.isValid() ? ImageFit::crop : ImageFit::whole;
}

// All of `pictures` decoded at `shown` on the decode pool at once, or one at a time.
void decodeAll(Decode decode, const std::vector<QByteArray> &pictures, QSize shown, bool oneByOne)
{
    size_t decoded = 0;
    if (oneByOne) {
        for (const QByteArray &bytes : pictures)
            decoded += decode(bytes, shown, nullptr, fitOf(shown)) ? 1 : 0;
    } else {
        std::vector<QFuture<bool>> decodes;
        for (const QByteArray &bytes : pictures)
            decodes.push_back(QtConcurrent::run(imageDecodePool(), [decode, &bytes, shown] {
                return bool(decode(bytes, shown, nullptr, fitOf(shown)));
            }));
        for (QFuture<bool> &each : decodes)
            decoded += each.result() ? 1 : 0;
    }
    allDecoded(decoded, pictures.size());
}

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// decoderServerCpuSeconds once the children that answered are reaped too. The app has each
// killed before its decode returns and reaped shortly after, off the decode's thread, and a reaped
// child adds at least the milliseconds of its decode, while a read costs the server some
// microseconds. So it is read every 10 ms until two reads running add less than a child could (2 ms), for
// at most 3 s.
double settledDecoderCpuSeconds()
{
    constexpr double lessThanAChild = 0.002;
    std::optional<double> last = decoderServerCpuSeconds();
    for (int read = 0, quiet = 0; last && quiet < 2 && read < 300; ++read) {
        ::poll(nullptr, 0, 10);
        const std::optional<double> now = decoderServerCpuSeconds();
        quiet = now && *now - *last < lessThanAChild ? quiet + 1 : 0;
        last = now;
    }
    if (!last)
        std::fprintf(stderr, "no decoder fork server runs\n");
    return last.value_or(0);
}

// A memfd of `size` bytes holding `contents`, sealed as the app seals what it hands a decoder child;
// -1 when it could not be made.
int sealedMemfd(qint64 size, const QByteArray &contents = {})
{
    const int fd = ::memfd_create("bench-floor", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const unsigned seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL | (contents.isEmpty() ? 0 : F_SEAL_WRITE);
    if (fd >= 0 && ::ftruncate(fd, off_t(size)) == 0
        && (contents.isEmpty() || ::pwrite(fd, contents.constData(), size_t(contents.size()), 0) == contents.size())
        && ::fcntl(fd, F_ADD_SEALS, seals) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// bench_jpeg_floor, started once and ended with this, and the CPU it and the children it reaped
// spent as its last answer said.
class JpegFloor
{
public:
    JpegFloor()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pair[1], jpegfloor::channelFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, jpegfloor::channelFd + 1);
        char program[] = ORVANTA_JPEG_FLOOR_PATH;
        char *arguments[] = {program, nullptr};
        char *environment[] = {nullptr};
        const bool spawned = posix_spawn(&m_pid, program, &actions, nullptr, arguments, environment) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        m_socket = pair[0];
        jpegfloor::Answer ready;
        if (!spawned) {
            m_pid = -1;
            stop();
        } else if (!receive(ready) || ready.id != 0) {
            stop();
        }
    }

    ~JpegFloor() { stop(); }
    JpegFloor(const JpegFloor &) = delete;
    JpegFloor &operator=(const JpegFloor &) = delete;

    bool running() const { return m_socket >= 0; }
    double cpuSeconds() const { return m_cpuSeconds; }

    // Decodes `photos` into tiles of `side` px, `inFlight` at once, each tile read back once its
    // child is reaped.
    void decodeAll(const std::vector<QByteArray> &photos, int side, size_t inFlight)
    {
        const qint64 tileBytes = qint64(side) * side * 4;
        std::map<std::uint64_t, int> tiles;
        size_t sent = 0;
        size_t decoded = 0;
        for (size_t answered = 0; running() && answered < photos.size();) {
            if (sent < photos.size() && tiles.size() < inFlight) {
                const int tile = sealedMemfd(tileBytes);
                if (tile < 0 || !send(jpegfloor::Request{sent + 1, side}, photos[sent], tile)) {
                    if (tile >= 0)
                        ::close(tile);
                    break;
                }
                tiles[++sent] = tile;
                continue;
            }
            jpegfloor::Answer answer;
            const auto tile = receive(answer) ? tiles.find(answer.id) : tiles.end();
            if (tile == tiles.end())
                break;
            QImage image(side, side, QImage::Format_RGB32);
            // libjpeg writes the alpha opaque; a memfd starts zeroed.
            if (answer.decoded == 1 && ::pread(tile->second, image.bits(), size_t(tileBytes), 0) == tileBytes
                && qAlpha(image.pixel(side / 2, side / 2)) == 255)
                ++decoded;
            ::close(tile->second);
            tiles.erase(tile);
            ++answered;
        }
        for (const auto &[_, tile] : tiles)
            ::close(tile);
        if (!running() || !tiles.empty())
            std::fprintf(stderr, "bench_jpeg_floor stopped answering\n");
        allDecoded(decoded, photos.size());
    }

private:
    bool send(const jpegfloor::Request &request, const QByteArray &jpeg, int tile)
    {
        const int fds[2] = {sealedMemfd(jpeg.size(), jpeg), tile};
        if (fds[0] < 0)
            return false;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
        iovec data{const_cast<jpegfloor::Request *>(&request), sizeof request};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof fds);
        std::memcpy(CMSG_DATA(header), fds, sizeof fds);
        ssize_t written;
        do
            written = ::sendmsg(m_socket, &message, MSG_NOSIGNAL);
        while (written < 0 && errno == EINTR);
        ::close(fds[0]);
        if (written != ssize_t(sizeof request))
            stop();
        return running();
    }

    bool receive(jpegfloor::Answer &answer)
    {
        ssize_t got;
        do
            got = ::recv(m_socket, &answer, sizeof answer, 0);
        while (got < 0 && errno == EINTR);
        if (got != ssize_t(sizeof answer)) {
            stop();
            return false;
        }
        m_cpuSeconds = std::max(m_cpuSeconds, double(answer.cpuNanoseconds) / 1e9);
        return true;
    }

    void stop()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_socket = -1;
    double m_cpuSeconds = 0;
};

// One way of decoding a set: what it runs, and when it runs in processes besides this one, what
// they are and the CPU they spent so far.
struct Way
{
    const char *name;
    std::function<void()> run;
    const char *others = nullptr;
    std::function<double()> othersCpuSeconds;
};

struct Pass
{
    double ms = 0;
    double ownCpu = 0;
    double othersCpu = 0;
    double cpu() const { return ownCpu + othersCpu; }
};

Pass timed(const Way &way)
{
    const double own = ownCpuSeconds();
    const double others = way.othersCpuSeconds ? way.othersCpuSeconds() : 0;
    QElapsedTimer timer;
    timer.start();
    way.run();
    Pass pass;
    pass.ms = double(timer.nsecsElapsed()) / 1e6;
    pass.othersCpu = way.othersCpuSeconds ? way.othersCpuSeconds() - others : 0;
    pass.ownCpu = ownCpuSeconds() - own;
    return pass;
}

std::vector<Way> hereAndInChildren(const std::vector<QByteArray> &pictures, QSize shown, bool oneByOne = false)
{
    return {{"in this process", [&pictures, shown, oneByOne] { decodeAll(decodeImageInProcess, pictures, shown, oneByOne); }},
            {"in decoder children", [&pictures, shown, oneByOne] { decodeAll(decodeImage, pictures, shown, oneByOne); },
             "decoder processes", settledDecoderCpuSeconds}};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<double> each(const std::vector<Pass> &passes, const std::function<double(const Pass &)> &of)
{
    std::vector<double> values;
    for (const Pass &pass : passes)
        values.push_back(of(pass));
    return values;
}

// The ways take turns in each round. Then each way's medians, and for each pair of `ratios` (ways
// by their index) the first's time and CPU over the second's, in the same round.
void compare(const std::string &title, const std::vector<Way> &ways, int rounds, const std::vector<std::pair<size_t, size_t>> &ratios)
{
    std::vector<std::vector<Pass>> passes(ways.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t way = 0; way < ways.size(); ++way)
            passes[way].push_back(timed(ways[way]));
    }
    std::printf("%s (medians of %d):\n", title.c_str(), rounds);
    for (size_t way = 0; way < ways.size(); ++way) {
        const std::vector<Pass> &done = passes[way];
        std::printf("  %-20s %6.0f ms; CPU %6.2f s: this process %.2f s", ways[way].name,
                    median(each(done, [](const Pass &pass) { return pass.ms; })),
                    median(each(done, [](const Pass &pass) { return pass.cpu(); })),
                    median(each(done, [](const Pass &pass) { return pass.ownCpu; })));
        if (ways[way].others)
            std::printf(", %s %.2f s", ways[way].others, median(each(done, [](const Pass &pass) { return pass.othersCpu; })));
        std::printf("\n");
    }
    for (const auto &[over, under] : ratios) {
        std::vector<double> wall;
        std::vector<double> cpu;
        for (int round = 0; round < rounds; ++round) {
            wall.push_back(passes[over][size_t(round)].ms / passes[under][size_t(round)].ms);
            cpu.push_back(passes[over][size_t(round)].cpu() / passes[under][size_t(round)].cpu());
        }
        std::printf("  %s / %s: wall %.2fx (%.2fx to %.2fx), CPU %.2fx\n", ways[over].name, ways[under].name,
                    median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                    median(cpu));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QSize photoSize(4000, 3000);
    const QSize tile(96, 96);
    const bool webpWritten = QImageWriter::supportedImageFormats().contains("webp");
    std::vector<QByteArray> distinctPhotos;
    std::vector<QByteArray> distinctGifs;
    std::vector<QByteArray> distinctWebps;
    for (quint32 seed = 0; seed < 10; ++seed) {
        const QImage image = photo(photoSize, seed);
        distinctPhotos.push_back(encoded(image, "jpeg", 90));
        if (seed >= 4)
            continue;
        distinctGifs.push_back(gif(image));
        if (webpWritten)
            distinctWebps.push_back(encoded(image, "webp", 80));
    }
    const std::vector<QByteArray> photos = repeated(distinctPhotos, 100);
    const std::vector<QByteArray> gifs = repeated(distinctGifs, 16);
    const std::vector<QByteArray> webps = repeated(distinctWebps, 16);
    const std::vector<QByteArray> plans{encoded(photo(QSize(8192, 8192), 1), "jpeg", 90),
                                        encoded(photo(QSize(8192, 8192), 2), "jpeg", 90)};
    const int atOnce = imageDecodePool()->maxThreadCount();
    std::printf("photo %lld KB, plan %lld KB, GIF %lld KB, WebP %lld KB; decode pool of %d threads, %d decoder slots\n",
                static_cast<long long>(photos.front().size() / 1024), static_cast<long long>(plans.front().size() / 1024),
                static_cast<long long>(gifs.empty() ? 0 : gifs.front().size() / 1024),
                static_cast<long long>(webps.empty() ? 0 : webps.front().size() / 1024), atOnce, decoderProcessCount);

    QElapsedTimer first;
    first.start();
    decodeImage(photos.front(), tile, nullptr, ImageFit::crop);
    std::printf("first decode, starting the fork server: %.1f ms\n", double(first.nsecsElapsed()) / 1e6);
    decodeAll(decodeImage, photos, tile, false); // every process started

    const std::string together = ", " + std::to_string(atOnce) + " at once";
    JpegFloor floor;
    std::vector<Way> tiles = hereAndInChildren(photos, tile);
    std::vector<std::pair<size_t, size_t>> tileRatios{{1, 0}};
    if (floor.running()) {
        tiles.push_back({"only libjpeg", [&] { floor.decodeAll(photos, tile.width(), size_t(atOnce)); },
                         "floor processes", [&floor] { return floor.cpuSeconds(); }});
        tileRatios.push_back({1, 2});
    } else {
        std::fprintf(stderr, "bench_jpeg_floor could not be started: no floor\n");
    }
    compare("100 photos of 4000 x 3000 into 96 px tiles" + together, tiles, rounds, tileRatios);
    const std::vector<QByteArray> twenty(photos.begin(), photos.begin() + 20);
    compare("20 photos into 96 px tiles, one at a time", hereAndInChildren(twenty, tile, true), rounds, {{1, 0}});
    compare("2 plans of 8192 x 8192, whole, both at once", hereAndInChildren(plans, QSize()), rounds, {{1, 0}});
    if (gifs.empty() || gifs.front().isEmpty())
        std::printf("no GIF written: no GIF tiles\n");
    else
        compare("16 GIFs of 4000 x 3000 into 96 px tiles" + together, hereAndInChildren(gifs, tile), rounds, {{1, 0}});
    if (webps.empty() || webps.front().isEmpty())
        std::printf("Qt has no WebP writer here: no WebP tiles\n");
    else
        compare("16 WebPs of 4000 x 3000 into 96 px tiles" + together, hereAndInChildren(webps, tile), rounds, {{1, 0}});

    const DecoderProcessStats stats = decoderProcessStats();
    std::printf("children forked %d, killed %d, died %d; their peaks together %.0f MB\n", stats.started, stats.killed,
                stats.died, double(stats.mostResidentBytes) / (1024 * 1024));
    return 0;
}
