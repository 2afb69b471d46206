#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <atomic>
#include <memory>

// Decodes a JPEG with libjpeg straight into its shown size: libjpeg scales by eighths while it
// reads, the rest is scaled row by row, so the full-size picture is never held. What libjpeg
// itself will hold is read from the header by libjpeg: a picture coded in several scans
// (progressive, or sequential with a first scan that does not carry every component) is kept
// whole as coefficients until its last scan.
class JpegDecoder
{
public:
    // Reads the header of `bytes`, which must outlive the decoder.
    explicit JpegDecoder(const QByteArray &bytes);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // Whether the header was read: the markers up to the first scan.
    bool isValid() const { return m_valid; }
    QSize size() const { return m_size; }
    // Whether libjpeg keeps the whole picture's coefficients before it gives any row.
    bool heldWhole() const { return m_heldWhole; }
    // What the decode of a `target`-sized result holds at its peak, in bytes.
    qint64 heldBytes(QSize target) const;

    // The picture at `target` (no larger than size()); null on a fatal error, when `cancelled`
    // turns true, or when libjpeg would need more than `maxBytes`.
    QImage read(QSize target, qint64 maxBytes, const std::atomic_bool *cancelled = nullptr);

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_valid = false;
    bool m_heldWhole = true;
    QSize m_size;
    qint64 m_coefficientBytes = 0;
};
