// Time to show a 1 MB Markdown document (headings, styled paragraphs, lists, code) in the
// Markdown viewer: from making the view to its first painted frame (target: under 300 ms), then
// until the whole document is in while the event loop runs, and the longest time the event loop
// did not answer meanwhile. Medians of several runs, offscreen. Build it optimised:
//   cmake --build build/release --target bench_markdown && \
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_markdown [runs, 7 by default] [kilobytes, 1024 by default]

#include "tasks/MarkdownDocumentView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTextBrowser>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    const qsizetype kilobytes = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 1024;
    const QString text = manual(kilobytes * 1024);
    std::vector<double> shown, whole, stalls;
    for (int run = 0; run < count; ++run) {
        QElapsedTimer timer;
        timer.start();
        MarkdownDocumentView view(u"manual.md"_s, text);
        view.resize(620, 560);
        view.show();
        (void)view.grab();
        shown.push_back(timer.nsecsElapsed() / 1e6);

        // A timer that should fire every millisecond: its longest gap is the longest stall.
        QElapsedTimer gap;
        gap.start();
        double longest = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        tick.start(1);
        QEventLoop loop;
        QObject::connect(&view, &MarkdownDocumentView::rendered, &loop, &QEventLoop::quit);
        if (!view.isRendered())
            loop.exec();
        whole.push_back(timer.nsecsElapsed() / 1e6);
        stalls.push_back(longest);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("%lld KB Markdown document, medians of %d runs: first painted frame %.1f ms, whole document in "
                "%.1f ms, longest stall of the event loop meanwhile %.1f ms\n",
                qlonglong(kilobytes), count, median(shown), median(whole), median(stalls));
    return 0;
}
