// The task, session and plan-reference replies, the date texts and error bodies: see FuzzRecords.h
// for what every decoded record must do.

#include "FuzzRecords.h"

#include "core/APIError.h"
#include "core/AvatarResponse.h"
#include "core/DateHelpers.h"
#include "core/Issue.h"
#include "core/LoginResponse.h"
#include "core/MapRef.h"
#include "core/Paginated.h"
#include "core/SessionUser.h"
#include "core/UserRef.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = inputBytes(data, size);
    const QJsonValue json = parseOrNull(bytes);
    decodeAs<Issue>(json);
    decodeAs<MapRef>(json);
    decodeAs<UserRef>(json);
    decodeAs<SessionUser>(json);
    decodeAs<LoginResponse>(json);
    decodeAs<AvatarResponse>(json);
    decodeAs<Paginated<Issue>>(json);
    decodeAs<Paginated<UserRef>>(json);
    decodeAs<Paginated<MapRef>>(json);

    const QString text = QString::fromUtf8(bytes);
    displayDate(text);
    parseDay(text);

    APIError::parseErrorBody(bytes);
    return 0;
}
