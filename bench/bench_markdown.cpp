// The Markdown viewer and the plain-text preview with documents of several shapes, offscreen: the
// time to the first painted frame with text in it (target: under 300 ms), until the whole document
// is in while the event loop runs, and the longest time the event loop did not answer besides the
// first paint (target: under 100 ms). Min, median and max of several runs. Shapes:
//   manual     a 1 MB manual of headings, styled paragraphs, lists and code blocks
//   paragraph  one 4 MB paragraph with inline Markdown (a log saved as .md)
//   code       one 4 MB fenced code block
//   lines      4 MB of one-word paragraphs
//   preview    a 100 MB document through the preview: downloaded from a local server, decoded and
//              cut at 4 MB off the GUI thread, then shown (the times count from the tap)
//   textline   the plain-text preview of a 4 MB file of one line
//   textlines  the plain-text preview of 4 MB of short lines
// Build it optimised:
//   cmake --build build/release --target bench_markdown && \
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_markdown [runs, 5 by default] [shapes, all by default]

#include "BenchServer.h"
#include "tasks/AttachmentPreview.h"
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/MarkdownDocumentView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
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
    if (shape == u"manual"_s)
        return manual(megabyte);
    if (shape == u"paragraph"_s)
        return repeatedTo(u"12:00:01 servicio **listo** en `puerto 8080`, ver [registro](https://example.org/r) "_s,
                          4 * megabyte);
    if (shape == u"code"_s)
        return u"```\n"_s + repeatedTo(u"let registro = abrir(\"servicio\"); // línea\n"_s, 4 * megabyte) + u"```"_s;
    if (shape == u"lines"_s)
        return repeatedTo(u"palabra\n\n"_s, 4 * megabyte);
    if (shape == u"textline"_s)
        return repeatedTo(u"12:00:01 servicio listo en el puerto 8080, petición atendida "_s, 4 * megabyte);
    if (shape == u"textlines"_s)
        return repeatedTo(u"12:00:01 servicio listo\n"_s, 4 * megabyte);
    return manual(100 * megabyte); // the preview's document
}

struct Run
{
    double firstPaint = 0;
    double whole = 0;
    double longestStall = 0;
};

using Make = std::function<QWidget *()>;

bool isRendered(QWidget *view)
{
    if (auto *markdown = qobject_cast<MarkdownDocumentView *>(view))
        return markdown->isRendered();
    return static_cast<AttachmentPreviewWindow *>(view)->isTextRendered();
}

// The plain-text preview reads its file off the GUI thread: its first screen is the first frame
// with text in it.
bool hasText(QWidget *view)
{
    const auto *text = view->findChild<QPlainTextEdit *>();
    return !text || !text->document()->isEmpty();
}

// One document from the start of `start` until rendered, the event loop measured all along by a
// timer that should fire every millisecond. `start` hands `shown` what makes the view; making it
// and its first paint with text count as the first paint, not as a stall.
Run measure(const std::function<void(const std::function<void(const Make &)> &shown)> &start)
{
    Run run;
    QElapsedTimer clock;
    QElapsedTimer gap;
    QTimer tick;
    QEventLoop loop;
    std::unique_ptr<QWidget> view;
    const auto paint = [&] {
        (void)view->grab();
        run.firstPaint = clock.nsecsElapsed() / 1e6;
        gap.restart();
    };
    QObject::connect(&tick, &QTimer::timeout, [&] {
        run.longestStall = std::max(run.longestStall, gap.nsecsElapsed() / 1e6);
        gap.restart();
        if (view && run.firstPaint == 0 && hasText(view.get()))
            paint();
        if (view && run.firstPaint > 0 && isRendered(view.get()))
            loop.quit();
    });
    clock.start();
    gap.start();
    tick.start(1);
    start([&](const Make &make) {
        run.longestStall = std::max(run.longestStall, gap.nsecsElapsed() / 1e6);
        view.reset(make());
        view->resize(620, 560);
        view->show();
        if (hasText(view.get()))
            paint();
        else
            (void)view->grab();
        gap.restart();
    });
    loop.exec();
    run.whole = clock.nsecsElapsed() / 1e6;
    return run;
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
        shapes = {u"manual"_s, u"paragraph"_s, u"code"_s, u"lines"_s, u"preview"_s, u"textline"_s, u"textlines"_s};

    for (const QString &shape : std::as_const(shapes)) {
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
        std::vector<double> firstPaints, wholes, stalls;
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
            wholes.push_back(run.whole);
            stalls.push_back(run.longestStall);
        }
        std::printf("%-9s (%.0f MB): first paint %s ms, whole document in %s ms, longest stall %s ms "
                    "(min / median / max of %d runs); peak memory of the process so far %lld MB\n",
                    qPrintable(shape), (shape == u"preview"_s ? bytes.size() : text.toUtf8().size()) / double(megabyte),
                    qPrintable(figures(firstPaints)), qPrintable(figures(wholes)), qPrintable(figures(stalls)), count,
                    peakKiB() / 1024);
        std::fflush(stdout);
    }
    return 0;
}
