#pragma once

#include <QString>

#include <exception>

// The one text a screen shows for a caught failure: an APIError's message, else the exception's
// own text.
QString failureText(std::exception_ptr failure);
