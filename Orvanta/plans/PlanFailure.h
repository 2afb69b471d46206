#pragma once

#include <QString>

#include <exception>
#include <optional>

// The text a plan screen shows for a failed operation: the APIError's message, or the fixed text
// the operation has for a refusal (403) when it has one, or the system's description of any other
// error.
QString planFailureText(std::exception_ptr failure, const std::optional<QString> &forbiddenText = std::nullopt);
