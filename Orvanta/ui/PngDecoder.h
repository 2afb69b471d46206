#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <atomic>
#include <memory>

// Decodes a PNG with libpng a row at a time straight into its shown size, at 8 bits a channel
// whatever the file's depth, palette or grey: only the result is held. An interlaced picture comes
// in seven passes over the whole picture, so it alone is held whole (at 8 bits a channel) first.
class PngDecoder
{
public:
    // Reads the header of `bytes`, which must outlive the decoder.
    explicit PngDecoder(const QByteArray &bytes);
    ~PngDecoder();
    PngDecoder(const PngDecoder &) = delete;
    PngDecoder &operator=(const PngDecoder &) = delete;

    bool isValid() const { return m_valid; }
    QSize size() const { return m_size; }
    // What the decode of a `target`-sized result holds at its peak, in bytes.
    qint64 heldBytes(QSize target) const;

    // The picture at `target` (no larger than size()); null on a damaged file or when `cancelled`
    // turns true. Read once.
    QImage read(QSize target, const std::atomic_bool *cancelled = nullptr);

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_valid = false;
    bool m_interlaced = false;
    bool m_alpha = false;
    QSize m_size;
};
