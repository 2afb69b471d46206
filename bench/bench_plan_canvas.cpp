// Painting cost of the plan canvas: a 4000 x 3000 plan with 2,000 task pins and 200 zones in a
// 1200 x 800 view. At zoom 1, 3 and 6: the first repaint of the visible plan after the zoom
// changed (cold: the scaled plan and the cached picture are made then), a repaint of the same
// view again (steady; target: under 8 ms and at most 3 times the scaled image alone) and painting
// the scaled image alone. Then a live event that moves one pin: what it repaints (target: only the
// pin's neighbourhood) and how long the event takes from the model to the painted window. Medians
// of several rounds, offscreen. Build it optimised for meaningful figures:
//   cmake -S . -B build/release -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release && \
//   cmake --build build/release --target bench_plan_canvas && \
//   QT_QPA_PLATFORM=offscreen build/release/bench/bench_plan_canvas

#include "core/AppSettings.h"
#include "core/KeychainService.h"
#include "core/SessionStore.h"
#include "plans/PlanCanvas.h"
#include "plans/PlanImageCache.h"
#include "plans/PlanSurface.h"
#include "plans/PlanViewModel.h"
#include "Measure.h"

#include <QApplication>
#include <QBuffer>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr QSize planSize(4000, 3000);
constexpr int pinCount = 2000;
constexpr int zoneCount = 200;

QByteArray planPng()
{
    QImage image(planSize, QImage::Format_RGB32);
    image.fill(QColor(250, 248, 242));
    QPainter p(&image);
    p.setPen(QPen(QColor(60, 60, 70), 8));
    for (int x = 100; x < planSize.width(); x += 400)
        p.drawLine(x, 100, x, planSize.height() - 100);
    for (int y = 100; y < planSize.height(); y += 300)
        p.drawLine(100, y, planSize.width() - 100, y);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QJsonObject task(int id, double lat, double lng)
{
    static const char *const statuses[] = {"open", "in_progress", "resolved"};
    static const char *const priorities[] = {"low", "medium", "high", "critical"};
    return {{"id", id}, {"title", u"Tarea %1"_s.arg(id)}, {"category", "General"}, {"lat", lat}, {"lng", lng},
            {"status", statuses[id % 3]}, {"priority", priorities[id % 4]}, {"map_id", 1}};
}

// Answers GET requests by path from canned bodies, one request per connection.
class CannedServer : public QTcpServer
{
public:
    QHash<QString, QByteArray> bodies;

    CannedServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->peek(socket->bytesAvailable());
                    if (!head.contains("\r\n\r\n"))
                        return;
                    const QString path = QString::fromLatin1(head.split(' ').value(1)).section(u'?', 0, 0);
                    const QByteArray body = bodies.value(path, "{}");
                    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
                                  + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Records the region of every paint of the surface and how long it took.
class PaintProbe : public QObject
{
public:
    QRegion lastRegion;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            lastRegion = static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    CannedServer server;
    server.listen(QHostAddress::LocalHost);
    QRandomGenerator random(7);
    QJsonArray zones;
    for (int i = 0; i < zoneCount; ++i) {
        const double x = random.bounded(900.0), y = random.bounded(650.0);
        const double w = 20 + random.bounded(80.0), h = 20 + random.bounded(80.0);
        const QString ring = u"[[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]"_s.arg(x).arg(y).arg(x + w).arg(y + h);
        zones.append(QJsonObject{{"id", i + 1}, {"map_id", 1}, {"name", u"Zona %1"_s.arg(i)}, {"type", "rectangle"},
                                 {"geojson", u"{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\",\"coordinates\":%1}}"_s.arg(ring)},
                                 {"color", "#2ecc71"}, {"created_by", 1}, {"created_at", "2026-01-01T00:00:00Z"}});
    }
    QJsonArray tasks;
    for (int i = 0; i < pinCount; ++i)
        tasks.append(task(i + 1, random.bounded(750.0), random.bounded(1000.0)));
    server.bodies.insert(u"/v1/maps/1"_s, compact(QJsonObject{{"id", 1}, {"name", "Plano"}, {"file_url", "/plan.png"}}));
    server.bodies.insert(u"/v1/maps/1/zones"_s, compact(zones));
    server.bodies.insert(u"/v1/issues"_s, compact(QJsonObject{{"items", tasks}, {"total", pinCount}}));
    server.bodies.insert(u"/plan.png"_s, planPng());

    AppSettings settings;
    settings.setServerURLString(u"http://127.0.0.1:%1"_s.arg(server.serverPort()));
    SessionStore session(KeychainService::inMemory(SessionStore::keychainService));
    PlanViewModel model;
    bool loaded = false;
    [](PlanViewModel &model, AppSettings &settings, SessionStore &session, bool &loaded) -> QCoro::Task<> {
        co_await model.selectMap(1, settings, session);
        loaded = true;
    }(model, settings, session, loaded);
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (model.planImage().isNull() || model.issues().size() != pinCount || model.zones().size() != zoneCount) {
        std::fprintf(stderr, "plan did not load: %s\n", qPrintable(model.errorMessage().value_or(u"?"_s)));
        return 1;
    }

    PlanCanvas canvas(&model, ScreenContext{&settings, &session, nullptr, nullptr, {}});
    canvas.resize(1200, 800);
    canvas.show();
    QCoreApplication::processEvents();
    PlanSurface *surface = canvas.surface();
    QWidget *viewport = canvas.scrollArea()->viewport();

    std::printf("plan %dx%d, %d pins, %d zones, view %dx%d\n", planSize.width(), planSize.height(), pinCount, zoneCount,
                viewport->width(), viewport->height());
    std::printf("%-6s %12s %14s %14s %8s %12s %12s\n", "zoom", "cold", "full repaint", "image alone", "ratio", "tiles kept",
                "scaled plan");
    for (double zoom : {1.0, 3.0, 6.0}) {
        // Cold: the caches were last filled at another zoom, as after a zoom step.
        std::vector<double> colds;
        for (int round = 0; round < 15; ++round) {
            canvas.setScale(zoom == 1.0 ? 1.25 : zoom - 0.25);
            QCoreApplication::processEvents();
            canvas.setScale(zoom);
            const QRect visible = QRect(surface->mapFrom(viewport, QPoint(0, 0)), viewport->size()) & surface->rect();
            QImage target(visible.size(), QImage::Format_ARGB32_Premultiplied);
            QElapsedTimer timer;
            timer.start();
            surface->render(&target, QPoint(), QRegion(visible), QWidget::RenderFlags());
            colds.push_back(double(timer.nsecsElapsed()));
        }
        std::sort(colds.begin(), colds.end());
        QCoreApplication::processEvents();
        const QRect visible = QRect(surface->mapFrom(viewport, QPoint(0, 0)), viewport->size()) & surface->rect();
        QImage target(visible.size(), QImage::Format_ARGB32_Premultiplied);
        const double full = measure([&] {
            surface->render(&target, QPoint(), QRegion(visible), QWidget::RenderFlags());
        });
        PlanImageCache alone;
        alone.setSource(surface->imageCache().source());
        alone.setTargetSize(surface->size());
        const double image = measure([&] {
            QPainter painter(&target);
            painter.translate(-visible.topLeft());
            alone.paint(painter, visible);
        });
        std::printf("%-6.1f %9.2f ms %11.2f ms %11.2f ms %7.2fx %9.1f MB %9.1f MB\n", zoom, colds[colds.size() / 2] / 1e6,
                    full / 1e6, image / 1e6, full / image, double(surface->tileCache().byteCount()) / (1 << 20),
                    double(surface->imageCache().byteCount()) / (1 << 20));
    }

    // A live event moves one pin: what is repainted, and how long that takes.
    canvas.setScale(1.0);
    QCoreApplication::processEvents();
    PaintProbe probe;
    surface->installEventFilter(&probe);
    const Issue moved = Issue::fromJson(task(1000, 400, 500));
    probe.lastRegion = QRegion();
    model.apply(IssueRealtimeEvent::updated(moved));
    QCoreApplication::processEvents();
    const QRect area = probe.lastRegion.boundingRect();
    const QRegion region = probe.lastRegion;
    QImage target(surface->size(), QImage::Format_ARGB32_Premultiplied);
    const double pinRepaint = measure([&] { surface->render(&target, QPoint(), region, QWidget::RenderFlags()); });
    std::printf("one pin moved: repainted %d rectangle(s), bounding %dx%d of %dx%d, %.3f ms\n", int(region.rectCount()),
                area.width(), area.height(), surface->width(), surface->height(), pinRepaint / 1e6);
    // The whole live update: the model takes the event, the canvas updates and the window repaints.
    int step = 0;
    const double live = measure([&] {
        ++step;
        model.apply(IssueRealtimeEvent::updated(Issue::fromJson(task(1000, 400 + (step % 2) * 30, 500))));
        QCoreApplication::processEvents();
    });
    std::printf("one pin moved, event to painted window: %.3f ms\n", live / 1e6);
    return 0;
}
