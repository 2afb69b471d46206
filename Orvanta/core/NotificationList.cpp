/*
 * Converts the notification list to and from a JSON object whose "items" member holds the array.
 * Both fromJson() overloads go through the one template, so either kind of JSON value is read by
 * the same rules.
 */
#include "core/NotificationList.h"

#include "core/Json.h"

#include <QJsonArray>

template<typename V>
NotificationList NotificationList::read(const V &value)
{
    const auto o = Json::object(value);
    return {Json::required<QList<AppNotification>>(o, QLatin1StringView("items"))};
}

NotificationList NotificationList::fromJson(const QJsonValue &value)
{
    return read(value);
}

NotificationList NotificationList::fromJson(const Json::Value &value)
{
    return read(value);
}

QJsonObject NotificationList::toJson() const
{
    QJsonArray array;
    for (const AppNotification &item : items)
        array.append(item.toJson());
    return {{QStringLiteral("items"), array}};
}
