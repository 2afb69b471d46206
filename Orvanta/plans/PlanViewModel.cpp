/*
 * Holds the state of the plan screen and fills it from the API and from live events, announcing
 * each part through its own signal. appear loads the list of plans and picks one; selectMap then
 * fetches that plan's detail, zones, issues and image, and apply keeps the issues current
 * afterwards. Loading runs in coroutines that can be overtaken or outlive the model, so after a
 * wait they check a selection ticket or a guarded pointer before touching members. Settings and
 * session are passed by reference and must last until the coroutine ends.
 */
#include "plans/PlanViewModel.h"

#include "core/AppSettings.h"
#include "core/IssueFilter.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "ui/RemoteImageLoader.h"
#include "plans/PlanFailure.h"
#include "plans/PlanGeometry.h"

namespace {

// Awaits a request whose result no longer matters (it was aborted or overtaken).
template<typename T>
QCoro::Task<> discard(QCoro::Task<T> &task)
{
    // Waiting matters here, not the outcome: the task is finished when this returns, and whatever
    // it threw is dropped.
    try {
        co_await task;
    } catch (...) {
    }
}

} // namespace

PlanViewModel::PlanViewModel(QObject *parent)
    : QObject(parent)
{
}

PlanViewModel::~PlanViewModel() = default;

// Setters: assign and notify only on change, except where an assignment always notifies.

void PlanViewModel::setMaps(const QList<MapRef> &maps)
{
    if (m_maps == maps)
        return;
    m_maps = maps;
    emit mapsChanged();
}

void PlanViewModel::setSelectedMapID(std::optional<qint64> id)
{
    if (m_selectedMapID == id)
        return;
    m_selectedMapID = id;
    emit selectedMapIDChanged();
}

void PlanViewModel::setMapDetail(const std::optional<MapDetail> &detail)
{
    // Notifies even for an equal detail, so the name, layer menu and buttons are refreshed after
    // each load.
    m_mapDetail = detail;
    emit mapDetailChanged();
}

void PlanViewModel::setPlanImage(const QImage &image)
{
    // The key identifies the shared image data, so no pixels are compared. Two null images both
    // have key 0, and clearing an already empty image emits nothing.
    if (m_planImage.cacheKey() == image.cacheKey())
        return;
    m_planImage = image;
    emit planImageChanged();
}

void PlanViewModel::setCoordinateSpace(const PlanCoordinateSpace &space)
{
    if (m_coordinateSpace == space)
        return;
    m_coordinateSpace = space;
    emit coordinateSpaceChanged();
}

void PlanViewModel::setZones(const QList<MapZone> &zones)
{
    m_zones = zones;
    emit zonesChanged();
}

void PlanViewModel::setIssues(const QList<Issue> &issues)
{
    if (m_issues == issues)
        return;
    m_issues = issues;
    emit issuesChanged();
}

void PlanViewModel::setVisibleLayerIDs(const QSet<qint64> &ids)
{
    if (m_visibleLayerIDs == ids)
        return;
    m_visibleLayerIDs = ids;
    emit visibleLayerIDsChanged();
}

void PlanViewModel::setHighlightedIssueID(std::optional<qint64> id)
{
    if (m_highlightedIssueID == id)
        return;
    m_highlightedIssueID = id;
    emit highlightedIssueIDChanged();
}

void PlanViewModel::setLoadingMaps(bool loading)
{
    if (m_isLoadingMaps == loading)
        return;
    m_isLoadingMaps = loading;
    emit isLoadingMapsChanged();
}

void PlanViewModel::setLoadingPlan(bool loading)
{
    if (m_isLoadingPlan == loading)
        return;
    m_isLoadingPlan = loading;
    emit isLoadingPlanChanged();
}

void PlanViewModel::setErrorMessage(const std::optional<QString> &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    emit errorMessageChanged();
}

void PlanViewModel::setDrawingZone(bool on)
{
    if (m_isDrawingZone == on)
        return;
    m_isDrawingZone = on;
    emit isDrawingZoneChanged();
}

void PlanViewModel::setSavingZone(bool saving)
{
    if (m_isSavingZone == saving)
        return;
    m_isSavingZone = saving;
    emit isSavingZoneChanged();
}

void PlanViewModel::setZoneError(const std::optional<QString> &text)
{
    if (m_zoneError == text)
        return;
    m_zoneError = text;
    emit zoneErrorChanged();
}

void PlanViewModel::setPlacingIssue(bool on)
{
    if (m_isPlacingIssue == on)
        return;
    m_isPlacingIssue = on;
    emit isPlacingIssueChanged();
}

void PlanViewModel::toggleDrawingZone()
{
    // The two modes exclude each other because both would claim a click on the plan. Only the
    // toggles enforce this; the plain setters leave the other mode alone.
    const bool on = !m_isDrawingZone;
    setDrawingZone(on);
    if (on)
        setPlacingIssue(false);
}

void PlanViewModel::togglePlacingIssue()
{
    const bool on = !m_isPlacingIssue;
    setPlacingIssue(on);
    if (on)
        setDrawingZone(false);
}

// Loading ------------------------------------------------------------------------------------

QCoro::Task<> PlanViewModel::appear(std::optional<qint64> initialMapID, std::optional<qint64> highlight,
                                    AppSettings &settings, SessionStore &session)
{
    // The highlight is taken from the caller once. On later shows a highlight set in the meantime,
    // such as a newly created task, is kept.
    const bool firstTime = !m_hasAppeared;
    m_hasAppeared = true;
    if (firstTime)
        setHighlightedIssueID(highlight);
    const QPointer<PlanViewModel> self(this);
    co_await loadMaps(settings, session);
    // A plan already chosen stays, so coming back to the screen does not reset it.
    if (!self || m_selectedMapID)
        co_return;
    // The requested plan wins over the first in the list: with 7 requested and 3 listed first, 7
    // opens, even if it is not in the list. With neither, nothing is selected.
    const std::optional<qint64> id =
        initialMapID ? initialMapID : (m_maps.isEmpty() ? std::nullopt : std::optional<qint64>(m_maps.first().id));
    if (id)
        co_await selectMap(*id, settings, session);
}

QCoro::Task<> PlanViewModel::loadMaps(AppSettings &settings, SessionStore &session)
{
    // A list that was loaded once is reused; reload empties it first to get past this test.
    if (!m_maps.isEmpty())
        co_return;
    setLoadingMaps(true);
    const QPointer<PlanViewModel> self(this);
    QList<MapRef> roots;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session, this);
        const QList<MapRef> all = co_await api.fetchMaps();
        for (const MapRef &map : all) {
            // Only plans without a parent are offered.
            if (!map.parentID)
                roots.append(map);
        }
    } catch (...) {
        roots.clear(); // the list's failure shows as "Sin planos"
    }
    if (!self)
        co_return;
    // The list is set before the flag drops. The other way round, the screen would see an empty
    // list that is not loading and briefly show that there are no plans.
    setMaps(roots);
    setLoadingMaps(false);
}

QCoro::Task<> PlanViewModel::reload(AppSettings &settings, SessionStore &session)
{
    setMaps({});
    const QPointer<PlanViewModel> self(this);
    co_await loadMaps(settings, session);
    if (!self)
        co_return;
    // If the shown plan is still listed it is left as it is, without fetching its detail or image
    // again.
    if (m_selectedMapID) {
        for (const MapRef &map : std::as_const(m_maps)) {
            if (map.id == *m_selectedMapID)
                co_return;
        }
    }
    if (!m_maps.isEmpty()) {
        co_await selectMap(m_maps.first().id, settings, session);
        co_return;
    }
    m_selection.cancel(); // a selection still under way would bring the plan back
    if (m_selectionRequests)
        delete m_selectionRequests.data();
    setSelectedMapID(std::nullopt);
    setMapDetail(std::nullopt);
    setPlanImage(QImage());
    setZones({});
    setIssues({});
    // A cancelled selection returns without touching the flag, so it has to be lowered here.
    setLoadingPlan(false);
}

QCoro::Task<> PlanViewModel::selectMap(qint64 id, AppSettings &settings, SessionStore &session)
{
    // A newer selection makes this ticket false. Each wait for a result below is followed by a
    // check of it, so a slow answer for one plan cannot overwrite the plan chosen after it.
    const ScreenWork::Ticket ticket = m_selection.begin();
    if (m_selectionRequests)
        delete m_selectionRequests.data(); // the overtaken selection's downloads stop here
    // Parent of everything this selection downloads; deleting it ends those downloads together.
    auto *requests = new QObject(this);
    m_selectionRequests = requests;
    // The member may already point to a newer selection's object after a wait, so this run keeps
    // its own guarded pointer and deletes only what it created.
    const QPointer<QObject> requestsAlive(requests);

    // Set before any answer arrives, so the picker and the filter for live events follow the new
    // plan at once.
    setSelectedMapID(id);
    setLoadingPlan(true);
    setErrorMessage(std::nullopt);
    // Dropping the old image brings up the loading page instead of the previous plan.
    setPlanImage(QImage());

    OrvantaAPI api = OrvantaAPI::make(settings, &session, requests);
    IssueFilter filter;
    filter.mapID = id;
    // All three requests start before the first wait, so they run side by side and the total wait
    // is about that of the slowest.
    QCoro::Task<MapDetail> detailTask = api.fetchMap(id);
    QCoro::Task<QList<MapZone>> zonesTask = api.fetchZones(id);
    // Only the first page is fetched, so the task count covers that page and what live events
    // change in it.
    QCoro::Task<Paginated<Issue>> issuesTask = api.fetchIssues(filter, 1, issuePageSize);

    std::optional<MapDetail> detail;
    // C++ does not allow co_await inside a catch block, so the exception is carried out and
    // handled after it.
    std::exception_ptr failure;
    try {
        detail = co_await detailTask;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!ticket || failure) {
        if (requestsAlive)
            delete requestsAlive.data();
        // The requests borrow `api`: they end before it does.
        co_await discard(zonesTask);
        co_await discard(issuesTask);
        // An overtaken selection stays silent, since the error text and the loading flag now
        // belong to its successor.
        if (ticket) {
            setErrorMessage(planFailureText(failure));
            setLoadingPlan(false);
        }
        co_return;
    }
    setMapDetail(detail);
    // Every layer starts visible on each selection; earlier choices in the layer menu are not
    // carried over.
    QSet<qint64> layerIDs;
    for (const MapLayer &layer : detail->layers)
        layerIDs.insert(layer.id);
    setVisibleLayerIDs(layerIDs);

    QList<MapZone> zones;
    try {
        zones = co_await zonesTask;
    } catch (...) {
        // A failure to load zones, or issues further down, leaves that list empty but still shows
        // the plan. Only the detail, the address and the image can raise the error.
        zones.clear();
    }
    if (!ticket) {
        // The issues request still borrows `api`, so it has to end before this frame and `api`
        // with it.
        co_await discard(issuesTask);
        co_return;
    }
    setZones(zones);

    QList<Issue> issues;
    try {
        issues = (co_await issuesTask).items;
    } catch (...) {
        issues.clear();
    }
    if (!ticket)
        co_return;
    setIssues(issues);

    const std::optional<QUrl> url = settings.resolveURL(detail->fileURL);
    if (!url) {
        setErrorMessage(noPlanURLText);
        setLoadingPlan(false);
        co_return;
    }
    try {
        const RemoteImage image = co_await loadRemoteImage(*url, requests);
        if (!ticket)
            co_return;
        setPlanImage(image.image);
        // The coordinate space depends on the image's size, so it cannot be set before the
        // download is done.
        setCoordinateSpace(PlanCoordinateSpace::forImageSize(image.size.width(), image.size.height()));
    } catch (...) {
        if (!ticket)
            co_return;
        setErrorMessage(planFailureText(std::current_exception()));
    }
    // Reached after success and after a failed image alike, but not by an overtaken selection.
    setLoadingPlan(false);
    if (requestsAlive)
        requestsAlive->deleteLater();
}

// Live events ---------------------------------------------------------------------------------

bool PlanViewModel::belongsToShownPlan(const Issue &issue) const
{
    // A task on plan 4 does not belong while plan 9 is shown; apply uses this to decide between
    // adding, replacing and removing.
    return issue.mapID == m_selectedMapID;
}

void PlanViewModel::apply(const IssueRealtimeEvent &event)
{
    switch (event.kind) {
    case IssueRealtimeEvent::Kind::created: {
        // Created and updated events must carry an issue, as it is dereferenced without a test.
        const Issue &issue = *event.issue;
        if (!belongsToShownPlan(issue))
            return;
        // The same task may already be in the fetched list, so a repeated creation is ignored and
        // does not count twice.
        for (const Issue &listed : std::as_const(m_issues)) {
            if (listed.id == issue.id)
                return;
        }
        m_issues.prepend(issue);
        emit issuesChanged();
        return;
    }
    case IssueRealtimeEvent::Kind::updated: {
        const Issue &issue = *event.issue;
        for (qsizetype i = 0; i < m_issues.size(); ++i) {
            if (m_issues.at(i).id != issue.id)
                continue;
            // A listed task that is still on this plan is replaced in place and keeps its
            // position; one moved to another plan is removed.
            if (belongsToShownPlan(issue)) {
                if (m_issues.at(i) == issue)
                    return;
                m_issues[i] = issue;
            } else {
                m_issues.removeAt(i);
            }
            emit issuesChanged();
            return;
        }
        // The task was not listed, so this update has moved it onto the shown plan, or it lay
        // beyond the fetched page; either way it goes to the front.
        if (belongsToShownPlan(issue)) {
            m_issues.prepend(issue);
            emit issuesChanged();
        }
        return;
    }
    case IssueRealtimeEvent::Kind::deleted:
        // A deletion is matched by the event's id alone and needs no issue. The signal is sent
        // only if something was removed.
        if (m_issues.removeIf([&](const Issue &listed) { return listed.id == event.id; }) > 0)
            emit issuesChanged();
        return;
    case IssueRealtimeEvent::Kind::settingsUpdated:
        return;
    }
}

void PlanViewModel::toggleLayer(qint64 layerID)
{
    // remove reports whether the id was present, so one call both tests and hides; if it was
    // absent, the layer is shown instead. The set changes either way, hence the signal without a
    // comparison.
    if (!m_visibleLayerIDs.remove(layerID))
        m_visibleLayerIDs.insert(layerID);
    emit visibleLayerIDsChanged();
}

// Zones ---------------------------------------------------------------------------------------

QCoro::Task<> PlanViewModel::createZone(QString name, QPointF from, QPointF to, AppSettings &settings,
                                        SessionStore &session)
{
    if (!m_selectedMapID)
        co_return;
    // The user may switch plans while the zone is being stored, so the target is fixed now and
    // compared again after the wait.
    const qint64 mapID = *m_selectedMapID;
    setZoneError(std::nullopt);
    setSavingZone(true);
    const std::optional<QByteArray> geometry =
        PlanGeometry::rectangleFeature(from, to, m_coordinateSpace).toJsonText();
    // Nothing is sent without a geometry text. The saving flag was already raised, so this early
    // exit has to lower it.
    if (!geometry) {
        setZoneError(geometryText);
        setSavingZone(false);
        co_return;
    }
    const QPointer<PlanViewModel> self(this);
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session);
        const MapZone zone = co_await api.createZone(mapID, name, zoneType, QString::fromUtf8(*geometry), zoneColor);
        // A zone stored for a plan that is no longer shown is not drawn on the one shown now.
        if (self && m_selectedMapID == mapID) {
            // The zone as returned by the server is added, which gives it the id that deleteZone
            // needs later, without fetching the list again.
            m_zones.append(zone);
            emit zonesChanged();
        }
    } catch (...) {
        if (self)
            setZoneError(planFailureText(std::current_exception(), createForbiddenText));
    }
    // Placed after the catch block so that the indicator stops on success and failure alike.
    if (self)
        setSavingZone(false);
}

QCoro::Task<> PlanViewModel::deleteZone(MapZone zone, AppSettings &settings, SessionStore &session)
{
    if (!m_selectedMapID)
        co_return;
    setZoneError(std::nullopt);
    const QPointer<PlanViewModel> self(this);
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session);
        co_await api.deleteZone(*m_selectedMapID, zone.id);
        if (self) {
            // The zone leaves the list only once the server has confirmed; after a failure it
            // stays drawn and the error is set. If another plan's zones are listed by then, no id
            // matches and none is removed.
            m_zones.removeIf([&](const MapZone &listed) { return listed.id == zone.id; });
            emit zonesChanged();
        }
    } catch (...) {
        if (self)
            setZoneError(planFailureText(std::current_exception(), deleteForbiddenText));
    }
}
