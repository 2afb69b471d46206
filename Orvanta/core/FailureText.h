#pragma once

#include <QString>

#include <exception>

// The one text a screen shows for a failed server call: the APIError's message (the
// server's own wording, else the status text), or, where the screen lists them, its validation
// messages one per line; any other error gives its own description.
enum class ValidationMessages { ignored, listed };
QString failureText(std::exception_ptr failure, ValidationMessages validation = ValidationMessages::ignored);
