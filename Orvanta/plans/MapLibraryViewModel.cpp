/*
 * Holds the library's plans and runs the server calls that change them. The calls are coroutines
 * with a common shape: set a progress flag, await the API, write the outcome if this object still
 * exists, then lower the flag. Setters emit on a real change alone, and views follow those
 * signals. Each call runs up to its first wait before returning, so its progress flag is already
 * up when the caller goes on. Failures end as text in errorMessage or uploadError and do not leave
 * the coroutines as exceptions.
 */
#include "plans/MapLibraryViewModel.h"

#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "plans/PlanFailure.h"
#include "ui/PlanImageFile.h"

#include <QPointer>
#include <QSet>

MapLibraryViewModel::MapLibraryViewModel(QObject *parent)
    : QObject(parent)
{
}

// Splits the items into plans and layers, then writes each plan with its layers behind it, keeping
// the order of m_items. With plan 5, layer 7 of plan 5, and layer 9 of an unlisted plan 3, the
// rows are 5, 7 as a layer, and 9 as a plan. The layer pointers refer into m_items, which must not
// change during the call.
QList<MapLibraryViewModel::Row> MapLibraryViewModel::rows() const
{
    QList<Row> rows;
    QList<const LibraryMap *> layers;
    QSet<qint64> rootIDs;
    for (const LibraryMap &map : m_items) {
        if (map.parentID)
            layers.append(&map);
        else
            rootIDs.insert(map.id);
    }
    for (const LibraryMap &root : m_items) {
        if (root.parentID)
            continue;
        rows.append({root, false});
        for (const LibraryMap *layer : std::as_const(layers)) {
            if (*layer->parentID == root.id)
                rows.append({*layer, true});
        }
    }
    // Layers whose plan is not listed (or is itself a layer) end the list as plans of their own.
    for (const LibraryMap *layer : std::as_const(layers)) {
        // rootIDs holds plans without a parent, so a layer of a layer is not found here and still
        // gets a row.
        if (!rootIDs.contains(*layer->parentID))
            rows.append({*layer, false});
    }
    return rows;
}

// The protected plan is ruled out before the role is looked at, so administrators are refused it
// as well. A plan without createdBy is left to administrators.
bool MapLibraryViewModel::canManage(const LibraryMap &map, const std::optional<SessionUser> &user)
{
    if (!user || map.id == protectedMapID)
        return false;
    if (user->role == QLatin1StringView("admin"))
        return true;
    return map.createdBy && *map.createdBy == user->id;
}

void MapLibraryViewModel::setItems(const QList<LibraryMap> &items)
{
    // A reload that brings the same plans emits nothing, so the views do no work for it.
    if (m_items == items)
        return;
    m_items = items;
    emit itemsChanged();
}

void MapLibraryViewModel::setIncludeArchived(bool include)
{
    if (m_includeArchived == include)
        return;
    m_includeArchived = include;
    emit includeArchivedChanged();
}

void MapLibraryViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void MapLibraryViewModel::setErrorMessage(const std::optional<QString> &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    emit errorMessageChanged();
}

void MapLibraryViewModel::setBusyMapID(std::optional<qint64> id)
{
    if (m_busyMapID == id)
        return;
    m_busyMapID = id;
    emit busyMapIDChanged();
}

void MapLibraryViewModel::setUploading(bool uploading)
{
    if (m_isUploading == uploading)
        return;
    m_isUploading = uploading;
    emit isUploadingChanged();
}

void MapLibraryViewModel::setUploadError(const std::optional<QString> &text)
{
    if (m_uploadError == text)
        return;
    m_uploadError = text;
    emit uploadErrorChanged();
}

std::optional<Attachment> MapLibraryViewModel::readPickedFile(const QString &path)
{
    QString error;
    std::optional<Attachment> file = PlanImageFile::read(path, &error);
    if (!file)
        setUploadError(error);
    return file;
}

// Replaces the items with the server's list. A failure leaves the old items in place and sets
// errorMessage.
QCoro::Task<> MapLibraryViewModel::load(AppSettings &settings, SessionStore &session)
{
    setLoading(true);
    setErrorMessage(std::nullopt);
    const QPointer<MapLibraryViewModel> self(this);
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session, this);
        // The archived flag is read when the request is made; changing it later does not affect a
        // request already under way.
        const QList<LibraryMap> items = co_await api.fetchLibraryMaps(m_includeArchived);
        if (self)
            setItems(items);
    } catch (...) {
        if (self)
            setErrorMessage(planFailureText(std::current_exception()));
    }
    // Lowered after the items or the error are set, so a listener that reacts to the end of
    // loading finds the outcome in place.
    if (self)
        setLoading(false);
}

// The new state is the opposite of the one in the copy taken at the click. The plan is passed by
// value because the item in m_items may be replaced during the wait.
QCoro::Task<> MapLibraryViewModel::toggleArchive(LibraryMap map, AppSettings &settings, SessionStore &session)
{
    setBusyMapID(map.id);
    const QPointer<MapLibraryViewModel> self(this);
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session);
        const LibraryMap reply = co_await api.updateMapArchive(map.id, !map.isArchived());
        if (self) {
            // The reply, not the flag sent, says where the plan stands now.
            for (LibraryMap &item : m_items) {
                if (item.id == reply.id) {
                    item = reply;
                    break;
                }
            }
            // A plan just archived leaves a list that does not show archived ones; with them
            // shown, it stays with its new state.
            if (!m_includeArchived && reply.isArchived())
                m_items.removeIf([&](const LibraryMap &item) { return item.id == reply.id; });
            // m_items was edited in place, past setItems, so the signal must be sent by hand.
            emit itemsChanged();
        }
    } catch (...) {
        if (self)
            setErrorMessage(planFailureText(std::current_exception(), archiveForbiddenText));
    }
    // Reached after success and failure alike, so the row does not stay busy.
    if (self)
        setBusyMapID(std::nullopt);
}

QCoro::Task<> MapLibraryViewModel::remove(LibraryMap map, AppSettings &settings, SessionStore &session)
{
    setBusyMapID(map.id);
    const QPointer<MapLibraryViewModel> self(this);
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session);
        co_await api.deleteMap(map.id);
        if (self) {
            // Layers go with their plan; left behind, rows() would list them as plans of their
            // own. Deleting 5 removes 5 and each item whose parentID is 5. An empty parentID
            // equals no id, so other plans stay.
            m_items.removeIf([&](const LibraryMap &item) { return item.id == map.id || item.parentID == map.id; });
            emit itemsChanged();
        }
    } catch (...) {
        if (self)
            setErrorMessage(planFailureText(std::current_exception(), deleteForbiddenText));
    }
    if (self)
        setBusyMapID(std::nullopt);
}

QCoro::Task<> MapLibraryViewModel::uploadMap(QString name, Attachment file, AppSettings &settings,
                                             SessionStore &session)
{
    setUploading(true);
    setUploadError(std::nullopt);
    const QPointer<MapLibraryViewModel> self(this);
    // The references were good at the call but may not be after the wait, and the reload needs
    // both objects, so they are watched from here.
    const QPointer<AppSettings> settingsAlive(&settings);
    const QPointer<SessionStore> sessionAlive(&session);
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session);
        co_await api.uploadMap(name, file);
    } catch (...) {
        if (self) {
            setUploadError(planFailureText(std::current_exception()));
            setUploading(false);
        }
        co_return;
    }
    if (!self || !settingsAlive || !sessionAlive)
        co_return;
    // Uploading stays set through the reload, so the busy sign lasts until the new plan can be
    // listed. A failure of the reload goes to errorMessage, not uploadError.
    co_await load(settings, session);
    if (self)
        setUploading(false);
}
