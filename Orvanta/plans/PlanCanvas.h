#pragma once

#include "core/MapZone.h"
#include "ui/ScreenContext.h"

#include <QPointF>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>

class PlanSurface;
class PlanViewModel;
class PlanZoomControls;

class QScrollArea;

// The zoomable, scrollable plan: the painted plan (PlanSurface) in a scroll area, the zoom buttons
// over its corner, the prompt that names a drawn zone, the zone menu and the zone-error alert.
//
// At zoom 1 the whole plan fits the area with its proportions kept; the zoom runs from 0.5 to 6
// with the buttons (0.25 a press), with Ctrl+wheel and with a pinch, and keeps the point under the
// pointer (the centre, for the buttons) where it was. A new plan image starts again at zoom 1;
// coming back to the screen keeps the zoom.
class PlanCanvas : public QWidget
{
    Q_OBJECT

public:
    static inline const QString defaultZoneName = QStringLiteral("Nueva zona");

    PlanCanvas(PlanViewModel *model, const ScreenContext &context, QWidget *parent = nullptr);

    double scale() const { return m_scale; }
    // The committed zoom, clamped to its limits, keeping the plan point at `anchor` (a point of the
    // scroll area's viewport; its centre when none) in place.
    void setScale(double scale, std::optional<QPointF> anchor = std::nullopt);
    void zoomIn();
    void zoomOut();
    void fit();
    // A pinch: the live factor relative to the pinch's start, then its end, which commits it.
    void setGestureScale(double factor, std::optional<QPointF> anchor = std::nullopt);
    void endGesture();

    QSizeF displayedSize() const;
    PlanSurface *surface() const { return m_surface; }
    QScrollArea *scrollArea() const { return m_scrollArea; }
    PlanZoomControls *zoomControls() const { return m_zoomControls; }
    // The drawn rectangle waiting for its name, as fractions in the order of the drag.
    std::optional<std::pair<QPointF, QPointF>> pendingZone() const { return m_pendingZone; }
    QDialog *zoneNamePrompt() const { return m_namePrompt; }
    QDialog *zoneErrorAlert() const { return m_errorAlert; }

signals:
    // A click while placing mode is on, as a plan fraction.
    void placeRequested(QPointF fraction);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout(std::optional<QPointF> anchor);
    void promptForZoneName(QPointF start, QPointF end);
    QCoro::Task<> createPendingZone(QString name);
    void showZoneMenu(const MapZone &zone, const QPoint &globalPosition);
    void zoneErrorChanged();
    void showNextZoneError();

    QPointer<PlanViewModel> m_model;
    ScreenContext m_context;
    QScrollArea *m_scrollArea = nullptr;
    PlanSurface *m_surface = nullptr;
    PlanZoomControls *m_zoomControls = nullptr;
    double m_scale = 1.0;
    double m_gestureScale = 1.0;
    double m_wheelRemainder = 0;
    std::optional<std::pair<QPointF, QPointF>> m_pendingZone;
    QPointer<QDialog> m_namePrompt;
    QPointer<QDialog> m_errorAlert;
    QStringList m_zoneErrors; // reported, not shown yet
};
