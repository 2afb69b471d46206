// The catalogue's replies (see FuzzRecords.h for what every decoded record must do). The same bytes
// also go through the zone geometry reader as a zone's "geojson" text, which must never fail.

#include "FuzzRecords.h"

#include "core/AdminUser.h"
#include "core/AppNotification.h"
#include "core/AppRuntimeSettings.h"
#include "core/Comment.h"
#include "core/FetchMeResponse.h"
#include "core/GeoJSONFeature.h"
#include "core/HealthStatus.h"
#include "core/IssueLog.h"
#include "core/IssueStats.h"
#include "core/LibraryMap.h"
#include "core/MapDetail.h"
#include "core/MapLayer.h"
#include "core/MapZone.h"
#include "core/NotificationList.h"
#include "core/Paginated.h"
#include "core/StatsDetails.h"
#include "core/UpdateMeResponse.h"
#include "core/UserCount.h"

#include <QByteArray>

#include <cmath>
#include <limits>

namespace {

void geometry(const QByteArray &bytes, const QJsonValue &json)
{
    try {
        const GeoJSONFeature feature = GeoJSONFeature::fromJson(json);
        // Written geometry reads back as the same feature, unless a number has no JSON form.
        if (const std::optional<QByteArray> text = feature.toJsonText())
            check(Json::decodeBytes<GeoJSONFeature>(*text) == feature);
    } catch (const Json::DecodeError &) {
    }

    MapZone zone;
    zone.geojson = QString::fromUtf8(bytes);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PlanCoordinateSpace spaces[] = {{1000, 500}, {0, 0}, {-1, 1000}, {nan, nan}, {1e-300, 1e300}};
    for (const PlanCoordinateSpace &space : spaces) {
        const QList<QList<QPointF>> rings = zone.normalizedPolygons(space);
        for (const QList<QPointF> &ring : rings) {
            for (const QPointF &point : ring) {
                // A side that is not positive gives 0 on its axis, never a division by it.
                if (!(space.virtualWidth > 0))
                    check(point.x() == 0);
                if (!(space.virtualHeight > 0))
                    check(point.y() == 0);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = inputBytes(data, size);
    const QJsonValue json = parseOrNull(bytes);

    decodeAs<HealthStatus>(json);
    decodeAs<Comment>(json);
    decodeListOf<Comment>(json);
    decodeAs<IssueLog>(json);
    decodeListOf<IssueLog>(json);
    decodeAs<IssueStats>(json);
    decodeAs<StatsDetails>(json);
    decodeAs<UserCount>(json);
    decodeAs<AppNotification>(json);
    decodeAs<NotificationList>(json);
    decodeAs<MapDetail>(json);
    decodeAs<MapLayer>(json);
    decodeAs<LibraryMap>(json);
    decodeListOf<LibraryMap>(json);
    decodeAs<MapZone>(json);
    decodeListOf<MapZone>(json);
    decodeAs<AdminUser>(json);
    decodeAs<Paginated<AdminUser>>(json);
    decodeAs<AppRuntimeSettings>(json);
    decodeAs<FetchMeResponse>(json);
    decodeAs<UpdateMeResponse>(json);
    decodeListOf<QString>(json);

    geometry(bytes, json);
    return 0;
}
