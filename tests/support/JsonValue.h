#pragma once

// Any JSON value from its text, written inline in a test: jsonValue(R"({"id":42})"), jsonValue("42"),
// jsonValue(R"("text")"). Text that is not JSON gives an undefined value.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

inline QJsonValue jsonValue(const char *text)
{
    // Wrapped in a list, so that a number, a text or null alone reads too.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}
