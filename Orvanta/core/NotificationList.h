#pragma once

#include "core/AppNotification.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// The whole reply of the notifications feed, in the server's order.
struct NotificationList
{
    QList<AppNotification> items;

    bool operator==(const NotificationList &) const = default;

    static NotificationList fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};
