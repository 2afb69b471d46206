/*
 * Finds texts in a widget that contrast too little with what lies behind them. drawnTexts()
 * renders the widget into a paint device that notes each text's box and pen colour instead of
 * making pixels. measuredTexts() looks those boxes up in a real image of the widget and estimates
 * the background and the text colour that shows; unreadableTexts() reports the weak ones. Boxes
 * and image are matched by position alone, so the image must show the widget at the same size and
 * in the same state.
 */
#include "support/TextContrast.h"

#include "ui/Theme.h"

#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Draws nothing; keeps the texts it is asked to draw.
class TextRecordingEngine : public QPaintEngine
{
public:
    // Claiming every feature keeps QPainter from emulating missing ones itself.
    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    // Nothing is mirrored here because drawTextItem() reads transform, clip, pen and opacity from
    // the painter at the moment of the call.
    void updateState(const QPaintEngineState &) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath &) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF &origin, const QTextItem &item) override
    {
        const QString text = item.text().trimmed();
        if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
            return; // a separator or an ornament, not information
        QPainter *p = painter();
        const QTransform toDevice = p->deviceTransform();
        // The origin lies on the baseline, so the box starts one ascent above it: origin (10,30),
        // ascent 12, descent 3 and width 50 give a box at (10,18) of 50 by 15 before the
        // transform.
        QRectF box = toDevice.mapRect(QRectF(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        if (p->hasClipping())
            box &= toDevice.mapRect(p->clipBoundingRect());
        // The system clip is already in device coordinates and needs no mapping. Both clips count
        // by their bounding rectangle, so a text behind an irregular clip may be kept.
        if (!systemClip().isEmpty())
            box &= QRectF(systemClip().boundingRect());
        if (box.isEmpty())
            return;
        // Painter opacity is folded into the alpha: a pen at 0.8 drawn at opacity 0.5 is noted as
        // 0.4.
        QColor color = p->pen().color();
        color.setAlphaF(float(color.alphaF() * p->opacity()));
        texts.append({text, box.toAlignedRect(), color, false});
    }

    QList<DrawnText> texts;
};

class TextRecordingDevice : public QPaintDevice
{
public:
    explicit TextRecordingDevice(QSize size)
        : m_size(size)
    {
    }

    QPaintEngine *paintEngine() const override { return &m_engine; }
    QList<DrawnText> texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // Sizes in millimetres follow from 96 dpi: 960 pixels are 10 inches, or 254 mm. A pixel
        // ratio of 1 keeps the noted boxes in the widget's logical pixels.
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    // Mutable because paintEngine() is const, yet painting adds to the engine's texts.
    mutable TextRecordingEngine m_engine;
};

// A noted text does not know its widget, so the deepest child under the box's centre stands for
// it. isEnabled() is also false when a parent is disabled.
bool drawnByDisabledWidget(QWidget &root, const QRect &box)
{
    const QWidget *at = root.childAt(box.center());
    if (!at)
        at = &root;
    return !at->isEnabled();
}

// The colour most pixels of `box` have (channels grouped in steps of 4, so a faint gradient stays one
// colour), as the mean of those pixels.
QColor dominantColor(const QImage &image, const QRect &box)
{
    // The mask clears the two low bits of each channel and the alpha, so 200 to 203 all count as
    // 200. The box must lie inside the image.
    QHash<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[image.pixel(x, y) & 0x00fcfcfc];
    }
    QRgb bin = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            bin = it.key();
        }
    }
    qint64 red = 0, green = 0, blue = 0, n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if ((pixel & 0x00fcfcfc) == bin) {
                red += qRed(pixel);
                green += qGreen(pixel);
                blue += qBlue(pixel);
                ++n;
            }
        }
    }
    return n == 0 ? QColor() : QColor(int(red / n), int(green / n), int(blue / n));
}

// The glyph pixel of `box` that stands out most from `background`: among the pixels that lie between
// the background and the pen's colour (what anti-aliasing makes of the text), the one nearest the
// pen. Pixels of other colours (an icon, a border) are not the text's.
std::optional<QColor> strongestGlyphPixel(const QImage &image, const QRect &box, const QColor &background, const QColor &pen)
{
    // Each pixel is projected onto the line from background (t = 0) to pen (t = 1). For black on
    // white, grey 128 gives t of about 0.5 and is accepted. Pure red gives t of about 0.67 but
    // lies about 208 off the line, beyond the tolerance of about 74, and is skipped.
    const qreal dr = pen.red() - background.red(), dg = pen.green() - background.green(), db = pen.blue() - background.blue();
    const qreal length2 = dr * dr + dg * dg + db * db;
    // Pen and background are the same colour: there is no line to measure along, and the division
    // below would be by zero.
    if (length2 < 1)
        return std::nullopt;
    const qreal tolerance = 0.15 * std::sqrt(length2) + 8;
    std::optional<QColor> strongest;
    qreal best = 0.1; // fainter than a tenth of the way: the background's own noise
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const qreal pr = qRed(pixel) - background.red(), pg = qGreen(pixel) - background.green(), pb = qBlue(pixel) - background.blue();
            const qreal t = (pr * dr + pg * dg + pb * db) / length2;
            if (t <= best || t > 1.2)
                continue;
            const qreal er = pr - t * dr, eg = pg - t * dg, eb = pb - t * db;
            if (std::sqrt(er * er + eg * eg + eb * eb) > tolerance)
                continue;
            best = t;
            strongest = QColor::fromRgb(pixel);
        }
    }
    return strongest;
}

} // namespace

QList<DrawnText> drawnTexts(QWidget &widget)
{
    TextRecordingDevice device(widget.size());
    {
        // The inner scope ends the painter before the texts are read and the device goes away.
        QPainter painter(&device);
        widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QList<DrawnText> texts = device.texts();
    for (DrawnText &text : texts)
        text.disabledWidget = drawnByDisabledWidget(widget, text.box);
    return texts;
}

QList<MeasuredText> measuredTexts(QWidget &widget, const QImage &rendered)
{
    const QImage image = rendered.convertToFormat(QImage::Format_RGB32);
    const qreal scale = rendered.devicePixelRatio();
    QList<MeasuredText> measured;
    for (const DrawnText &text : drawnTexts(widget)) {
        // Boxes are in logical pixels, the image in physical ones: at ratio 2, (10,18) 50 by 15
        // becomes (20,36) 100 by 30. Cutting to the image keeps the pixel lookups in range.
        const QRect box = QRectF(QRectF(text.box).topLeft() * scale, QRectF(text.box).size() * scale).toAlignedRect() & image.rect();
        if (box.isEmpty())
            continue;
        const QColor background = dominantColor(image, box);
        // A translucent pen does not show at its own colour, so the search aims at the colour it
        // gives on this background.
        const QColor pen = composedOver(text.color, background);
        const std::optional<QColor> glyph = strongestGlyphPixel(image, box, background, pen);
        const qreal penRatio = contrastRatio(pen, background);
        // A pen too close to the background is kept even without a glyph pixel, and is then judged
        // by its own colour.
        if (!glyph && penRatio >= minimumTextContrast)
            continue; // drawn where it does not show (covered, or cut off)
        const QColor shown = glyph.value_or(pen);
        measured.append({text, background, shown, contrastRatio(shown, background)});
    }
    return measured;
}

QStringList unreadableTexts(QWidget &widget, const QImage &rendered, const QStringList &exempt)
{
    QStringList faults;
    for (const MeasuredText &text : measuredTexts(widget, rendered)) {
        // An exemption has to equal the whole trimmed text; part of it does not match.
        if (text.ratio >= minimumTextContrast || text.drawn.disabledWidget || exempt.contains(text.drawn.text))
            continue;
        // The colour printed is the pen's, with its alpha when translucent, while the ratio comes
        // from the colour found in the image, so the two need not agree.
        faults.append(u"«%1» at %2,%3: %4 on %5, %6:1"_s.arg(text.drawn.text)
                          .arg(text.drawn.box.x())
                          .arg(text.drawn.box.y())
                          .arg(text.drawn.color.name(text.drawn.color.alpha() < 255 ? QColor::HexArgb : QColor::HexRgb),
                               text.background.name())
                          .arg(text.ratio, 0, 'f', 2));
    }
    return faults;
}
