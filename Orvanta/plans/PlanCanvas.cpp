/*
 * Turns zoom input into one size for the plan surface inside a scroll area. Buttons and Ctrl+wheel
 * change `m_scale`; a pinch changes `m_gestureScale`, which endGesture folds into `m_scale`. Both
 * paths end in relayout, which resizes the surface and scrolls so that the anchored plan point
 * stays put. A drawn zone goes through the name prompt to the model, and the model's zone errors
 * come back as a signal, are queued and shown one alert at a time.
 */
#include "plans/PlanCanvas.h"

#include "plans/PlanAlert.h"
#include "plans/PlanGeometry.h"
#include "plans/PlanSurface.h"
#include "plans/PlanViewModel.h"
#include "plans/PlanZoomControls.h"

#include <QDialog>
#include <QGestureEvent>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <memory>

PlanCanvas::PlanCanvas(PlanViewModel *model, const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_context(context)
{
    setObjectName(QStringLiteral("planCanvas"));
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("planScrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setAlignment(Qt::AlignCenter);
    // The surface's size is the zoom, so the scroll area must not stretch it to the viewport.
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_surface = new PlanSurface(model, context.settings, m_scrollArea);
    m_scrollArea->setWidget(m_surface);
    // Viewport and surface are both filtered, since input may arrive at either, and the filter has
    // to see it before the scroll area scrolls.
    m_scrollArea->viewport()->installEventFilter(this);
    m_scrollArea->viewport()->grabGesture(Qt::PinchGesture);
    m_surface->installEventFilter(this);

    m_zoomControls = new PlanZoomControls(this);
    connect(m_zoomControls, &PlanZoomControls::zoomOut, this, &PlanCanvas::zoomOut);
    connect(m_zoomControls, &PlanZoomControls::fit, this, &PlanCanvas::fit);
    connect(m_zoomControls, &PlanZoomControls::zoomIn, this, &PlanCanvas::zoomIn);

    connect(m_surface, &PlanSurface::placeRequested, this, &PlanCanvas::placeRequested);
    connect(m_surface, &PlanSurface::issueActivated, this, [this](qint64 id) { m_context.openIssue(id); });
    connect(m_surface, &PlanSurface::zoneDrawn, this, &PlanCanvas::promptForZoneName);
    connect(m_surface, &PlanSurface::zoneMenuRequested, this, &PlanCanvas::showZoneMenu);
    // The offset is the change of the left and top margins, negative when they shrink: a left
    // margin growing from 0 to 30 moves a value of 100 to 130.
    connect(m_surface, &PlanSurface::planMoved, this, [this](QPoint offset) {
        // A pin outside the plan widened the margin: what was in view stays in view.
        m_scrollArea->horizontalScrollBar()->setValue(m_scrollArea->horizontalScrollBar()->value() + offset.x());
        m_scrollArea->verticalScrollBar()->setValue(m_scrollArea->verticalScrollBar()->value() + offset.y());
    });
    connect(model, &PlanViewModel::zoneErrorChanged, this, &PlanCanvas::zoneErrorChanged);
    // Connected after the surface's own slot for this signal, so the surface has already rebuilt
    // its pins and margin when this runs.
    connect(model, &PlanViewModel::planImageChanged, this, [this] {
        // Every plan opens fitted, at zoom 1.
        m_scale = 1.0;
        m_gestureScale = 1.0;
        m_surface->setLiveResize(false);
        relayout(std::nullopt);
        // Starts at the plan's own corner, past any margin kept for pins outside it.
        m_scrollArea->horizontalScrollBar()->setValue(m_surface->planRect().left());
        m_scrollArea->verticalScrollBar()->setValue(m_surface->planRect().top());
    });
    relayout(std::nullopt);
}

// Measures against the viewport as if no scroll bars were shown; otherwise a bar appearing would
// change the fit that made it appear. A 2000x1000 image in 800x600 fits as 800x400, and at zoom
// 1.5 gives 1200x600. Without an image the available size stands in for it.
QSizeF PlanCanvas::displayedSize() const
{
    const QSizeF image = m_model ? QSizeF(m_model->planImage().size()) : QSizeF();
    const QSizeF available = m_scrollArea->maximumViewportSize();
    return PlanGeometry::fittedSize(image, available) * (m_scale * m_gestureScale);
}

// Notes which fraction of the plan lies under the anchor, resizes, then scrolls that fraction back
// there. With no margin and no scroll, a point at 200 on a plan 800 wide is 0.25; at 1600 wide the
// bar goes to 0.25 * 1600 - 200 = 200. While the plan is smaller than the viewport the bars have
// no range and it stays centred.
void PlanCanvas::relayout(std::optional<QPointF> anchor)
{
    QWidget *viewport = m_scrollArea->viewport();
    const QPointF at = anchor.value_or(QPointF(viewport->width() / 2.0, viewport->height() / 2.0));
    const QRect before = m_surface->planRect();
    const QPointF onPlan = m_surface->mapFrom(viewport, at) - before.topLeft();
    const QPointF fraction = before.width() > 0 && before.height() > 0
                                 ? QPointF(onPlan.x() / before.width(), onPlan.y() / before.height())
                                 : QPointF(0.5, 0.5);
    const QSizeF displayed = displayedSize();
    // At least one pixel a side, so a very thin plan does not round away to an empty size.
    const QSize size(std::max(1, int(std::lround(displayed.width()))), std::max(1, int(std::lround(displayed.height()))));
    if (size == before.size())
        return;
    // This can change the margin too, hence the origin is read again below. It does so without
    // emitting planMoved, so the scroll bars are not shifted twice.
    m_surface->setPlanSize(size);
    const QPoint origin = m_surface->planRect().topLeft();
    m_scrollArea->horizontalScrollBar()->setValue(int(std::lround(origin.x() + fraction.x() * size.width() - at.x())));
    m_scrollArea->verticalScrollBar()->setValue(int(std::lround(origin.y() + fraction.y() * size.height() - at.y())));
}

void PlanCanvas::setScale(double scale, std::optional<QPointF> anchor)
{
    m_scale = PlanGeometry::clampScale(scale);
    relayout(anchor);
}

// Steps count from the current zoom, not from a fixed grid: 5.9 goes up to 6 by clamping, and then
// down to 5.75.
void PlanCanvas::zoomIn()
{
    setScale(m_scale + PlanGeometry::scaleStep);
}

void PlanCanvas::zoomOut()
{
    setScale(m_scale - PlanGeometry::scaleStep);
}

void PlanCanvas::fit()
{
    setScale(1.0);
}

// The factor replaces the previous one and is not clamped, so a pinch can run past the zoom limits
// until it ends.
void PlanCanvas::setGestureScale(double factor, std::optional<QPointF> anchor)
{
    // Written as a negation so that NaN is refused along with zero and negative factors.
    if (!(factor > 0))
        return;
    m_gestureScale = factor;
    // While live, the surface stretches its composed picture directly instead of making a scaled
    // copy for every intermediate size.
    m_surface->setLiveResize(true);
    relayout(anchor);
}

// Zoom 2 with a factor of 4 shows 8 and settles at 6, shrinking around the viewport's centre.
// Within the limits the size does not change, and leaving live mode alone brings the sharp
// repaint. With a factor of 1 the zoom stays as it is.
void PlanCanvas::endGesture()
{
    m_scale = PlanGeometry::clampScale(m_scale * m_gestureScale);
    m_gestureScale = 1.0;
    m_surface->setLiveResize(false);
    relayout(std::nullopt);
}

void PlanCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Must precede relayout, which takes the available size from the scroll area. The zoom is
    // kept, so the plan grows and shrinks with the window.
    m_scrollArea->setGeometry(rect());
    relayout(std::nullopt);
    m_zoomControls->adjustSize();
    const QSize controls = m_zoomControls->size();
    m_zoomControls->move(width() - controls.width() - 14, height() - controls.height() - 14);
    m_zoomControls->raise();
}

bool PlanCanvas::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *viewport = m_scrollArea->viewport();
    // Event positions are relative to the widget that got the event, while relayout expects
    // anchors in viewport coordinates.
    const auto toViewport = [&](const QPointF &position) {
        return watched == viewport ? position : QPointF(m_surface->mapTo(viewport, position));
    };
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier))
            break;
        // One zoom step per wheel notch; a touchpad's small deltas add up to one.
        m_wheelRemainder += wheel->angleDelta().y();
        // Truncates towards zero and keeps the rest, in both directions: deltas of 50, 50 and 50
        // make one step and leave 30.
        const int steps = int(m_wheelRemainder / 120);
        if (steps != 0) {
            m_wheelRemainder -= steps * 120;
            setScale(m_scale + steps * PlanGeometry::scaleStep, toViewport(wheel->position()));
        }
        // Consumed even when no step is due yet, or the small deltas would scroll the plan
        // meanwhile.
        return true;
    }
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        const QPointF at = toViewport(gesture->position());
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Each native event carries only its own change, so they multiply up: two of 0.1 give
            // 1.21.
            setGestureScale(m_gestureScale * (1 + gesture->value()), at);
            return true;
        }
        if (gesture->gestureType() == Qt::EndNativeGesture && m_gestureScale != 1.0) {
            endGesture();
            return true;
        }
        break;
    }
    case QEvent::Gesture: {
        auto *gestures = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gestures->gesture(Qt::PinchGesture))) {
            // A cancelled pinch also keeps the zoom it reached. Here the total factor is already
            // relative to the start and is passed on unmultiplied.
            if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
                endGesture();
            else
                setGestureScale(pinch->totalScaleFactor(), viewport->mapFromGlobal(pinch->centerPoint()));
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Zones -----------------------------------------------------------------------------------------

void PlanCanvas::promptForZoneName(QPointF start, QPointF end)
{
    m_pendingZone = std::make_pair(start, end);
    // Shared by both callbacks, because onDismissed also runs after "Crear" and must then leave
    // the pending zone to createPendingZone.
    auto created = std::make_shared<bool>(false);
    const QPointer<PlanCanvas> self(this);
    PlanAlert prompt;
    prompt.objectName = QStringLiteral("ZoneNamePrompt");
    prompt.title = QStringLiteral("Nombre de la zona");
    prompt.message = QStringLiteral("Se guarda en este plano, visible para cualquiera que lo consulte.");
    prompt.field = PlanAlert::Field{QStringLiteral("Nombre"), defaultZoneName};
    prompt.buttons = {
        {QStringLiteral("Cancelar"), PlanAlert::Role::cancel, {}},
        {QStringLiteral("Crear"), PlanAlert::Role::normal,
         [self, created](const QString &name) {
             // createPendingZone dereferences the pending zone unchecked, so it has to be there.
             if (!self || !self->m_pendingZone)
                 return;
             *created = true;
             self->createPendingZone(name);
         }},
    };
    prompt.onDismissed = [self, created] {
        if (self && !*created)
            self->m_pendingZone.reset(); // "Cancelar" or Escape: nothing is sent
    };
    m_namePrompt = prompt.open(this);
}

// Takes the name by value because the coroutine outlives the caller's string. A blank name becomes
// the default one. The pending zone stays set until the request is over, or is cleared at once
// when model, settings or session is gone.
QCoro::Task<> PlanCanvas::createPendingZone(QString name)
{
    const std::pair<QPointF, QPointF> corners = *m_pendingZone;
    const QString trimmed = name.trimmed();
    // The canvas can be destroyed during the wait, so afterwards members are reached only through
    // this.
    const QPointer<PlanCanvas> self(this);
    const QPointer<PlanViewModel> model = m_model;
    const QPointer<AppSettings> settings = m_context.settings;
    const QPointer<SessionStore> session = m_context.session;
    if (model && settings && session)
        co_await model->createZone(trimmed.isEmpty() ? defaultZoneName : trimmed, corners.first, corners.second,
                                   *settings, *session);
    if (self)
        self->m_pendingZone.reset();
}

void PlanCanvas::showZoneMenu(const MapZone &zone, const QPoint &globalPosition)
{
    // popup returns at once, so the menu lives on the heap and deletes itself on closing.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("zoneMenu"));
    QAction *title = menu->addAction(zone.name);
    // A disabled entry serves as the heading that names the zone.
    title->setEnabled(false);
    QAction *remove = menu->addAction(QStringLiteral("Eliminar zona"));
    remove->setObjectName(QStringLiteral("deleteZoneAction"));
    const QPointer<PlanViewModel> model = m_model;
    const ScreenContext context = m_context;
    // Captures copies, since the choice comes after this function and its zone reference are gone.
    connect(remove, &QAction::triggered, this, [model, context, zone] {
        // No question asked: the server decides who may delete, a refusal comes back as the zone error.
        if (model && context.settings && context.session)
            model->deleteZone(zone, *context.settings, *context.session);
    });
    menu->popup(globalPosition);
}

// Also reached when the error is cleared; then nothing is appended.
void PlanCanvas::zoneErrorChanged()
{
    // Every failure is told: one reported while the alert shows another waits for its turn.
    if (m_model && m_model->zoneError())
        m_zoneErrors.append(*m_model->zoneError());
    showNextZoneError();
}

void PlanCanvas::showNextZoneError()
{
    if (m_errorAlert || m_zoneErrors.isEmpty())
        return;
    const QPointer<PlanViewModel> model = m_model;
    const QPointer<PlanCanvas> self(this);
    PlanAlert alert;
    alert.objectName = QStringLiteral("ZoneErrorAlert");
    alert.title = QStringLiteral("No se pudo guardar la zona");
    alert.message = m_zoneErrors.takeFirst();
    alert.buttons = {{QStringLiteral("OK"), PlanAlert::Role::cancel, {}}};
    alert.onDismissed = [model, self] {
        if (!self)
            return;
        // Cleared first, since the closing dialog may still exist and would make showNextZoneError
        // return early.
        self->m_errorAlert.clear();
        if (!self->m_zoneErrors.isEmpty()) {
            self->showNextZoneError();
            return;
        }
        // The model keeps its error until the queue is empty: with two failures, only closing the
        // second alert clears it.
        if (model)
            model->setZoneError(std::nullopt); // told, all of them
    };
    m_errorAlert = alert.open(this);
}
