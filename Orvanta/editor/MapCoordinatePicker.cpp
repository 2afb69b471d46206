/*
 * Shows one plan as a picture to click on, with a busy bar or an error text in its place while
 * there is no picture to show. The model's changed signal leads to refresh(), which chooses the
 * visible child and drops the scaled picture. The canvas is a plain widget whose paint and mouse
 * events arrive through the event filter. A left click passes through coordinatesAt() and leaves
 * as a signal; the texts that come back through setCoordinates() place the marker through
 * markerCenter(). Both directions use the same fitted size, so the marker lands where the click
 * was, up to the rounding of the texts.
 */
#include "editor/MapCoordinatePicker.h"

#include "core/AppSettings.h"
#include "core/IssueDraft.h"
#include "core/SessionStore.h"
#include "editor/MapCoordinatePickerViewModel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

MapCoordinatePicker::MapCoordinatePicker(AppSettings *settings, SessionStore *session, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_session(session)
    , m_model(new MapCoordinatePickerViewModel(this))
{
    setObjectName(QStringLiteral("MapCoordinatePicker"));
    setAccessibleName(QStringLiteral("Ubicación en el plano"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    m_placeholder->setFixedHeight(placeholderHeight);
    auto *placeholderLayout = new QHBoxLayout(m_placeholder);
    auto *busy = new QProgressBar(m_placeholder);
    // An empty range turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(56, 6);
    busy->setAccessibleName(QStringLiteral("Cargando"));
    placeholderLayout->addStretch(1);
    placeholderLayout->addWidget(busy);
    placeholderLayout->addStretch(1);
    layout->addWidget(m_placeholder);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setFont(textStyleFont(TextStyle::Caption));
    m_error->setWordWrap(true);
    layout->addWidget(m_error);

    m_canvas = new QWidget(this);
    m_canvas->setObjectName(QStringLiteral("canvas"));
    m_canvas->setAccessibleName(QStringLiteral("Plano"));
    m_canvas->setFixedHeight(canvasHeight);
    m_canvas->setCursor(Qt::CrossCursor);
    m_canvas->installEventFilter(this);
    layout->addWidget(m_canvas);

    connect(m_model, &MapCoordinatePickerViewModel::changed, this, &MapCoordinatePicker::refresh);
    // Before the first load there is neither image nor error, so this leaves the placeholder
    // showing.
    refresh();
}

void MapCoordinatePicker::setMapID(qint64 mapID)
{
    if (m_mapID == mapID)
        return;
    // Stored even while the picker is hidden: showEvent() reads it later and starts the load then.
    m_mapID = mapID;
    if (isVisible())
        startLoad();
}

void MapCoordinatePicker::setCoordinates(const QString &x, const QString &y)
{
    if (m_x == x && m_y == y)
        return;
    m_x = x;
    m_y = y;
    // A repaint is enough, since the marker is worked out from the texts on painting and the
    // scaled picture stays valid.
    m_canvas->update();
}

void MapCoordinatePicker::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the picker again sends no request when the plan is loaded or on its way, and tries
    // again after a load that failed.
    startLoad();
}

void MapCoordinatePicker::startLoad()
{
    // The load ends with the picker (its model owns the requests) and says how it went in the model.
    (void)m_model->load(m_mapID, m_settings, m_session);
}

void MapCoordinatePicker::refresh()
{
    const bool loading = m_model->isLoading();
    const std::optional<QString> error = m_model->errorMessage();
    const bool hasImage = !m_model->image().isNull();
    // Exactly one of the three children is visible: loading wins over an error, and an error over
    // the image kept from an earlier plan.
    m_placeholder->setVisible(loading || (!error && !hasImage));
    m_error->setVisible(!loading && error.has_value());
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    QPalette palette = m_error->palette();
    palette.setColor(QPalette::WindowText, systemRed(this->palette()));
    m_error->setPalette(palette);
    m_canvas->setVisible(!loading && !error && hasImage);
    // paintCanvas() compares only sizes, so a new image with the same fitted size would otherwise
    // be drawn with the old pixels.
    m_scaled = QPixmap();
    m_canvas->update();
}

QSizeF MapCoordinatePicker::fittedSize(const QSizeF &imageSize, const QSizeF &canvasSize)
{
    const qreal w = imageSize.width();
    const qreal h = imageSize.height();
    // Written as a negated test so that a NaN side ends here too, and no division by zero follows.
    if (!(w > 0 && h > 0 && canvasSize.width() > 0 && canvasSize.height() > 0))
        return canvasSize;
    // The smaller ratio fits both ways: an image of 2000 by 1000 in a canvas of 400 by 220 gets
    // min(0.2, 0.22) = 0.2 and is drawn at 400 by 200, with a band of 20 below.
    const qreal scale = std::min(canvasSize.width() / w, canvasSize.height() / h);
    return {w * scale, h * scale};
}

QString MapCoordinatePicker::coordinateText(double value)
{
    // Infinity equals its own rounding, so it has to be ruled out before the cast to an integer.
    if (std::isfinite(value) && value == std::round(value))
        return QString::number(static_cast<qint64>(value));
    // The test above looks at the unrounded value, so 249.96 comes out as 250.0 and not as 250.
    return QString::asprintf("%.1f", value);
}

std::optional<std::pair<QString, QString>> MapCoordinatePicker::coordinatesAt(const QPointF &point, const QSizeF &fitted,
                                                                              const PlanCoordinateSpace &space)
{
    if (!(fitted.width() > 0 && fitted.height() > 0))
        return std::nullopt;
    const double nx = std::clamp(point.x() / fitted.width(), 0.0, 1.0);
    const double ny = std::clamp(point.y() / fitted.height(), 0.0, 1.0);
    // X comes from the height and Y from the width. For an image drawn at 400 by 200 in a space
    // 1000 wide and 500 high, a click at (100, 50) gives nx and ny of 0.25, so X is 0.75 * 500 =
    // 375 and Y is 0.25 * 1000 = 250.
    return std::pair{coordinateText((1 - ny) * space.virtualHeight), coordinateText(nx * space.virtualWidth)};
}

std::optional<QPointF> MapCoordinatePicker::markerCenter(const QString &x, const QString &y, const QSizeF &fitted,
                                                         const PlanCoordinateSpace &space)
{
    const std::optional<double> up = IssueDraft::readCoordinate(x);
    const std::optional<double> across = IssueDraft::readCoordinate(y);
    if (!up || !across)
        return std::nullopt;
    // The reverse of coordinatesAt(): in the same space, X 375 and Y 250 give h = 0.25 and v = 1 -
    // 0.75 = 0.25, which is (100, 50) again. A space without extent gives 0 instead of a division
    // by zero.
    const double h = space.virtualWidth > 0 ? *across / space.virtualWidth : 0;
    const double v = space.virtualHeight > 0 ? 1 - *up / space.virtualHeight : 0;
    if (!std::isfinite(h) || !std::isfinite(v))
        return std::nullopt;
    return QPointF(fitted.width() * h, fitted.height() * v);
}

QSizeF MapCoordinatePicker::canvasFittedSize() const
{
    // A null image measures 0 by 0, for which fittedSize() answers with the whole canvas.
    const QImage image = m_model->image();
    return fittedSize(QSizeF(image.width(), image.height()), QSizeF(m_canvas->size()));
}

bool MapCoordinatePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_canvas)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Paint) {
        paintCanvas();
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The mouse position is relative to the canvas and the image is drawn from its top-left
        // corner, so no offset has to be taken off.
        if (const auto texts = coordinatesAt(mouse->position(), canvasFittedSize(), m_model->coordinateSpace()))
            emit coordinatesPicked(texts->first, texts->second);
        return true;
    }
    // A press that QWidget ignores would travel on to the parent widgets; taking it here stops
    // that.
    if (event->type() == QEvent::MouseButtonPress)
        return true;
    return QWidget::eventFilter(watched, event);
}

void MapCoordinatePicker::paintCanvas()
{
    QPainter painter(m_canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(m_canvas->rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, subtleFill(palette()));
    // Set after the background is filled, so that the picture and the marker are cut at the same
    // rounded corners.
    painter.setClipPath(shape);

    const QSizeF fitted = canvasFittedSize();
    const QImage image = m_model->image();
    const QSize target = fitted.toSize();
    // A very thin image can round to a side of 0: 4000 by 1 at a scale of 0.1 is 0.1 high. Then
    // only the background and the marker are drawn.
    if (!image.isNull() && !target.isEmpty()) {
        // Smooth scaling is costly, so it is done once for each size and repaints for a moved
        // marker reuse the result.
        if (m_scaled.size() != target)
            m_scaled = QPixmap::fromImage(image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        painter.drawPixmap(0, 0, m_scaled);
    }

    // Drawn last to lie over the picture; a position beyond the canvas is cut off by the clip.
    if (const std::optional<QPointF> center = markerCenter(m_x, m_y, fitted, m_model->coordinateSpace())) {
        const qreal radius = markerDiameter / 2;
        painter.setBrush(themePurple());
        painter.setPen(QPen(Qt::white, 2));
        painter.drawEllipse(*center, radius, radius);
    }
}
