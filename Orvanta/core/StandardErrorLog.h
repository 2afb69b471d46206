#pragma once

#include <mutex>
#include <string_view>

// The app's standard error, written by the app's own messages and by the lines its decoder
// children write: one writer at a time, so that no line lands inside another. Written with the
// system's calls alone, under a lock that is never destroyed: a decode the program's exit waits for
// may still write while the exit takes Qt's state apart.
namespace standarderror {

// The most written at once: a pipe (a log collector reading slowly) keeps each such write whole.
inline constexpr size_t pieceBytes = 4096; // PIPE_BUF on Linux

std::recursive_mutex &lock();

// Writes `bytes` as they are, the caller holding lock(); each write() call the system makes of them
// lands whole in a pipe only when `bytes` are at most pieceBytes.
void writeHoldingLock(std::string_view bytes);

// From now on the app's own messages (qDebug, qWarning, ...) are written under lock(), by the
// handler they had.
void routeMessagesThroughLock();

} // namespace standarderror
