#pragma once

#include "core/IssueStatus.h"
#include "core/JsonParser.h"
#include "core/Priority.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One task as the server sends it. Dates stay the server's texts; media fields hold a server
// path or an absolute URL.
struct Issue
{
    qint64 id = 0;
    QString title;
    QString category;
    QString description;
    std::optional<double> lat; // plan units up from the bottom edge of the plan image
    std::optional<double> lng; // plan units from the left edge
    std::optional<QString> photoURL;
    std::optional<QString> thumbURL;
    std::optional<QString> textURL;
    std::optional<QString> resolutionPhotoURL;
    std::optional<QString> resolutionThumbURL;
    std::optional<QString> resolutionTextURL;
    IssueStatus status = IssueStatus::open;
    Priority priority = Priority::medium;
    std::optional<QString> dueDate;
    QString createdAt; // empty when the server sent none
    std::optional<qint64> createdBy;
    std::optional<QString> createdByUsername;
    std::optional<qint64> mapID;
    std::optional<qint64> assignedTo;
    std::optional<QString> assignedToUsername;

    bool operator==(const Issue &) const = default;

    // Strict like every record, except that an unreadable status reads as open and an
    // unreadable priority as medium. Throws Json::DecodeError.
    static Issue fromJson(const QJsonValue &value);
    static Issue fromJson(const Json::Value &value);
    QJsonObject toJson() const;

private:
    // The one reading of the record, for QJsonValue and Json::Value alike.
    template<typename V>
    static Issue read(const V &value);
};

// Agrees with equality: +0 and -0 hash alike.
size_t qHash(const Issue &issue, size_t seed = 0) noexcept;
