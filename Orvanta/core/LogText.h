#pragma once

#include <QString>
#include <QStringView>

// A text from outside (a server's message, request id or code) as it may go into a log line:
// control characters and line separators are written as escapes ("\n", "\u001b"), so the text
// can neither end the line nor forge another one nor drive a terminal.
QString escapedForLog(QStringView text);
