/*
 * Holds the JSON keys of the runtime settings and two templates that write them, one into a
 * QJsonObject and one straight to text. Both work on any type with the seven members used here, so
 * the settings and a change of them cannot drift apart in spelling. A new setting needs a key and
 * a line in each template.
 */
#pragma once

#include "core/Json.h"
#include "core/JsonWriter.h"

#include <QByteArray>
#include <QJsonObject>

// The wire keys of the runtime settings and the one writer that serves both the settings and a
// change of them (the two records have the same seven fields).
namespace RuntimeSettingsKeys {

inline constexpr const char maxUploadBytes[] = "MAX_UPLOAD_BYTES";
inline constexpr const char rateLimitEnabled[] = "RATE_LIMIT_ENABLED";
inline constexpr const char rateLimitWindowMs[] = "RATE_LIMIT_WINDOW_MS";
inline constexpr const char rateLimitMax[] = "RATE_LIMIT_MAX";
inline constexpr const char adminEmail[] = "ADMIN_EMAIL";
inline constexpr const char publicURL[] = "PUBLIC_URL";
inline constexpr const char mailpitURL[] = "MAILPIT_URL";

// Gives a JSON object in memory. The order of the calls does not matter here, since a QJsonObject
// does not keep insertion order.
template<typename Settings>
QJsonObject toJson(const Settings &s)
{
    QJsonObject o;
    Json::put(o, QLatin1StringView(maxUploadBytes), s.maxUploadBytes);
    Json::put(o, QLatin1StringView(rateLimitEnabled), s.rateLimitEnabled);
    Json::put(o, QLatin1StringView(rateLimitWindowMs), s.rateLimitWindowMs);
    Json::put(o, QLatin1StringView(rateLimitMax), s.rateLimitMax);
    Json::put(o, QLatin1StringView(adminEmail), s.adminEmail);
    Json::put(o, QLatin1StringView(publicURL), s.publicURL);
    Json::put(o, QLatin1StringView(mailpitURL), s.mailpitURL);
    return o;
}

// Gives the bytes of a request body. Here the order of the calls is the order of the members in
// the text.
template<typename Settings>
QByteArray toJsonText(const Settings &s)
{
    JsonWriter w = JsonWriter::object();
    w.add(maxUploadBytes, s.maxUploadBytes);
    w.add(rateLimitEnabled, s.rateLimitEnabled);
    w.add(rateLimitWindowMs, s.rateLimitWindowMs);
    w.add(rateLimitMax, s.rateLimitMax);
    w.add(adminEmail, s.adminEmail);
    w.add(publicURL, s.publicURL);
    w.add(mailpitURL, s.mailpitURL);
    return w.finished();
}

} // namespace RuntimeSettingsKeys
