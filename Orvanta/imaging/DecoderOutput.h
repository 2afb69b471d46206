#pragma once

#include <QtGlobal>

#include <string>
#include <string_view>

#include <sys/types.h>

// What a decoder child writes on its standard output and error, passed on to the app's standard
// error as ASCII text, line by line, each line prefixed with the process: a sanitizer's report from
// a decoder reaches the log, and nothing a decoder writes can act on a terminal (set its title,
// write the clipboard, move the cursor over the prefix, reorder, hide or pile up text) or pass for
// the app's own line. Each piece written is one write() of at most a pipe's atomic size, prefix
// included, so a log collector reading through a pipe never finds a line without its prefix. Read
// without Qt and without waiting: the keeper thread reads it while the program's exit may be taking
// Qt's state apart.
class DecoderOutput
{
public:
    DecoderOutput() = default;
    ~DecoderOutput();
    DecoderOutput(const DecoderOutput &) = delete;
    DecoderOutput &operator=(const DecoderOutput &) = delete;

    // Reads from `fd` (non-blocking, owned from now on) for the process `pid`.
    void open(int fd, pid_t pid);
    // The descriptor to watch; -1 once the output closed, so that no poll wakes for it.
    int fd() const { return m_fd; }
    // Passes on what is there; the rest of its last line too when `ended`.
    void relay(bool ended = false);
    // Whether it wrote more than reaches the log (decoderOutputLoggedBytes).
    bool overflowed() const;

private:
    void writeLine(std::string_view line);

    int m_fd = -1;
    pid_t m_pid = -1;
    std::string m_partialLine;
    qint64 m_read = 0;
};

// `bytes` as ASCII text that reads back to exactly them: printable ASCII and tab kept, a backslash
// written as `\\`, every other byte as `\xNN`. Never more than four times as long as `bytes`.
std::string escapedDecoderOutput(std::string_view bytes);
