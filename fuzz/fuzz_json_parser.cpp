// Json::Document must accept exactly the texts QJsonDocument accepts and read the same values from
// them: the same kinds, numbers (exact integers, the same doubles, the same whole-number
// conversions), texts (escapes, lone surrogates) and keys (the last of a repeated key wins). Every
// record must decode to an equal value, or fail, on both paths.

#include "core/AdminUser.h"
#include "core/AppRuntimeSettings.h"
#include "core/AvatarResponse.h"
#include "core/Comment.h"
#include "core/FetchMeResponse.h"
#include "core/GeoJSONFeature.h"
#include "core/HealthStatus.h"
#include "core/Issue.h"
#include "core/IssueLog.h"
#include "core/IssueStats.h"
#include "core/Json.h"
#include "core/LibraryMap.h"
#include "core/LoginResponse.h"
#include "core/MapDetail.h"
#include "core/MapRef.h"
#include "core/MapZone.h"
#include "core/NotificationList.h"
#include "core/Paginated.h"
#include "core/SessionUser.h"
#include "core/StatsDetails.h"
#include "core/UpdateMeResponse.h"
#include "core/UserRef.h"
#include "shell/GitHubReleaseDTO.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Aborts instead of returning a failure, since the fuzzer takes an abort as a crash and keeps the
// input that caused it. The label goes to stderr first because the abort itself says nothing about
// which comparison broke.
void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// Compares the bits, not the values: 0.0 and -0.0 count as different, and a NaN equals a NaN of
// the same bits. With == both answers would be the other way round.
bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Walks both trees in step, with the Qt value choosing the branches. The kind check comes first,
// so the array and object branches, picked from `q` alone, also hold for `j`. The conversions
// below run on values of every kind, so the fallback for a wrong kind is compared too.
void compare(const QJsonValue &q, const Json::Value &j)
{
    check(q.isNull() == j.isNull() && q.isBool() == j.isBool() && q.isDouble() == j.isDouble()
              && q.isString() == j.isString() && q.isArray() == j.isArray() && q.isObject() == j.isObject(),
          "kind");
    // A value that is not a boolean returns the default it was given, so asking with false and
    // with true shows that the default is really passed through.
    check(q.toBool() == j.toBool() && q.toBool(true) == j.toBool(true), "boolean");
    check(sameDouble(q.toDouble(), j.toDouble()), "double");
    // For 1.5, which has no whole-number conversion, Qt returns the default: 0, then 1. With the
    // default 0 alone, a wrong conversion to 0 would look the same as the fallback.
    check(q.toInteger(0) == j.toInteger(0) && q.toInteger(1) == j.toInteger(1), "integer");
    check(q.toString() == j.toString(), "text");
    if (q.isArray()) {
        const QJsonArray qa = q.toArray();
        const Json::Array ja = j.toArray();
        // Must come before the loop, which advances `it` by the length of the Qt array and never
        // tests for the end of `ja`.
        check(qa.size() == ja.size(), "array size");
        auto it = ja.begin();
        for (const QJsonValue &item : qa) {
            compare(item, *it);
            ++it;
        }
    }
    if (q.isObject()) {
        const QJsonObject qo = q.toObject();
        const Json::Object jo = j.toObject();
        // QJsonObject iterates in key order with repeated keys already merged, so members() has to
        // give that same order and count. The size check keeps members[i] in range.
        const auto members = jo.members();
        check(qo.size() == members.size(), "member count");
        qsizetype i = 0;
        for (auto it = qo.begin(); it != qo.end(); ++it, ++i) {
            check(it.key() == members[i].first, "key order");
            compare(it.value(), members[i].second);
            bool ascii = true;
            // The lookup below takes a Latin-1 name, and toLatin1() would lose characters beyond
            // that range. Keys with a character from 0x80 up are therefore checked by iteration
            // alone; an empty key counts as ASCII.
            for (QChar c : it.key())
                ascii = ascii && c.unicode() < 0x80;
            if (ascii) {
                const QByteArray key = it.key().toLatin1();
                // Iteration does not show that lookup by name finds the same member, so the value
                // is fetched again through its key on both sides.
                compare(qo.value(QLatin1StringView(key)), jo.value(QLatin1StringView(key)));
            }
        }
        // A key that is normally absent: Qt answers Undefined, which is neither null nor of
        // another kind tested above, and the other side must match. If an input did hold the key,
        // both sides would still have to find equal values.
        const QLatin1StringView probe("\x01no such key");
        compare(qo.value(probe), jo.value(probe));
    }
}

// Decodes one record from the Qt value, from the parsed document and straight from the bytes,
// which must all come from the same text. A DecodeError leaves that optional empty and counts as
// an ordinary result; another exception is not caught and ends the run.
template<typename T>
void decodesAlike(const QJsonValue &q, const Json::Value &j, const QByteArray &bytes)
{
    std::optional<T> viaQt;
    std::optional<T> viaDocument;
    std::optional<T> viaBytes;
    try {
        viaQt = T::fromJson(q);
    } catch (const Json::DecodeError &) {
    }
    try {
        viaDocument = T::fromJson(j);
    } catch (const Json::DecodeError &) {
    }
    try {
        viaBytes = Json::decodeBytes<T>(bytes);
    } catch (const Json::DecodeError &) {
    }
    // Comparing the first result with both others ties all three together, so below a value in
    // `viaQt` means that the other two can be dereferenced.
    check(viaQt.has_value() == viaDocument.has_value() && viaQt.has_value() == viaBytes.has_value(),
          "record decodes on one path only");
    // A type without operator== is compared by success or failure alone; the constexpr test keeps
    // the comparison from being compiled for it.
    if constexpr (std::equality_comparable<T>) {
        if (viaQt)
            check(*viaQt == *viaDocument && *viaQt == *viaBytes, "records differ");
    }
}

// The same agreement for a list at the root, on two paths: the bytes are not decoded directly
// here.
template<typename T>
void listDecodesAlike(const QJsonValue &q, const Json::Value &j)
{
    std::optional<QList<T>> viaQt;
    std::optional<QList<T>> viaDocument;
    try {
        viaQt = Json::decode<QList<T>>(q);
    } catch (const Json::DecodeError &) {
    }
    try {
        viaDocument = Json::decode<QList<T>>(j);
    } catch (const Json::DecodeError &) {
    }
    check(viaQt.has_value() == viaDocument.has_value(), "list decodes on one path only");
    if constexpr (std::equality_comparable<T>) {
        if (viaQt)
            check(*viaQt == *viaDocument, "lists differ");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No copy is made: the array points into the fuzzer's buffer, which outlives everything built
    // from it in this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    QJsonParseError error{};
    const QJsonDocument qt = QJsonDocument::fromJson(bytes, &error);
    Json::Document doc;
    const bool parsed = doc.parse(bytes);
    // Agreeing to reject a text is a full result, so a rejected input ends here and the code below
    // can rely on both parsers having a root.
    check(parsed == (error.error == QJsonParseError::NoError), "accepted by one parser only");
    if (!parsed)
        return 0;

    // A QJsonDocument holds an array or an object, never a bare scalar, so what is not an array is
    // taken as an object.
    const QJsonValue q = qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object());
    const Json::Value j = doc.root();
    compare(q, j);

    // Each type is tried whatever the input looks like. Failing to decode is fine as long as every
    // path fails, so no input has to be matched to a type first.
    decodesAlike<Issue>(q, j, bytes);
    decodesAlike<Paginated<Issue>>(q, j, bytes);
    decodesAlike<Paginated<UserRef>>(q, j, bytes);
    decodesAlike<Paginated<MapRef>>(q, j, bytes);
    decodesAlike<Paginated<LibraryMap>>(q, j, bytes);
    decodesAlike<Paginated<AdminUser>>(q, j, bytes);
    decodesAlike<SessionUser>(q, j, bytes);
    decodesAlike<LoginResponse>(q, j, bytes);
    decodesAlike<FetchMeResponse>(q, j, bytes);
    decodesAlike<UpdateMeResponse>(q, j, bytes);
    decodesAlike<AvatarResponse>(q, j, bytes);
    decodesAlike<AppRuntimeSettings>(q, j, bytes);
    decodesAlike<HealthStatus>(q, j, bytes);
    decodesAlike<IssueStats>(q, j, bytes);
    decodesAlike<StatsDetails>(q, j, bytes);
    decodesAlike<NotificationList>(q, j, bytes);
    decodesAlike<MapDetail>(q, j, bytes);
    decodesAlike<GeoJSONFeature>(q, j, bytes);
    listDecodesAlike<Comment>(q, j);
    listDecodesAlike<IssueLog>(q, j);
    listDecodesAlike<MapZone>(q, j);
    listDecodesAlike<GitHubReleaseDTO>(q, j);
    listDecodesAlike<IssueStatus>(q, j);
    listDecodesAlike<Priority>(q, j);
    listDecodesAlike<QString>(q, j);
    // The same array goes through several element types, so one number meets the qint64, int and
    // double conversions in turn.
    listDecodesAlike<qint64>(q, j);
    listDecodesAlike<int>(q, j);
    listDecodesAlike<double>(q, j);
    listDecodesAlike<bool>(q, j);
    return 0;
}
