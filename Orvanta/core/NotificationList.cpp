#include "core/NotificationList.h"

#include "core/Json.h"

#include <QJsonArray>

NotificationList NotificationList::fromJson(const QJsonValue &value)
{
    const QJsonObject o = Json::object(value);
    return {Json::required<QList<AppNotification>>(o, QLatin1StringView("items"))};
}

QJsonObject NotificationList::toJson() const
{
    QJsonArray array;
    for (const AppNotification &item : items)
        array.append(item.toJson());
    return {{QStringLiteral("items"), array}};
}
