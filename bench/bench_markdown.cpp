// The Markdown viewer and the plain-text preview with documents of several shapes, offscreen: the
// time to the first painted frame with text in it (target: under 300 ms), the time from a jump to
// the document's end until its end is painted with text, and the longest time the event loop did
// not answer besides the first paint (target: under 100 ms) while the view jumps to the end and then
// to 20 places through the document, painting each. Min, median and max of several runs, and the
// peak memory of a process that showed only that shape, after its first run. Shapes (4 MB unless said otherwise):
//   manual     a 1 MB manual of headings, styled paragraphs, lists and code blocks
//   paragraph  one paragraph with inline Markdown (a log saved as .md)
//   steps      one paragraph of lines "Paso N: ejecute `orvanta ...` y espere el [aviso](...)."
//   codespans  one paragraph of `a` words
//   backticks  one paragraph of "a" and a backtick alternating
//   stars      one paragraph of "a" and a star alternating
//   emails     one paragraph of e-mail addresses a@b.c
//   www        one paragraph of bare names www.a.b
//   wwwstars   one paragraph of *www.a.b* without spaces
//   urls       one paragraph of bare addresses https://a.b
//   linklines  one paragraph of ordinary lines, each with a bare www. link
//   definitions 100,000 lines of link definitions [aN]: https://example.org/N
//   brackets   one paragraph of [
//   bracketpairs one paragraph of ][
//   linkstarts one paragraph of [a](
//   references one paragraph of &# (character references that are none)
//   backslashes one paragraph of \ repeated
//   underscores one paragraph of *a_b*c_
//   markbrackets one paragraph of _[
//   twomarkbrackets one paragraph of *_[
//   table      a table with bold and code cells
//   nuls       words with NUL characters
//   list       one list of 40,000 items
//   headings   one-letter headings, a million blocks
//   letters    one-letter paragraphs
//   code       one fenced code block
//   emptyfence a fence of empty lines
//   crlog      "# Registro", then a fence and 1 MB of lines ended by CR alone
//   lines      one-word paragraphs
//   preview    a 100 MB document through the preview: downloaded from a local server, decoded and
//              cut at 4 MB off the GUI thread, then shown (the times count from the tap)
//   textline   the plain-text preview of a 4 MB file of one line
//   textlines  the plain-text preview of 4 MB of short lines
//   textbreaks the plain-text preview of 4 MB of line breaks
//   closed     a 1 MB paragraph with inline Markdown closed 18 ms after it opened: the CPU time the
//              process spends after the close until no document is read any more (not in "all")
//   closed-S   the same for the document of shape S (4 MB unless said otherwise) (not in "all")
// Build it optimised:
//   cmake --build build/release --target bench_markdown && \
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_markdown [runs, 5 by default] [shapes, all by default]
// With several shapes, each runs in a process of its own.

#include "BenchServer.h"
#include "tasks/AttachmentPreview.h"
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/DocumentReading.h"
#include "tasks/MarkdownDocumentView.h"
#include "tasks/TextColumn.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype megabyte = 1024 * 1024;

QString manual(qsizetype bytes)
{
    QString text;
    for (int section = 1; text.size() < bytes; ++section) {
        text += u"## Sección %1: instalación y uso\n\n"_s.arg(section);
        text += u"Este apartado explica **cómo preparar** el equipo antes de *empezar*, con la orden "
                "`orvanta --config` y el [manual en línea](https://example.org/manual). Revise cada paso\n"
                "con calma y anote lo que vea: una _advertencia_ no detiene el proceso.\n\n"_s;
        text += u"- Compruebe la **conexión** con el servidor.\n"
                "- Abra el archivo `ajustes.ini` y cambie el puerto.\n"
                "* Reinicie el servicio y espere el *aviso* de listo.\n\n"_s;
        text += u"```ini\n[servidor]\npuerto = 8080\nregistro = detallado\n```\n\n"_s;
        text += u"### Notas\n\nUn párrafo corto con ~~tachado~~ y un enlace a <https://example.org>.\n\n"_s;
    }
    text.truncate(bytes);
    return text;
}

QString repeatedTo(const QString &piece, qsizetype bytes)
{
    return piece.repeated(bytes / piece.size());
}

QString document(const QString &shape)
{
    const qsizetype size = 4 * megabyte;
    // Shapes made of one piece repeated up to a size.
    struct Repeated
    {
        QString shape;
        QString head;
        QString piece;
        qsizetype size;
    };
    const QList<Repeated> repeated{
        {u"paragraph"_s, {}, u"12:00:01 servicio **listo** en `puerto 8080`, ver [registro](https://example.org/r) "_s, size},
        {u"codespans"_s, {}, u"`a` "_s, size},
        {u"backticks"_s, {}, u"a`"_s, size},
        {u"stars"_s, {}, u"a*"_s, size},
        {u"emails"_s, {}, u"a@b.c "_s, size},
        {u"www"_s, {}, u"www.a.b "_s, size},
        {u"wwwstars"_s, {}, u"*www.a.b*"_s, size},
        {u"urls"_s, {}, u"https://a.b "_s, size},
        {u"brackets"_s, {}, u"["_s, size},
        {u"bracketpairs"_s, {}, u"]["_s, size},
        {u"linkstarts"_s, {}, u"[a]("_s, size},
        {u"references"_s, {}, u"&#"_s, size},
        {u"backslashes"_s, {}, u"\\"_s, size},
        {u"underscores"_s, {}, u"*a_b*c_"_s, size},
        {u"markbrackets"_s, {}, u"_["_s, size},
        {u"twomarkbrackets"_s, {}, u"*_["_s, size},
        {u"table"_s, u"| a | **b** |\n|---|---|\n"_s, u"| **1** | `2` |\n"_s, size},
        {u"nuls"_s, {}, u"pa\0la "_s, size},
        {u"headings"_s, {}, u"# a\n"_s, size},
        {u"letters"_s, {}, u"a\n\n"_s, size},
        {u"code"_s, u"```\n"_s, u"let registro = abrir(\"servicio\"); // línea\n"_s, size},
        {u"emptyfence"_s, u"```\n"_s, u"\n"_s, size},
        {u"crlog"_s, u"# Registro\n```\r"_s, u"12:00:01 servicio listo\r"_s, megabyte},
        {u"lines"_s, {}, u"palabra\n\n"_s, size},
        {u"textline"_s, {}, u"12:00:01 servicio listo en el puerto 8080, petición atendida "_s, size},
        {u"textlines"_s, {}, u"12:00:01 servicio listo\n"_s, size},
        {u"textbreaks"_s, {}, u"\n"_s, size},
    };
    for (const Repeated &one : repeated) {
        if (one.shape == shape)
            return one.head + repeatedTo(one.piece, one.size);
    }
    if (shape == u"manual"_s)
        return manual(megabyte);
    if (shape == u"steps"_s) {
        QString text;
        for (int n = 1; text.size() < size; ++n)
            text += u"Paso %1: ejecute `orvanta --config ajustes-%1.ini --verbose` y espere el [aviso](https://example.org/%1).\n"_s.arg(n);
        return text;
    }
    if (shape == u"linklines"_s) {
        QString text;
        for (int n = 1; text.size() < size; ++n)
            text += u"Línea %1 del registro: vea www.example.org/avisos/%1 y siga con el paso siguiente.\n"_s.arg(n);
        return text;
    }
    if (shape == u"definitions"_s) {
        QString text;
        for (int n = 1; n <= 100'000; ++n)
            text += u"[a%1]: https://example.org/%1\n"_s.arg(n);
        return text;
    }
    if (shape == u"list"_s) {
        QString text;
        for (int n = 1; n <= 40'000; ++n)
            text += u"- elemento %1 de la **lista**\n"_s.arg(n);
        return text;
    }
    return manual(100 * megabyte); // the preview's document
}

struct Run
{
    double firstPaint = 0;
    double end = 0;
    double longestStall = 0;
};

using Make = std::function<QWidget *()>;

TextColumn *columnOf(QWidget *view)
{
    if (auto *markdown = qobject_cast<MarkdownDocumentView *>(view))
        return markdown->content();
    return static_cast<AttachmentPreviewWindow *>(view)->textColumn();
}

// Whether the view shows text: some of it is laid out and nothing in view waits for its text.
bool showsText(QWidget *view)
{
    const TextColumn *column = columnOf(view);
    return column && column->layoutsMade() > 0 && !column->isWaiting();
}

// One document from the start of `start`, the event loop measured all along by a timer that should
// fire every millisecond: its first paint with text, then a jump to its end until that shows, then
// jumps to 20 places through it, each painted. `start` hands `shown` what makes the view; making it
// and its first paint with text count as the first paint, not as a stall.
Run measure(const std::function<void(const std::function<void(const Make &)> &shown)> &start)
{
    Run run;
    QElapsedTimer clock;
    QElapsedTimer gap;
    QElapsedTimer ending;
    QTimer tick;
    QEventLoop loop;
    std::unique_ptr<QWidget> view;
    int jumps = -1; // -1: before the end is shown
    qsizetype madeBefore = 0;
    const auto paint = [&] {
        (void)view->grab();
        if (!showsText(view.get()))
            return;
        run.firstPaint = clock.nsecsElapsed() / 1e6;
        gap.restart();
        ending.start();
        TextColumn *column = columnOf(view.get());
        madeBefore = column->layoutsMade();
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        QCoreApplication::sendEvent(column, &end);
    };
    QObject::connect(&tick, &QTimer::timeout, [&] {
        run.longestStall = std::max(run.longestStall, gap.nsecsElapsed() / 1e6);
        gap.restart();
        if (!view)
            return;
        if (run.firstPaint == 0) {
            paint();
            return;
        }
        // Painted at once, as a frame would: a pending update then has nothing left to paint. A
        // jump is painted as it is made.
        TextColumn *column = columnOf(view.get());
        if (jumps < 0 || !showsText(view.get()))
            column->viewport()->repaint();
        if (!showsText(view.get()))
            return;
        if (jumps < 0) {
            if (column->layoutsMade() == madeBefore && column->itemCount() > 1)
                return;
            run.end = ending.nsecsElapsed() / 1e6;
            jumps = 0;
        }
        if (jumps == 20) {
            loop.quit();
            return;
        }
        QScrollBar *bar = column->verticalScrollBar();
        bar->setValue(int(qint64(bar->maximum()) * ++jumps / 21));
        column->viewport()->repaint();
    });
    clock.start();
    gap.start();
    tick.start(1);
    start([&](const Make &make) {
        run.longestStall = std::max(run.longestStall, gap.nsecsElapsed() / 1e6);
        view.reset(make());
        view->resize(620, 560);
        view->show();
        paint();
        gap.restart();
    });
    loop.exec();
    return run;
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The CPU time spent after closing, 18 ms after it opened, a view still reading a long block.
double closedCost(const QString &text)
{
    QEventLoop loop;
    auto view = std::make_unique<MarkdownDocumentView>(u"registro.md"_s, text);
    view->resize(620, 560);
    view->show();
    (void)view->grab();
    QTimer::singleShot(18, &loop, &QEventLoop::quit);
    loop.exec();
    view.reset();
    const double closed = processCpuMs();
    DocumentReading::pool()->waitForDone();
    return processCpuMs() - closed;
}

QString figures(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return u"%1 / %2 / %3"_s.arg(values.front(), 0, 'f', 1).arg(values[values.size() / 2], 0, 'f', 1).arg(values.back(), 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    QStringList shapes;
    for (int i = 2; i < argc; ++i)
        shapes << QString::fromLocal8Bit(argv[i]);
    if (shapes.isEmpty())
        shapes = {u"manual"_s,      u"paragraph"_s,  u"steps"_s,        u"codespans"_s,    u"backticks"_s,
                  u"stars"_s,       u"emails"_s,     u"www"_s,          u"wwwstars"_s,     u"urls"_s,
                  u"linklines"_s,   u"definitions"_s, u"brackets"_s,    u"bracketpairs"_s, u"linkstarts"_s,
                  u"references"_s,  u"backslashes"_s, u"underscores"_s, u"markbrackets"_s, u"twomarkbrackets"_s,
                  u"table"_s,       u"nuls"_s,       u"list"_s,         u"headings"_s,     u"letters"_s,
                  u"code"_s,        u"emptyfence"_s, u"crlog"_s,        u"lines"_s,        u"preview"_s,
                  u"textline"_s,    u"textlines"_s,  u"textbreaks"_s};
    if (shapes.size() > 1) {
        // A process per shape, so that each peak of memory is that shape's own.
        for (const QString &shape : std::as_const(shapes)) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {QString::number(count), shape});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                return 1;
        }
        return 0;
    }

    const QString &shape = shapes.front();
    if (shape.startsWith(u"closed"_s)) {
        const QString of = shape.sliced(std::min<qsizetype>(shape.size(), 7));
        const QString text = of.isEmpty() ? repeatedTo(u"12:00:01 servicio **listo** en `puerto 8080`, ver "
                                                       u"[registro](https://example.org/r) "_s,
                                                       megabyte)
                                          : document(of);
        std::vector<double> costs;
        for (int i = 0; i < count; ++i)
            costs.push_back(closedCost(text));
        std::printf("%-18s (%.1f MB): CPU after the close %s ms (min / median / max of %d runs)\n", qPrintable(shape),
                    text.toUtf8().size() / double(megabyte), qPrintable(figures(costs)), count);
        std::fflush(stdout);
        return 0;
    }
    const QString text = document(shape);
    const QByteArray bytes = shape == u"preview"_s ? text.toUtf8() : QByteArray();
    const bool plain = shape.startsWith(u"text"_s);
    QTemporaryDir files;
    const QString path = files.filePath(u"registro.log"_s);
    if (plain) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return 1;
    }
    BenchServer server([&](const QUrl &) { return BenchServer::Answer{bytes, "text/markdown"}; });
    AttachmentPreview preview;
    std::vector<double> firstPaints, ends, stalls;
    qint64 firstPeakKiB = 0;
    for (int i = 0; i < count; ++i) {
        const Run run = measure([&](const auto &shown) {
            if (plain) {
                shown([&] { return new AttachmentPreviewWindow(path, u"registro.log"_s); });
                return;
            }
            if (shape != u"preview"_s) {
                shown([&] { return new MarkdownDocumentView(u"registro.md"_s, text); });
                return;
            }
            QObject::disconnect(&preview, &AttachmentPreview::markdownTextChanged, nullptr, nullptr);
            QObject::connect(&preview, &AttachmentPreview::markdownTextChanged, &preview, [&preview, shown] {
                if (preview.markdownText())
                    shown([&preview] { return new MarkdownDocumentView(*preview.markdownTitle(), *preview.markdownText()); });
            });
            preview.openPreview(QUrl(u"http://127.0.0.1:%1/uploads/registro.md"_s.arg(server.serverPort())));
        });
        preview.clearMarkdown();
        firstPaints.push_back(run.firstPaint);
        ends.push_back(run.end);
        stalls.push_back(run.longestStall);
        if (i == 0)
            firstPeakKiB = peakKiB();
    }
    std::printf("%-11s (%.1f MB): first paint %s ms, end shown in %s ms, longest stall %s ms "
                "(min / median / max of %d runs); peak memory of the process after the first run %lld MB\n",
                qPrintable(shape), (shape == u"preview"_s ? bytes.size() : text.toUtf8().size()) / double(megabyte),
                qPrintable(figures(firstPaints)), qPrintable(figures(ends)), qPrintable(figures(stalls)), count,
                firstPeakKiB / 1024);
    std::fflush(stdout);
    return 0;
}
