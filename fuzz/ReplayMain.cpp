// Feeds every file of the given corpus directories (or single files) to LLVMFuzzerTestOneInput, once
// each, in name order: the fuzz targets' seeds and past crash inputs run as an ordinary test without
// libFuzzer. Fails when a directory is missing or empty, so a corpus cannot silently vanish.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool replay(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // A copy of exactly the input's length, so reads past the end are caught by the sanitizers.
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(data.get(), bytes.constData(), bytes.size());
    LLVMFuzzerTestOneInput(data.get(), size_t(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
        return 2;
    }
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QFileInfo info(arg);
        if (info.isFile()) {
            if (!replay(arg))
                return 1;
            ++count;
            continue;
        }
        const QDir dir(arg);
        const QStringList names = dir.exists() ? dir.entryList(QDir::Files, QDir::Name) : QStringList();
        if (names.isEmpty()) {
            std::fprintf(stderr, "no corpus files in %s\n", argv[i]);
            return 1;
        }
        for (const QString &name : names) {
            if (!replay(dir.filePath(name)))
                return 1;
            ++count;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
