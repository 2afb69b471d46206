// Any reply body must either decode or fail with Json::DecodeError; nothing may crash. A record that
// decodes must also read back equal from what it writes, in memory and through JSON text.

#include "core/APIError.h"
#include "core/AvatarResponse.h"
#include "core/DateHelpers.h"
#include "core/Issue.h"
#include "core/Json.h"
#include "core/LoginResponse.h"
#include "core/MapRef.h"
#include "core/Paginated.h"
#include "core/SessionUser.h"
#include "core/UserRef.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

template<typename T>
void roundTrips(const T &value)
{
    const QJsonObject written = value.toJson();
    if (!(T::fromJson(written) == value))
        std::abort();
    if (!(Json::decodeBytes<T>(QJsonDocument(written).toJson(QJsonDocument::Compact)) == value))
        std::abort();
}

template<typename T>
void decodeAs(const QJsonValue &json)
{
    try {
        const T value = T::fromJson(json);
        if constexpr (requires { value.toJson(); })
            roundTrips(value);
    } catch (const Json::DecodeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    QJsonValue json;
    try {
        json = Json::parse(bytes);
    } catch (const Json::DecodeError &) {
    }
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
