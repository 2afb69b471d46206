#pragma once

#include "core/PlanCoordinateSpace.h"

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class AppSettings;
class MapCoordinatePickerViewModel;
class QLabel;
class SessionStore;

// Places a new task on a plan: shows the plan's image in a canvas 220 high and turns a click on
// it into the task's two position texts, and draws a marker where the current texts put the task.
//
// Positions are in plan units (the image's longer side is 1000): X counts up from the bottom edge
// of the image, Y from its left edge. The image is fitted into the canvas at its top-left corner;
// a click in the empty band beside or below it counts as a click on the image's edge.
//
// The picker writes the texts only after a click (coordinatesPicked); the editor owns them and
// hands them back with setCoordinates() as they are typed.
class MapCoordinatePicker : public QWidget
{
    Q_OBJECT

public:
    static constexpr int canvasHeight = 220;
    static constexpr int placeholderHeight = 160;
    static constexpr qreal cornerRadius = 10;
    static constexpr qreal markerDiameter = 14;

    MapCoordinatePicker(AppSettings *settings, SessionStore *session, QWidget *parent = nullptr);

    qint64 mapID() const { return m_mapID; }
    // The plan to show; a new plan is loaded once the picker is on screen.
    void setMapID(qint64 mapID);
    void setCoordinates(const QString &x, const QString &y);

    MapCoordinatePickerViewModel *model() const { return m_model; }
    QWidget *canvas() const { return m_canvas; }
    QWidget *placeholder() const { return m_placeholder; }
    QLabel *errorLabel() const { return m_error; }

    // The size the image is drawn at: scaled to fit the canvas, keeping its proportions; the whole
    // canvas when either size has a side that is not positive.
    static QSizeF fittedSize(const QSizeF &imageSize, const QSizeF &canvasSize);
    // The X and Y texts for a click at `point` of the canvas; nothing when the image has no area.
    static std::optional<std::pair<QString, QString>> coordinatesAt(const QPointF &point, const QSizeF &fitted,
                                                                    const PlanCoordinateSpace &space);
    // A picked position as text: whole numbers without decimals (250), others with one (123.4).
    static QString coordinateText(double value);
    // Where the marker of the typed texts goes in the canvas; nothing when a text is not a number.
    // Not clamped: a position outside the plan lies outside the image.
    static std::optional<QPointF> markerCenter(const QString &x, const QString &y, const QSizeF &fitted,
                                               const PlanCoordinateSpace &space);

signals:
    void coordinatesPicked(const QString &x, const QString &y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void startLoad();
    void refresh();
    void paintCanvas();
    QSizeF canvasFittedSize() const;

    QPointer<AppSettings> m_settings;
    QPointer<SessionStore> m_session;
    MapCoordinatePickerViewModel *m_model = nullptr;
    qint64 m_mapID = 1;
    QString m_x;
    QString m_y;
    QPixmap m_scaled; // the image at its fitted size, made again when that size changes

    QWidget *m_placeholder = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_canvas = nullptr;
};
