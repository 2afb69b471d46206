/*
 * Puts the writers of standard error behind one process-wide recursive mutex, which callers of
 * writeHoldingLock() hold and the installed Qt message handler takes for itself.
 */
#include "core/StandardErrorLog.h"

#include <QtGlobal>

#include <unistd.h>

#include <cerrno>

namespace standarderror {

namespace {

QtMessageHandler previousHandler = nullptr;

void handleUnderLock(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const std::lock_guard held(lock());
    previousHandler(type, context, message);
}

} // namespace

std::recursive_mutex &lock()
{
    static auto *const shared = new std::recursive_mutex;
    return *shared;
}

void writeHoldingLock(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data() + at, bytes.size() - at);
        // Interrupted by a signal before a byte was written: the same rest is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        at += size_t(written);
    }
}

void routeMessagesThroughLock()
{
    const std::lock_guard held(lock());
    // Installed once only: a second time, previousHandler would become this wrapper, which would
    // then call itself without end.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(handleUnderLock);
}

} // namespace standarderror
