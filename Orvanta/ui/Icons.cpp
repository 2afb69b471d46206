/*
 * Turns SVG drawings from the resources into icons coloured at paint time. A symbolIcon call loads
 * the drawing's bytes, cached by name, and wraps them in an icon engine with its colours. On
 * painting, the engine picks the colour for the mode and either writes it into the SVG text or,
 * for drawings with cut-outs, builds a mask and tints it pixel by pixel. A name that cannot be
 * loaded gives a null icon.
 */
#include "ui/Icons.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The icons live in a static library, whose resource initialiser the linker would drop unreferenced.
static void initIconResources()
{
    // The static initialiser runs once, however often this is called. The function sits outside
    // the namespace because Q_INIT_RESOURCE cannot be used inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

QString resourcePath(const QString &symbolName)
{
    return QStringLiteral(":/icons/") + symbolName + QStringLiteral(".svg");
}

// Filled symbols draw the marks inside their shape in this colour: they are holes, through which
// whatever lies behind the icon shows, so the marks read on a light tint and on a dark one alike.
constexpr QByteArrayView cutOutColor = "#ffffff";

QByteArray tinted(const QByteArray &svg, const QColor &color)
{
    QByteArray out = svg;
    out.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // The opacity of the tint (a faded disabled colour) applies to the whole drawing.
    if (color.alpha() != 255) {
        // The colour name written above carries no alpha, so it goes on the root tag: an alpha of
        // 0.4 inserts opacity="0.400" right after "<svg".
        const QByteArray opacity = " opacity=\"" + QByteArray::number(color.alphaF(), 'f', 3) + "\"";
        const int svgTag = out.indexOf("<svg");
        if (svgTag >= 0)
            out.insert(svgTag + 4, opacity);
    }
    return out;
}

class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(QByteArray svg, QColor normal, QColor disabled, QColor selected)
        : m_svg(std::move(svg))
        , m_normal(normal)
        , m_disabled(disabled)
        , m_selected(selected)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        if (m_svg.contains(cutOutColor)) {
            paintWithCutOuts(painter, rect, colorFor(mode));
            return;
        }
        QSvgRenderer renderer(tinted(m_svg, colorFor(mode)));
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(painter, rect);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's content is undefined, and the drawing does not cover all of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The bundled drawings are square.
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(*this); }
    QString key() const override { return QStringLiteral("OrvantaSymbol"); }

private:
    // The drawing in white with its cut-outs in black gives, pixel by pixel, how much of the tint shows.
    void paintWithCutOuts(QPainter *painter, const QRect &rect, const QColor &color) const
    {
        // The mask is made in device pixels to stay sharp: a 16 x 16 rectangle at ratio 2 gets a
        // 32 x 32 image.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage coverage((QSizeF(rect.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (coverage.isNull())
            return;
        coverage.fill(Qt::transparent);
        {
            QByteArray svg = m_svg;
            // The cut-outs must be replaced first; in the other order the freshly whitened drawing
            // would turn black with them.
            svg.replace(cutOutColor, "#000000");
            svg.replace("currentColor", "#ffffff");
            QSvgRenderer renderer(svg);
            renderer.setAspectRatioMode(Qt::KeepAspectRatio);
            // This painter ends with the block, so drawing is finished before the pixels are read.
            QPainter drawing(&coverage);
            renderer.render(&drawing, QRectF(coverage.rect()));
        }
        const QRgb tint = color.rgb();
        for (int y = 0; y < coverage.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(coverage.scanLine(y));
            for (int x = 0; x < coverage.width(); ++x) {
                // Premultiplied white: the red channel is the drawing's opacity less the cut-outs'.
                const int alpha = qRound(qRed(line[x]) * color.alphaF());
                line[x] = qPremultiply(qRgba(qRed(tint), qGreen(tint), qBlue(tint), alpha));
            }
        }
        coverage.setDevicePixelRatio(scale);
        painter->drawImage(rect, coverage);
    }

    QColor colorFor(QIcon::Mode mode) const
    {
        switch (mode) {
        case QIcon::Disabled: return m_disabled;
        case QIcon::Selected: return m_selected;
        case QIcon::Normal:
        case QIcon::Active: break;
        }
        return m_normal;
    }

    QByteArray m_svg;
    QColor m_normal;
    QColor m_disabled;
    QColor m_selected;
};

// The result points into the cache, where a later insertion may move it, so copy the bytes before
// asking for another symbol. Failed lookups return null and are not cached.
const QByteArray *symbolSvg(const QString &symbolName)
{
    initIconResources();
    static QHash<QString, QByteArray> cache;
    auto it = cache.constFind(symbolName);
    if (it == cache.constEnd()) {
        QFile file(resourcePath(symbolName));
        // Refusing a slash keeps the lookup to names directly under the icons folder.
        if (symbolName.isEmpty() || symbolName.contains(u'/') || !file.open(QIODevice::ReadOnly))
            return nullptr;
        it = cache.insert(symbolName, file.readAll());
    }
    return &it.value();
}

QIcon makeIcon(const QString &symbolName, const QColor &normal, const QColor &disabled, const QColor &selected)
{
    const QByteArray *svg = symbolSvg(symbolName);
    if (!svg)
        return {};
    return QIcon(new SymbolIconEngine(*svg, normal, disabled, selected));
}

} // namespace

// Colours are copied from the palette now, so an existing icon does not follow a later palette
// change; build a new one then.
QIcon symbolIcon(const QString &symbolName, const QPalette &palette)
{
    return makeIcon(symbolName, palette.color(QPalette::Active, QPalette::WindowText),
                    palette.color(QPalette::Disabled, QPalette::WindowText),
                    palette.color(QPalette::Active, QPalette::HighlightedText));
}

QIcon symbolIcon(const QString &symbolName, const QColor &tint)
{
    QColor faded = tint;
    // The fading multiplies the tint's own opacity: 0.5 becomes 0.2 when disabled. Selected icons
    // keep the plain tint.
    faded.setAlphaF(tint.alphaF() * 0.4f);
    return makeIcon(symbolName, tint, faded, tint);
}

QStringList availableSymbolNames()
{
    initIconResources();
    QStringList names;
    const QStringList files = QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        names << file.chopped(4);
    // Dropping the four characters of ".svg" leaves names in the form symbolIcon takes.
    return names;
}
