#pragma once

#include "core/AppNotification.h"
#include "core/JsonParser.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// The whole reply of the notifications feed, in the server's order.
struct NotificationList
{
    QList<AppNotification> items;

    bool operator==(const NotificationList &) const = default;

    static NotificationList fromJson(const QJsonValue &value);
    static NotificationList fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static NotificationList read(const V &value);
};
