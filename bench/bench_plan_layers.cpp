// What a layer toggle costs the GUI thread on a large plan: an 8192 x 8192 plan with ten
// overlay layers in a 1200 x 800 canvas at zoom 1. Each layer is switched off, one after the other,
// then on again, and all that twice; for every toggle: the CPU time the GUI thread spent from the
// toggle until the new picture was painted (waiting for other threads costs it nothing) and the
// wall time until then in the first round, the longest the event loop did not answer meanwhile in
// the second. Build it optimised:
//   cmake --build build/release --target bench_plan_layers && \
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_plan_layers

#include "BenchServer.h"
#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "plans/PlanCanvas.h"
#include "plans/PlanImageCache.h"
#include "plans/PlanSurface.h"
#include "plans/PlanViewModel.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int planSide = 8192;
constexpr int layerSide = 2048;
constexpr int layerCount = 10;

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray planPng()
{
    QImage image(planSide, planSide, QImage::Format_RGB32);
    image.fill(QColor(250, 248, 242));
    QPainter p(&image);
    p.setPen(QPen(QColor(60, 60, 70), 12));
    for (int at = 200; at < planSide; at += 600) {
        p.drawLine(at, 200, at, planSide - 200);
        p.drawLine(200, at, planSide - 200, at);
    }
    p.end();
    return pngOf(image);
}

QByteArray layerPng(int index)
{
    QImage image(layerSide, layerSide, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(QColor::fromHsv(index * 36, 200, 220), 6));
    for (int at = 40 + index * 17; at < layerSide; at += 160)
        p.drawLine(at, 0, layerSide - at, layerSide);
    p.end();
    return pngOf(image);
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

struct Figures
{
    std::vector<double> cpu, stall, wall;
};

void printRow(const char *name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-28s %8.1f %8.1f %8.1f ms\n", name, values.front(), values[values.size() / 2], values.back());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    std::printf("writing the plan and its layers...\n");
    QHash<QString, QByteArray> files;
    files.insert(u"/plan.png"_s, planPng());
    QJsonArray layers;
    for (int i = 0; i < layerCount; ++i) {
        const QString path = u"/layer-%1.png"_s.arg(i + 1);
        files.insert(path, layerPng(i));
        layers.append(QJsonObject{{"id", i + 1}, {"name", u"Capa %1"_s.arg(i + 1)}, {"file_url", path}});
    }
    const QByteArray detail =
        compact(QJsonObject{{"id", 1}, {"name", "Plano"}, {"file_url", "/plan.png"}, {"layers", layers}});
    BenchServer server([&](const QUrl &target) -> BenchServer::Answer {
        const QString path = target.path();
        if (files.contains(path))
            return {files.value(path), "image/png"};
        if (path == u"/v1/maps/1"_s)
            return {detail};
        if (path == u"/v1/maps/1/zones"_s)
            return {"[]"};
        return {compact(QJsonObject{{"items", QJsonArray()}, {"total", 0}})};
    });

    AppSettings settings;
    settings.setServerURLString(u"http://127.0.0.1:%1"_s.arg(server.serverPort()));
    SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
    PlanViewModel model;
    PlanCanvas canvas(&model, ScreenContext{&settings, &session, nullptr, nullptr, {}});
    canvas.resize(1200, 800);
    canvas.show();
    bool loaded = false;
    [](PlanViewModel &model, AppSettings &settings, SessionStore &session, bool &loaded) -> QCoro::Task<> {
        co_await model.selectMap(1, settings, session);
        loaded = true;
    }(model, settings, session, loaded);
    PlanSurface *surface = canvas.surface();
    // Every layer loaded and the picture with all of them shown.
    while (!loaded || surface->layerImages().size() < layerCount)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (model.planImage().isNull()) {
        std::fprintf(stderr, "plan did not load: %s\n", qPrintable(model.errorMessage().value_or(u"?"_s)));
        return 1;
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    surface->repaint();
    std::printf("plan %dx%d, %d layers of %dx%d, surface %dx%d\n", model.planImage().width(),
                model.planImage().height(), layerCount, layerSide, layerSide, surface->width(), surface->height());

    // The event loop's answer: a timer due every millisecond records the longest gap between its
    // calls. It costs the GUI thread CPU time of its own, so the CPU time is measured without it.
    QElapsedTimer sinceTick;
    double longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });

    Figures figures;
    const auto toggle = [&](qint64 layerID) {
        const qint64 shown = surface->imageCache().source().cacheKey();
        QCoreApplication::processEvents();
        sinceTick.restart();
        longestGap = 0;
        QElapsedTimer wall;
        wall.start();
        const double cpu = threadCpuMs();
        model.toggleLayer(layerID);
        while (surface->imageCache().source().cacheKey() == shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        surface->repaint();
        if (ticker.isActive()) {
            figures.stall.push_back(std::max(longestGap, double(sinceTick.nsecsElapsed()) / 1e6));
        } else {
            figures.cpu.push_back(threadCpuMs() - cpu);
            figures.wall.push_back(double(wall.nsecsElapsed()) / 1e6);
        }
    };
    for (bool ticking : {false, true}) {
        if (ticking)
            ticker.start();
        for (int i = 0; i < 2 * layerCount; ++i)
            toggle(i % layerCount + 1);
    }

    std::printf("%d toggles (each layer off, then on again), twice; min / median / max\n", int(figures.cpu.size()));
    printRow("GUI thread busy (CPU)", figures.cpu);
    printRow("longest event-loop stall", figures.stall);
    printRow("toggle to picture painted", figures.wall);
    return 0;
}
