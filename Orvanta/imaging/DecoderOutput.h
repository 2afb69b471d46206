#pragma once

#include <QtGlobal>

#include <string>
#include <string_view>

#include <sys/types.h>

// What a decoder child writes on its standard output and error, passed on to the app's standard
// error as text, line by line, each line prefixed with the process: a sanitizer's report from a
// decoder reaches the log, and nothing a decoder writes can act on a terminal (set its title, write
// the clipboard, move the cursor over the prefix, reorder or hide text) or pass for the app's own
// line. Read without Qt and without waiting: the keeper thread reads it while the program's exit may
// be taking Qt's state apart.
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

private:
    void writeLine(std::string_view line);

    int m_fd = -1;
    pid_t m_pid = -1;
    std::string m_partialLine;
    qint64 m_logged = 0;
};

// `bytes` as text that reads back to exactly them: UTF-8 kept, a backslash written as `\\`, and as
// `\xNN` each byte that is not UTF-8 and each byte of a character that acts on a terminal or log
// viewer instead of showing: every control character but tab (C0, DEL, C1), every format character
// (bidi embeddings, overrides, isolates and marks; zero-width characters, soft hyphen, byte order
// mark, tags), the line and paragraph separators, and the characters shown as nothing (Hangul
// fillers, variation selectors). Never more than four times as long as `bytes`.
std::string escapedDecoderOutput(std::string_view bytes);

// Whether escapedDecoderOutput() writes the character `code` as the `\xNN` of its bytes.
bool isEscapedInDecoderOutput(char32_t code);
