#pragma once

#include "core/IssueStatus.h"
#include "core/MapZone.h"
#include "core/Priority.h"
#include "plans/PlanImageCache.h"
#include "plans/PlanTileCache.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class AppSettings;
class PlanViewModel;

// The plan as one painted widget, scrolled by the canvas: the plan image with its visible layers
// (at 0.7 opacity), the zones, the task pins and the rectangle being drawn. It is the displayed
// plan (planRect) and, when tasks lie outside the plan's units, an even margin around it that holds
// their pins. It turns mouse input into the canvas's actions: a drag in drawing mode draws a zone, a
// click in placing mode picks a point, a click on a pin opens its task, the context menu of a zone
// offers its deletion.
//
// Painting only copies pixels: the plan and its layers are composed once per change of layers and
// scaled once per zoom step (PlanImageCache); pins are stamped from images made once per look; and
// the finished picture with its zones and pins is kept in tiles (PlanTileCache) that a repaint
// copies. A plan may be 8192 pixels square, so the composition runs away from the GUI thread and
// brings the scaled copy for the current zoom with it; the picture shown stays until it arrives,
// and only the composition of the latest layers is shown. A pin that a live event adds, moves or removes redraws and repaints only its own
// neighbourhood; the rectangle being drawn is painted over the tiles.
class PlanSurface : public QWidget
{
    Q_OBJECT

public:
    static constexpr double pinDiameter = 14;
    static constexpr double pinOutline = 2;
    static constexpr double highlightDiameter = 28;
    static constexpr double highlightOutline = 3;
    static constexpr int dragThreshold = 4;
    static constexpr double layerOpacity = 0.7;

    PlanSurface(PlanViewModel *model, AppSettings *settings, QWidget *parent = nullptr);
    ~PlanSurface() override;

    // The displayed plan's size; the widget takes it with the pins' margin around it.
    void setPlanSize(const QSize &size);
    // Where the plan lies in this widget.
    QRect planRect() const;

    // While a pinch runs the plan is stretched from the current scaled copy instead of being
    // scaled anew for every step of the gesture.
    void setLiveResize(bool live);

    // The fraction of the plan under a point of this widget, clamped to the plan.
    QPointF fractionAt(const QPointF &point) const;
    // The task whose pin is under `point` (the topmost), and the zone under it (pins excluded).
    std::optional<qint64> issueAt(const QPointF &point) const;
    std::optional<MapZone> zoneAt(const QPointF &point) const;
    // The tooltip of what lies under `point`: a pin's title, status and priority, or a zone's name.
    QString toolTipAt(const QPointF &point) const;
    // Where a task's pin is centred in this widget, when it has one.
    std::optional<QPointF> pinCenter(qint64 issueID) const;

    // The rectangle of a zone drag in progress, as fractions.
    std::optional<QPointF> drawStartFraction() const { return m_drawStart; }
    std::optional<QPointF> drawCurrentFraction() const { return m_drawCurrent; }

    const PlanImageCache &imageCache() const { return m_cache; }
    const PlanTileCache &tileCache() const { return m_tiles; }
    // The layer images loaded so far, by layer id.
    const QHash<qint64, QImage> &layerImages() const { return m_layerImages; }

    // Compositions of the plan with its layers: shown, dropped as overtaken by a newer change, and
    // made on the GUI thread (which has better things to do: the tests check it stays none).
    struct CompositionCounts
    {
        int shown = 0;
        int dropped = 0;
        int onGuiThread = 0;
    };
    const CompositionCounts &compositionCounts() const { return m_compositionCounts; }
    bool isComposing() const { return m_composing; }

signals:
    void issueActivated(qint64 issueID);
    void placeRequested(QPointF fraction);
    void zoneDrawn(QPointF start, QPointF end);
    void zoneMenuRequested(const MapZone &zone, const QPoint &globalPosition);
    // Pins changed the margin: the plan moved by `offset` within this widget.
    void planMoved(QPoint offset);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Pin
    {
        qint64 id = 0;
        QPointF fraction;
        IssueStatus status = IssueStatus::open;
        Priority priority = Priority::medium;
        bool highlighted = false;
        QString toolTip;

        bool operator==(const Pin &) const = default;
    };
    struct Zone
    {
        MapZone zone;
        QPolygonF ring; // fractions
        QRectF bounds; // of the ring
        QColor color;
    };

    void rebuildPins();
    void rebuildZones();
    // The plan alone, at once: a new plan, whose layers are still to come.
    void showPlanAlone();
    // The plan with its visible layers, composed away from the GUI thread.
    void recompose();
    QCoro::Task<> runCompositions();
    void showComposition(QImage composed, const QImage &scaled);
    // The size the plan image is displayed at, in device pixels.
    QSize displayedPlanPixels() const;
    void loadLayers();
    QCoro::Task<> loadLayer(qint64 layerID, QUrl url, ScreenWork::Ticket ticket);
    void updateDrawing(const std::optional<QPointF> &start, const std::optional<QPointF> &current);
    // The pointer, held down since the press, is at `position`.
    void dragTo(const QPointF &position);

    QPointF toWidget(const QPointF &fraction) const;
    // The even margin that holds the pins of tasks outside the plan's units.
    QSize pinMargin() const;
    // Takes that margin; true when it changed (and everything is drawn again).
    bool updateMargin(bool keepPlanInPlace);
    QRectF pinRect(const Pin &pin) const;
    QRectF drawingRect() const;
    const QImage &pinImage(const Pin &pin);
    // The zones and pins inside `exposed` (widget coordinates).
    void paintZonesAndPins(QPainter &painter, const QRectF &exposed);
    // The whole picture inside `area` (device pixels), for the tiles.
    void drawPicture(QPainter &painter, const QRect &area);

    QPointer<PlanViewModel> m_model;
    QPointer<AppSettings> m_settings;

    QSize m_planSize;
    QSize m_margin;
    QImage m_composed; // the plan with its visible layers
    PlanImageCache m_cache;
    PlanTileCache m_tiles{[this](QPainter &painter, const QRect &area) { drawPicture(painter, area); }};
    qreal m_ratio = 0; // the device pixel ratio the tiles and pin images were made for
    bool m_liveResize = false;
    QHash<qint64, QImage> m_layerImages;
    QSet<qint64> m_layersRequested;
    ScreenWork m_layerWork{this};
    ScreenWork::Ticket m_layerTicket = m_layerWork.begin();
    ScreenWork m_compositionWork{this};
    ScreenWork::Ticket m_compositionTicket = m_compositionWork.begin(); // the latest change wanted
    bool m_composing = false;
    std::shared_ptr<std::atomic_bool> m_stopComposition; // the one running
    CompositionCounts m_compositionCounts;

    std::vector<Pin> m_pins;
    std::vector<Zone> m_zones;
    QHash<int, QImage> m_pinImages; // by look: status, priority, highlight

    QPointF m_pressPosition;
    bool m_pressed = false;
    bool m_dragging = false;
    std::optional<QPointF> m_drawStart;
    std::optional<QPointF> m_drawCurrent;
};
