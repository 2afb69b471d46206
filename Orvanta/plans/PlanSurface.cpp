#include "plans/PlanSurface.h"

#include "core/AppSettings.h"
#include "ui/RemoteImageLoader.h"
#include "plans/PlanGeometry.h"
#include "plans/PlanViewModel.h"
#include "ui/IssueLabels.h"
#include "ui/Theme.h"

#include <QContextMenuEvent>
#include <QCoroFuture>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <utility>

namespace {

// Half the size of the largest pin image; what a pin change repaints around its centre.
constexpr double pinReach = (PlanSurface::highlightDiameter + PlanSurface::highlightOutline) / 2 + 1;
constexpr double pinHitRadius = (PlanSurface::pinDiameter + PlanSurface::pinOutline) / 2 + 1;

// Half the side of a pin's image.
constexpr double pinImageReach(bool highlighted)
{
    return highlighted ? pinReach : pinHitRadius;
}

int pinLook(IssueStatus status, Priority priority, bool highlighted)
{
    return int(status) * 16 + int(priority) * 2 + (highlighted ? 1 : 0);
}

struct Composition
{
    QImage composed; // the plan with its layers
    QImage scaled;   // that at the size it is displayed at, when it is scaled whole
    bool onGuiThread = false;
};

// Rows composed between two looks at the stop flag: a newer change or a closed screen should not
// wait for a whole plan's worth of layers.
constexpr int compositionBand = 256;

// Lets go of a picture on another thread: giving a plan's worth of memory back to the system
// takes tens of milliseconds.
void releaseAway(QImage image)
{
    if (!image.isNull())
        QThreadPool::globalInstance()->start([image = std::move(image)]() mutable { image = QImage(); });
}

// None once `stop` is set.
std::optional<Composition> compose(const QImage &plan, const QList<QImage> &layers, QSize displayed,
                                   const std::atomic_bool &stop)
{
    Composition result;
    result.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    result.composed = plan;
    QImage composed = layers.isEmpty() ? QImage() : plan.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!composed.isNull()) { // else a plan with no room for its layers shows alone
        QPainter painter(&composed);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(PlanSurface::layerOpacity);
        const QRectF whole(composed.rect());
        for (int top = 0; top < composed.height(); top += compositionBand) {
            if (stop)
                return std::nullopt;
            // Each layer is drawn whole, clipped to the band: its pixels come out as in one pass.
            painter.setClipRect(QRect(0, top, composed.width(), compositionBand));
            for (const QImage &layer : layers)
                painter.drawImage(whole, layer);
        }
        painter.end();
        result.composed = composed;
    }
    if (stop)
        return std::nullopt;
    if (PlanImageCache::scalesWhole(result.composed.size(), displayed))
        result.scaled = PlanImageCache::scaledDown(result.composed, displayed);
    return result;
}

} // namespace

PlanSurface::PlanSurface(PlanViewModel *model, AppSettings *settings, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("planSurface"));
    setAccessibleName(QStringLiteral("Plano"));

    connect(model, &PlanViewModel::planImageChanged, this, [this] {
        m_layerImages.clear();
        m_layersRequested.clear();
        m_layerTicket = m_layerWork.begin(); // layers of the previous plan arrive too late
        showPlanAlone();
        loadLayers();
        rebuildPins();
        rebuildZones();
    });
    connect(model, &PlanViewModel::mapDetailChanged, this, &PlanSurface::loadLayers);
    connect(model, &PlanViewModel::visibleLayerIDsChanged, this, &PlanSurface::recompose);
    connect(model, &PlanViewModel::zonesChanged, this, &PlanSurface::rebuildZones);
    connect(model, &PlanViewModel::coordinateSpaceChanged, this, [this] {
        rebuildPins();
        rebuildZones();
    });
    connect(model, &PlanViewModel::issuesChanged, this, &PlanSurface::rebuildPins);
    connect(model, &PlanViewModel::highlightedIssueIDChanged, this, &PlanSurface::rebuildPins);
    connect(model, &PlanViewModel::isDrawingZoneChanged, this, [this] {
        setCursor(m_model->isDrawingZone() || m_model->isPlacingIssue() ? Qt::CrossCursor : Qt::ArrowCursor);
        if (!m_model->isDrawingZone())
            updateDrawing(std::nullopt, std::nullopt);
    });
    connect(model, &PlanViewModel::isPlacingIssueChanged, this, [this] {
        setCursor(m_model->isDrawingZone() || m_model->isPlacingIssue() ? Qt::CrossCursor : Qt::ArrowCursor);
    });

    showPlanAlone();
    loadLayers();
    rebuildPins();
    rebuildZones();
}

PlanSurface::~PlanSurface()
{
    if (m_stopComposition)
        *m_stopComposition = true;
}

// Content ---------------------------------------------------------------------------------------

void PlanSurface::showPlanAlone()
{
    m_compositionWork.cancel();
    if (m_stopComposition)
        *m_stopComposition = true;
    showComposition(m_model->planImage(), {});
}

void PlanSurface::recompose()
{
    if (m_model->planImage().isNull()) {
        showPlanAlone();
        return;
    }
    m_compositionTicket = m_compositionWork.begin();
    if (m_stopComposition)
        *m_stopComposition = true;
    if (!m_composing)
        runCompositions(); // else the running one, stopped, makes way for this
}

QCoro::Task<> PlanSurface::runCompositions()
{
    const QPointer<PlanSurface> self(this);
    m_composing = true;
    // One composition at a time, of the latest change: each holds a plan of pixels, 256 MB at most.
    for (ScreenWork::Ticket ticket = m_compositionTicket; ticket; ticket = m_compositionTicket) {
        const QImage plan = m_model->planImage();
        QList<QImage> layers;
        if (const std::optional<MapDetail> &detail = m_model->mapDetail()) {
            for (const MapLayer &layer : detail->layers) {
                if (m_model->visibleLayerIDs().contains(layer.id) && m_layerImages.contains(layer.id))
                    layers.append(m_layerImages.value(layer.id));
            }
        }
        const QSize displayed = displayedPlanPixels();
        const auto stop = std::make_shared<std::atomic_bool>(false);
        m_stopComposition = stop;
        // Handed over in a slot of their own, the pictures have no other owner here (a future
        // would keep a copy until it is gone) and can be let go of away from the GUI thread.
        const auto result = std::make_shared<std::optional<Composition>>();
        try {
            co_await QtConcurrent::run(
                [plan, layers, displayed, stop, result] { *result = compose(plan, layers, displayed, *stop); });
        } catch (...) {
            // Shown as a plan that could not be composed.
        }
        std::optional<Composition> composition = std::move(*result);
        if (!self) {
            if (composition)
                releaseAway(std::move(composition->composed));
            co_return;
        }
        if (composition && composition->onGuiThread)
            ++m_compositionCounts.onGuiThread;
        if (!ticket) {
            ++m_compositionCounts.dropped;
            if (composition)
                releaseAway(std::move(composition->composed));
            continue;
        }
        ++m_compositionCounts.shown;
        if (composition)
            showComposition(std::move(composition->composed), composition->scaled);
        else
            showComposition(plan, {});
        break;
    }
    m_stopComposition.reset();
    m_composing = false;
}

void PlanSurface::showComposition(QImage composed, const QImage &scaled)
{
    QImage previous = std::exchange(m_composed, std::move(composed));
    m_cache.setSource(m_composed, scaled);
    releaseAway(std::move(previous));
    m_tiles.clear();
    update();
}

QSize PlanSurface::displayedPlanPixels() const
{
    return (QSizeF(m_planSize) * devicePixelRatioF()).toSize();
}

void PlanSurface::loadLayers()
{
    const std::optional<MapDetail> &detail = m_model->mapDetail();
    if (!detail || !m_settings || m_model->planImage().isNull())
        return;
    for (const MapLayer &layer : detail->layers) {
        if (m_layersRequested.contains(layer.id))
            continue;
        const std::optional<QUrl> url = m_settings->resolveURL(layer.fileURL);
        if (!url)
            continue; // an unusable address is simply not drawn
        m_layersRequested.insert(layer.id);
        loadLayer(layer.id, *url, m_layerTicket);
    }
}

QCoro::Task<> PlanSurface::loadLayer(qint64 layerID, QUrl url, ScreenWork::Ticket ticket)
{
    try {
        // Drawn stretched over the plan as decoded: no more pixels than the plan's are needed.
        const RemoteImage image = co_await loadRemoteImage(url, this, m_model ? m_model->planImage().size() : QSize());
        if (!ticket)
            co_return;
        m_layerImages.insert(layerID, image.image);
        if (m_model && m_model->visibleLayerIDs().contains(layerID))
            recompose();
    } catch (...) {
        // A layer that cannot be loaded is simply not drawn.
    }
}

void PlanSurface::rebuildPins()
{
    const PlanCoordinateSpace space = m_model->coordinateSpace();
    const std::optional<qint64> highlighted = m_model->highlightedIssueID();
    std::vector<Pin> pins;
    pins.reserve(size_t(m_model->issues().size()));
    for (const Issue &issue : m_model->issues()) {
        const std::optional<QPointF> fraction = PlanGeometry::pinFraction(issue, space);
        if (!fraction)
            continue;
        pins.push_back(Pin{issue.id, *fraction, issue.status, issue.priority, highlighted == issue.id,
                           issue.title + QStringLiteral(" · ") + label(issue.status) + QStringLiteral(" · ")
                               + label(issue.priority)});
    }

    // Repaint only the pins that changed: grouped by id, a group that differs repaints where its
    // pins were and where they are now. Drawing order is list order, and an overlap only matters
    // inside a changed pin's own area.
    QHash<qint64, std::pair<QList<const Pin *>, QList<const Pin *>>> groups;
    for (const Pin &pin : m_pins)
        groups[pin.id].first.append(&pin);
    for (const Pin &pin : pins)
        groups[pin.id].second.append(&pin);
    QRegion dirty;
    int changed = 0;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const auto &[before, after] = it.value();
        bool same = before.size() == after.size();
        for (qsizetype i = 0; same && i < before.size(); ++i)
            same = *before.at(i) == *after.at(i);
        if (same)
            continue;
        ++changed;
        for (const Pin *pin : before)
            dirty += pinRect(*pin).toAlignedRect();
        for (const Pin *pin : after)
            dirty += pinRect(*pin).toAlignedRect();
    }
    m_pins = std::move(pins);
    if (updateMargin(true))
        return; // all of it is drawn anew
    if (changed > 64) {
        m_tiles.clear();
        update();
    } else if (!dirty.isEmpty()) {
        for (const QRect &rect : dirty)
            m_tiles.redraw(QRectF(QPointF(rect.topLeft()) * m_ratio, QSizeF(rect.size()) * m_ratio).toAlignedRect());
        update(dirty);
    }
}

void PlanSurface::rebuildZones()
{
    m_zones.clear();
    const PlanCoordinateSpace space = m_model->coordinateSpace();
    for (const MapZone &zone : m_model->zones()) {
        const QList<QList<QPointF>> rings = zone.normalizedPolygons(space);
        // Only the outer ring is drawn; holes and extra parts are not.
        if (rings.isEmpty() || rings.first().size() < 3)
            continue;
        const QPolygonF ring(rings.first());
        m_zones.push_back(Zone{zone, ring, ring.boundingRect(), colorFromHex(zone.color)});
    }
    m_tiles.clear();
    update();
}

// Geometry --------------------------------------------------------------------------------------

void PlanSurface::setPlanSize(const QSize &size)
{
    if (size == m_planSize)
        return;
    m_planSize = size;
    if (!updateMargin(false))
        resize(m_planSize + 2 * m_margin);
}

QRect PlanSurface::planRect() const
{
    return {QPoint(m_margin.width(), m_margin.height()), m_planSize};
}

QPointF PlanSurface::toWidget(const QPointF &fraction) const
{
    return {m_margin.width() + fraction.x() * m_planSize.width(), m_margin.height() + fraction.y() * m_planSize.height()};
}

QSize PlanSurface::pinMargin() const
{
    // Only tasks outside the plan's units widen it: a pin on the plan's edge is cut by the edge as
    // the plan is. Pins further out than the plan's own size stay cut.
    const double w = m_planSize.width();
    const double h = m_planSize.height();
    double x = 0;
    double y = 0;
    for (const Pin &pin : m_pins) {
        const QPointF at(pin.fraction.x() * w, pin.fraction.y() * h);
        if (pin.fraction.x() < 0 || pin.fraction.x() > 1)
            x = std::max(x, (pin.fraction.x() < 0 ? -at.x() : at.x() - w) + pinReach);
        if (pin.fraction.y() < 0 || pin.fraction.y() > 1)
            y = std::max(y, (pin.fraction.y() < 0 ? -at.y() : at.y() - h) + pinReach);
    }
    return {int(std::ceil(std::min(x, w))), int(std::ceil(std::min(y, h)))};
}

bool PlanSurface::updateMargin(bool keepPlanInPlace)
{
    const QSize margin = pinMargin();
    if (margin == m_margin)
        return false;
    const QSize moved = margin - m_margin;
    m_margin = margin;
    m_tiles.clear();
    resize(m_planSize + 2 * m_margin);
    update();
    if (keepPlanInPlace)
        emit planMoved(QPoint(moved.width(), moved.height()));
    return true;
}

QPointF PlanSurface::fractionAt(const QPointF &point) const
{
    return PlanGeometry::fractionAt(point - QPointF(planRect().topLeft()), QSizeF(m_planSize));
}

QRectF PlanSurface::pinRect(const Pin &pin) const
{
    const QPointF center = toWidget(pin.fraction);
    return {center - QPointF(pinReach, pinReach), QSizeF(2 * pinReach, 2 * pinReach)};
}

std::optional<QPointF> PlanSurface::pinCenter(qint64 issueID) const
{
    for (const Pin &pin : m_pins) {
        if (pin.id == issueID)
            return toWidget(pin.fraction);
    }
    return std::nullopt;
}

std::optional<qint64> PlanSurface::issueAt(const QPointF &point) const
{
    // The last pin is drawn on top, so it is hit first.
    for (auto it = m_pins.crbegin(); it != m_pins.crend(); ++it) {
        const QPointF center = toWidget(it->fraction);
        if (std::hypot(point.x() - center.x(), point.y() - center.y()) <= pinHitRadius)
            return it->id;
    }
    return std::nullopt;
}

std::optional<MapZone> PlanSurface::zoneAt(const QPointF &point) const
{
    if (issueAt(point) || m_planSize.isEmpty())
        return std::nullopt;
    const QPointF fraction((point.x() - m_margin.width()) / m_planSize.width(),
                           (point.y() - m_margin.height()) / m_planSize.height());
    for (auto it = m_zones.crbegin(); it != m_zones.crend(); ++it) {
        if (it->ring.containsPoint(fraction, Qt::WindingFill))
            return it->zone;
    }
    return std::nullopt;
}

QString PlanSurface::toolTipAt(const QPointF &point) const
{
    if (const std::optional<qint64> id = issueAt(point)) {
        for (auto it = m_pins.crbegin(); it != m_pins.crend(); ++it) {
            if (it->id == *id)
                return it->toolTip;
        }
    }
    if (const std::optional<MapZone> zone = zoneAt(point))
        return zone->name;
    return {};
}

QRectF PlanSurface::drawingRect() const
{
    if (!m_drawStart || !m_drawCurrent)
        return {};
    return QRectF(toWidget(*m_drawStart), toWidget(*m_drawCurrent)).normalized();
}

void PlanSurface::updateDrawing(const std::optional<QPointF> &start, const std::optional<QPointF> &current)
{
    const QRectF before = drawingRect();
    m_drawStart = start;
    m_drawCurrent = current;
    const QRectF after = drawingRect();
    QRegion dirty;
    if (!before.isNull())
        dirty += before.adjusted(-3, -3, 3, 3).toAlignedRect();
    if (!after.isNull())
        dirty += after.adjusted(-3, -3, 3, 3).toAlignedRect();
    if (!dirty.isEmpty())
        update(dirty);
}

void PlanSurface::setLiveResize(bool live)
{
    if (m_liveResize == live)
        return;
    m_liveResize = live;
    update();
}

// Painting --------------------------------------------------------------------------------------

const QImage &PlanSurface::pinImage(const Pin &pin)
{
    const int look = pinLook(pin.status, pin.priority, pin.highlighted);
    if (const auto found = m_pinImages.constFind(look); found != m_pinImages.constEnd())
        return *found;
    // As small as the look allows: most pins are blended at every full repaint.
    const qreal ratio = devicePixelRatioF();
    const double reach = pinImageReach(pin.highlighted);
    const int side = int(std::ceil(2 * reach * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center(reach, reach);
    if (pin.highlighted) {
        const double r = (highlightDiameter - highlightOutline) / 2;
        painter.setPen(QPen(palette().color(QPalette::Highlight), highlightOutline));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(center, r, r);
    }
    const double r = (pinDiameter - pinOutline) / 2;
    painter.setPen(QPen(color(pin.priority), pinOutline));
    painter.setBrush(color(pin.status));
    painter.drawEllipse(center, r, r);
    painter.end();
    return *m_pinImages.insert(look, image);
}

void PlanSurface::paintZonesAndPins(QPainter &painter, const QRectF &exposed)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform toPlan = QTransform::fromTranslate(m_margin.width(), m_margin.height())
                                  .scale(m_planSize.width(), m_planSize.height());
    for (const Zone &zone : m_zones) {
        if (!toPlan.mapRect(zone.bounds).adjusted(-2, -2, 2, 2).intersects(exposed))
            continue;
        QColor fill = zone.color;
        fill.setAlphaF(0.22f);
        painter.setPen(QPen(zone.color, 2));
        painter.setBrush(fill);
        painter.drawPolygon(toPlan.map(zone.ring));
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Pin &pin : m_pins) {
        const double reach = pinImageReach(pin.highlighted);
        const QRectF area(toWidget(pin.fraction) - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
        if (!area.intersects(exposed))
            continue;
        painter.drawImage(area.topLeft(), pinImage(pin));
    }
}

void PlanSurface::drawPicture(QPainter &painter, const QRect &area)
{
    const QPoint origin = (QPointF(planRect().topLeft()) * m_ratio).toPoint();
    painter.translate(origin);
    m_cache.paint(painter, area.translated(-origin));
    painter.translate(-origin);
    painter.scale(m_ratio, m_ratio);
    paintZonesAndPins(painter, QRectF(QPointF(area.topLeft()) / m_ratio, QSizeF(area.size()) / m_ratio));
}

void PlanSurface::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (const qreal ratio = devicePixelRatioF(); ratio != m_ratio) {
        m_ratio = ratio;
        m_pinImages.clear();
        m_tiles.clear();
    }
    if (m_liveResize) {
        // A pinch in progress: stretched from the plan as it is, zones and pins drawn directly.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(planRect()), m_composed);
        paintZonesAndPins(painter, event->rect());
    } else {
        m_cache.setTargetSize(displayedPlanPixels());
        m_tiles.setSize((QSizeF(size()) * m_ratio).toSize());
        painter.save();
        painter.scale(1 / m_ratio, 1 / m_ratio);
        for (const QRect &exposed : event->region())
            m_tiles.paint(painter, QRectF(QPointF(exposed.topLeft()) * m_ratio, QSizeF(exposed.size()) * m_ratio).toAlignedRect());
        painter.restore();
    }

    if (const QRectF drawing = drawingRect(); m_drawStart && m_drawCurrent) {
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = themePurple();
        fill.setAlphaF(0.2f);
        painter.setPen(QPen(themePurple(), 2));
        painter.setBrush(fill);
        painter.drawRect(drawing);
    }
}

void PlanSurface::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_pinImages.clear();
        m_tiles.clear();
        update();
    }
    QWidget::changeEvent(event);
}

// Input -----------------------------------------------------------------------------------------

void PlanSurface::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Around the plan lie only the pins of tasks outside it.
    if (!QRectF(planRect()).contains(event->position()) && !issueAt(event->position()))
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressPosition = event->position();
}

void PlanSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed)
        dragTo(event->position());
}

void PlanSurface::dragTo(const QPointF &position)
{
    // Whatever the mode, a press that moved this far is a drag and no longer a click.
    if (!m_dragging) {
        const QPointF moved = position - m_pressPosition;
        if (std::hypot(moved.x(), moved.y()) < dragThreshold)
            return;
        m_dragging = true;
    }
    if (!m_model->isDrawingZone())
        return;
    // The rectangle starts where the press began, not where the drag was recognised.
    updateDrawing(m_drawStart.value_or(fractionAt(m_pressPosition)), fractionAt(position));
}

void PlanSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    dragTo(event->position()); // a release away from the press without moves in between is a drag too
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        if (!m_model->isDrawingZone())
            return;
        const std::optional<QPointF> start = m_drawStart;
        updateDrawing(std::nullopt, std::nullopt);
        if (start)
            emit zoneDrawn(*start, fractionAt(event->position()));
        return;
    }
    // A click: the pointer stayed within the drag threshold of the press, which is where it counts.
    if (const std::optional<qint64> id = issueAt(m_pressPosition)) {
        emit issueActivated(*id);
        return;
    }
    if (m_model->isPlacingIssue())
        emit placeRequested(fractionAt(m_pressPosition));
}

void PlanSurface::contextMenuEvent(QContextMenuEvent *event)
{
    if (const std::optional<MapZone> zone = zoneAt(event->pos()))
        emit zoneMenuRequested(*zone, event->globalPos());
}

bool PlanSurface::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}
