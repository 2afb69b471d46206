/*
 * Builds the replies of a server that holds floor plans, so that plan tests can run without one.
 * Small builders return JSON objects, json() and page() turn them into reply bodies, and
 * planImage() with png() makes the picture that a plan's file_url leads to. PlanServer keeps one
 * reply per key and looks each request up through the handler set in its constructor; servePlan()
 * fills in the four replies of a plan from the builders. The functions are inline because the
 * header may be included by several test sources.
 */
#pragma once

// Canned server data for the plan tests: plans, zones, tasks and plan images.

#include "core/Issue.h"
#include "support/RecordingServer.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QHash>
#include <QString>

#include <optional>

namespace PlanFixtures {

// Anything that is not an array is written as an object, so a bare number, a string or null comes
// out as {}.
inline QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Without a parent the key is left out altogether and not sent as null.
inline QJsonObject mapRef(qint64 id, const QString &name, std::optional<qint64> parent = std::nullopt)
{
    QJsonObject o{{"id", id}, {"name", name}};
    if (parent)
        o.insert("parent_id", *parent);
    return o;
}

inline QJsonObject layer(qint64 id, const QString &name, const QString &file)
{
    return {{"id", id}, {"name", name}, {"file_url", file}};
}

inline QJsonObject detail(qint64 id, const QString &name, const QString &file, const QJsonArray &layers = {})
{
    return {{"id", id}, {"name", name}, {"file_url", file}, {"layers", layers}};
}

// A rectangle zone in plan units, its geometry as the server keeps it (text).
inline QJsonObject zone(qint64 id, qint64 mapID, const QString &name, double x0, double y0, double x1, double y1,
                        const QString &color = QStringLiteral("#2ecc71"))
{
    // The ring names the four corners and then the first again, as GeoJSON asks of a polygon: 0,
    // 0, 10, 5 gives [0,0], [10,0], [10,5], [0,5], [0,0].
    const QString geometry = QStringLiteral(R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":)"
                                            R"([[[%1,%2],[%3,%2],[%3,%4],[%1,%4],[%1,%2]]]}})")
                                 .arg(x0).arg(y0).arg(x1).arg(y1);
    // The geometry goes in as a string, so it is escaped inside the outer JSON and its reader has
    // to parse it a second time.
    return {{"id", id},           {"map_id", mapID}, {"name", name},           {"type", "rectangle"},
            {"geojson", geometry}, {"color", color},  {"created_by", 1}, {"created_at", "2026-03-01T10:00:00Z"}};
}

// Position and plan are independent and left out when empty, so a task can be on a plan without a
// position, or have just one coordinate.
inline QJsonObject issueJson(qint64 id, const QString &title, std::optional<double> lat, std::optional<double> lng,
                             std::optional<qint64> mapID, const QString &status = QStringLiteral("open"),
                             const QString &priority = QStringLiteral("medium"))
{
    QJsonObject o{{"id", id}, {"title", title}, {"category", "Mantenimiento"}, {"status", status}, {"priority", priority}};
    if (lat)
        o.insert("lat", *lat);
    if (lng)
        o.insert("lng", *lng);
    if (mapID)
        o.insert("map_id", *mapID);
    return o;
}

// Goes through Issue::fromJson(), so the task is read as one from a reply would be. It lies at 10,
// 10 unless told otherwise; a task with no position needs std::nullopt for both coordinates.
inline Issue issue(qint64 id, std::optional<qint64> mapID, std::optional<double> lat = 10, std::optional<double> lng = 10)
{
    return Issue::fromJson(issueJson(id, QStringLiteral("Tarea %1").arg(id), lat, lng, mapID));
}

// The total equals the number of items, so the page describes itself as the whole list. That fits
// up to the 100 items it gives as its page size.
inline QByteArray page(const QJsonArray &items)
{
    return json(QJsonObject{{"items", items}, {"page", 1}, {"pageSize", 100}, {"total", items.size()}});
}

// The push button of a screen or sheet with that text.
inline QPushButton *button(QWidget *in, const QString &text)
{
    // Looks through nested children too and returns the first exact match, so a text used twice in
    // the same screen is ambiguous.
    for (QPushButton *candidate : in->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    // Callers have to check for null before they click.
    return nullptr;
}

// A plan drawing: walls on paper, so screenshots look like a floor plan.
inline QImage planImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(250, 248, 242));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A fortieth of the width, so the drawing scales with the image: 200 pixels give a unit of 5,
    // and the wall pen, at 5 / 3, is raised to its minimum of 2.
    const double u = width / 40.0;
    p.setPen(QPen(QColor(60, 60, 70), std::max(2.0, u / 3)));
    p.drawRect(QRectF(u, u, width - 2 * u, height - 2 * u));
    p.drawLine(QPointF(width * 0.45, u), QPointF(width * 0.45, height * 0.6));
    p.drawLine(QPointF(u, height * 0.6), QPointF(width * 0.8, height * 0.6));
    p.drawLine(QPointF(width * 0.8, height * 0.3), QPointF(width * 0.8, height - u));
    p.setPen(QPen(QColor(180, 180, 190), 1));
    // Short marks along the upper wall, two units apart: at a width of 200 they stand at x = 10,
    // 20 and so on to 190.
    for (double x = 2 * u; x < width - u; x += 2 * u)
        p.drawLine(QPointF(x, u), QPointF(x, u * 1.6));
    return image;
}

// The buffer writes into bytes and has to be open before the image is saved to it.
inline QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A recording server that answers by path: serve() sets the reply of a path ("POST /path" for
// other methods than GET, "/v1/issues?mapId=<id>" for the tasks of a plan); a later serve() of the
// same path replaces it. Queued replies still come first.
class PlanServer : public RecordingServer
{
public:
    // The handler looks in m_replies when a request arrives, so a reply can be served or replaced
    // at any time before that. It holds this, so it is tied to this very object.
    PlanServer()
    {
        setHandler([this](const RecordedRequest &request) -> std::optional<Reply> {
            QString key = request.method == "GET" ? request.path
                                                  : QString::fromLatin1(request.method) + u' ' + request.path;
            // Tasks are told apart by plan and other query items are ignored: a GET for mapId=7
            // looks up "/v1/issues?mapId=7" whichever page it asks for. A POST is not affected, as
            // its key starts with the method.
            if (key == QLatin1StringView("/v1/issues"))
                key += QStringLiteral("?mapId=") + request.queryValue(QStringLiteral("mapId")).value_or(QString());
            // No reply for this key: the handler declines and leaves the answer to
            // RecordingServer.
            if (!m_replies.contains(key))
                return std::nullopt;
            return m_replies.value(key);
        });
    }

    void serve(const QString &path, const Reply &reply) { m_replies.insert(path, reply); }

    // Plan `id` served whole: detail, zones, one page of tasks and its image.
    void servePlan(qint64 id, const QJsonArray &zones = {}, const QJsonArray &issues = {}, QSize size = {200, 100},
                   const QJsonArray &layers = {})
    {
        // Used twice, as the file_url in the detail and as the path of the image, so the two
        // cannot drift apart.
        const QString file = QStringLiteral("/media/plan-%1.png").arg(id);
        serve(QStringLiteral("/v1/maps/%1").arg(id),
              Reply::json(200, json(detail(id, QStringLiteral("Plano %1").arg(id), file, layers))));
        serve(QStringLiteral("/v1/maps/%1/zones").arg(id), Reply::json(200, json(zones)));
        serve(QStringLiteral("/v1/issues?mapId=%1").arg(id), Reply::json(200, page(issues)));
        serve(file, Reply::text(200, png(planImage(size.width(), size.height())), "image/png"));
    }

    // Compares the path alone, so requests of different methods and queries are returned together.
    // The keys of serve() with a method or "?mapId=" in them match nothing here.
    QList<RecordedRequest> requestsTo(const QString &path) const
    {
        QList<RecordedRequest> matching;
        for (const RecordedRequest &request : requests()) {
            if (request.path == path)
                matching.append(request);
        }
        return matching;
    }

private:
    // Keyed in the form the handler builds. A reply stays after use and answers repeated requests.
    QHash<QString, Reply> m_replies;
};

} // namespace PlanFixtures
