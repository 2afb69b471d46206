// The socketio fuzz target runs millions of inputs in one process: whatever one input leaves
// behind adds up to gigabytes. Replays one whole session many times and checks that the heap in
// use stays where it was after a warm-up.

#include <QByteArray>
#include <QTest>

#include <malloc.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Under AddressSanitizer the heap is its own, and only it can say how much is in use.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

size_t heapInUse()
{
    if (&__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void replay(const QByteArray &input, int times)
{
    for (int i = 0; i < times; ++i)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
}

} // namespace

class SocketIOHarnessMemory : public QObject
{
    Q_OBJECT

private slots:
    void heapStaysFlatOverRepeatedInputs();
};

void SocketIOHarnessMemory::heapStaysFlatOverRepeatedInputs()
{
    const QByteArray session = R"(0{"sid":"x1","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}
40{"sid":"a"}
2
42["issue:deleted",{"id":3}]
42["settings:updated"]
41)";
    // Lazily built caches of Qt and of the app settle during the warm-up.
    replay(session, 1000);
    const size_t before = heapInUse();
    constexpr int inputs = 10000;
    replay(session, inputs);
    const qint64 grown = qint64(heapInUse()) - qint64(before);
    // Far below one pointer-sized record per input, far above the few stray bytes of allocator
    // bookkeeping.
    QVERIFY2(grown < inputs * 4, qPrintable(QStringLiteral("%1 bytes more after %2 inputs").arg(grown).arg(inputs)));
}

int main(int argc, char **argv)
{
    // The fuzz target makes the application object itself.
    LLVMFuzzerInitialize(&argc, &argv);
    SocketIOHarnessMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "SocketIOHarnessMemory.moc"
