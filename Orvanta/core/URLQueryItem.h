#pragma once

#include <QString>

#include <optional>

// One query parameter of a request, in the order it is sent; a parameter may have no value.
struct URLQueryItem
{
    QString name;
    std::optional<QString> value;

    bool operator==(const URLQueryItem &) const = default;
};
