#pragma once

#include "live/IssueRealtimeEvent.h"

#include <QMetaType>
#include <QUuid>

// One real-time event as the screens see it. Every event gets a fresh id, so two events with
// equal payloads are still two events.
struct SocketEvent
{
    QUuid id;
    IssueRealtimeEvent payload;

    bool operator==(const SocketEvent &) const = default;
};

Q_DECLARE_METATYPE(SocketEvent)
