#pragma once

#include "core/Issue.h"
#include "core/MapDetail.h"
#include "core/MapRef.h"
#include "core/MapZone.h"
#include "core/PlanCoordinateSpace.h"
#include "live/IssueRealtimeEvent.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The state of the plan screen: the root plans, the plan shown with its image, coordinate space,
// zones, tasks and visible layers, the highlighted task, the two interaction modes (drawing a
// zone, placing a task) and their error texts. Confined to the GUI thread.
//
// Failures of the plan list, of a plan's zones and of its tasks are dropped on purpose: the screen
// shows empty lists. A plan that cannot be shown gets its text in errorMessage.
//
// Selections supersede each other: a selection answered after a newer one started writes nothing
// (its zones would otherwise land on the newer plan in the older plan's units), and its requests
// are aborted. Loads end with the view model; an ended load writes nothing, no error text either.
class PlanViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoadingMaps READ isLoadingMaps NOTIFY isLoadingMapsChanged)
    Q_PROPERTY(bool isLoadingPlan READ isLoadingPlan NOTIFY isLoadingPlanChanged)
    Q_PROPERTY(bool isDrawingZone READ isDrawingZone WRITE setDrawingZone NOTIFY isDrawingZoneChanged)
    Q_PROPERTY(bool isSavingZone READ isSavingZone NOTIFY isSavingZoneChanged)
    Q_PROPERTY(bool isPlacingIssue READ isPlacingIssue WRITE setPlacingIssue NOTIFY isPlacingIssueChanged)

public:
    static inline const QString noPlanURLText = QStringLiteral("No se pudo resolver la URL del plano.");
    static inline const QString geometryText = QStringLiteral("No se pudo generar la geometría de la zona.");
    static inline const QString createForbiddenText =
        QStringLiteral("No puedes crear zonas en este plano: no eres su autor ni administrador.");
    static inline const QString deleteForbiddenText =
        QStringLiteral("No puedes borrar esta zona: no eres su autora ni administrador.");
    static inline const QString zoneType = QStringLiteral("rectangle");
    static inline const QString zoneColor = QStringLiteral("#7c5cff");
    static constexpr int issuePageSize = 100;

    explicit PlanViewModel(QObject *parent = nullptr);
    ~PlanViewModel() override;

    const QList<MapRef> &maps() const { return m_maps; }
    std::optional<qint64> selectedMapID() const { return m_selectedMapID; }
    const std::optional<MapDetail> &mapDetail() const { return m_mapDetail; }
    const QImage &planImage() const { return m_planImage; }
    PlanCoordinateSpace coordinateSpace() const { return m_coordinateSpace; }
    const QList<MapZone> &zones() const { return m_zones; }
    const QList<Issue> &issues() const { return m_issues; }
    const QSet<qint64> &visibleLayerIDs() const { return m_visibleLayerIDs; }
    std::optional<qint64> highlightedIssueID() const { return m_highlightedIssueID; }
    bool isLoadingMaps() const { return m_isLoadingMaps; }
    bool isLoadingPlan() const { return m_isLoadingPlan; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isDrawingZone() const { return m_isDrawingZone; }
    bool isSavingZone() const { return m_isSavingZone; }
    const std::optional<QString> &zoneError() const { return m_zoneError; }
    bool isPlacingIssue() const { return m_isPlacingIssue; }

    void setHighlightedIssueID(std::optional<qint64> id);
    void setDrawingZone(bool on);
    void setPlacingIssue(bool on);
    void setZoneError(const std::optional<QString> &text);

    // The screen's mode buttons: each flips its mode and, when it turns on, turns the other off.
    void toggleDrawingZone();
    void togglePlacingIssue();

    // When the screen comes into view: the first time it marks `highlight`, loads the plan list and
    // shows `initialMapID` or the first plan. Coming back to the screen keeps the plan, layers and
    // highlight that are there; only a screen still without plan list or plan loads again.
    QCoro::Task<> appear(std::optional<qint64> initialMapID, std::optional<qint64> highlight,
                         AppSettings &settings, SessionStore &session);
    // Fetches the root plans when none are listed yet.
    QCoro::Task<> loadMaps(AppSettings &settings, SessionStore &session);
    // Fetches the plan list again and keeps the plan shown while it is listed, else shows the
    // first plan, else clears the plan.
    QCoro::Task<> reload(AppSettings &settings, SessionStore &session);
    // Shows a plan: its detail, zones and first page of tasks requested together, then its image.
    QCoro::Task<> selectMap(qint64 id, AppSettings &settings, SessionStore &session);
    // Applies a live event to the tasks of the plan shown.
    void apply(const IssueRealtimeEvent &event);
    void toggleLayer(qint64 layerID);

    // Stores the rectangle between two corners (plan fractions, either order) as a zone of the
    // plan shown. Runs to its end even when the screen goes.
    QCoro::Task<> createZone(QString name, QPointF from, QPointF to, AppSettings &settings, SessionStore &session);
    QCoro::Task<> deleteZone(MapZone zone, AppSettings &settings, SessionStore &session);

signals:
    void mapsChanged();
    void selectedMapIDChanged();
    void mapDetailChanged();
    void planImageChanged();
    void coordinateSpaceChanged();
    void zonesChanged();
    void issuesChanged();
    void visibleLayerIDsChanged();
    void highlightedIssueIDChanged();
    void isLoadingMapsChanged();
    void isLoadingPlanChanged();
    void errorMessageChanged();
    void isDrawingZoneChanged();
    void isSavingZoneChanged();
    void zoneErrorChanged();
    void isPlacingIssueChanged();

private:
    void setMaps(const QList<MapRef> &maps);
    void setSelectedMapID(std::optional<qint64> id);
    void setMapDetail(const std::optional<MapDetail> &detail);
    void setPlanImage(const QImage &image);
    void setCoordinateSpace(const PlanCoordinateSpace &space);
    void setZones(const QList<MapZone> &zones);
    void setIssues(const QList<Issue> &issues);
    void setVisibleLayerIDs(const QSet<qint64> &ids);
    void setLoadingMaps(bool loading);
    void setLoadingPlan(bool loading);
    void setErrorMessage(const std::optional<QString> &text);
    void setSavingZone(bool saving);
    bool belongsToShownPlan(const Issue &issue) const;

    QList<MapRef> m_maps;
    std::optional<qint64> m_selectedMapID;
    std::optional<MapDetail> m_mapDetail;
    QImage m_planImage;
    PlanCoordinateSpace m_coordinateSpace;
    QList<MapZone> m_zones;
    QList<Issue> m_issues;
    QSet<qint64> m_visibleLayerIDs;
    std::optional<qint64> m_highlightedIssueID;
    bool m_isLoadingMaps = false;
    bool m_isLoadingPlan = false;
    std::optional<QString> m_errorMessage;
    bool m_isDrawingZone = false;
    bool m_isSavingZone = false;
    std::optional<QString> m_zoneError;
    bool m_isPlacingIssue = false;

    bool m_hasAppeared = false;
    ScreenWork m_selection{this};
    // Owner of the requests of the selection under way: deleting it aborts them.
    QPointer<QObject> m_selectionRequests;
};
