/*
 * Loads a plan in two steps, first its record and then the image its file URL leads to, and
 * derives the coordinate space from the size of that image. Each load holds a ticket from m_work,
 * which is tested after every wait before anything is stored. The view learns of new state through
 * changed and reads all of it again.
 */
#include "editor/MapCoordinatePickerViewModel.h"

#include "core/APIError.h"
#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "ui/RemoteImageLoader.h"

#include <QPointer>

#include <exception>

MapCoordinatePickerViewModel::MapCoordinatePickerViewModel(QObject *parent)
    : QObject(parent)
{
}

void MapCoordinatePickerViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit changed();
}

void MapCoordinatePickerViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit changed();
}

QCoro::Task<> MapCoordinatePickerViewModel::load(qint64 mapID, AppSettings *settings, SessionStore *session)
{
    if (m_isLoading && m_requestedMapID == mapID)
        co_return;
    if (m_loadedMapID == mapID) {
        // Back to the plan already shown: whatever was loading for another plan is dropped, and
        // so is that plan's error.
        m_work.cancel();
        m_requestedMapID.reset();
        setErrorMessage(std::nullopt);
        setLoading(false);
        co_return;
    }
    if (!settings)
        co_return;
    const ScreenWork::Ticket ticket = m_work.begin();
    m_requestedMapID = mapID;
    // The requested plan is noted first, so a listener that asks for the same plan during this
    // signal is turned away above.
    setLoading(true);
    setErrorMessage(std::nullopt);

    const QPointer<AppSettings> settingsAlive(settings);
    std::optional<QString> failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session, m_work.owner());
        const MapDetail map = co_await api.fetchMap(mapID);
        if (!ticket)
            co_return;
        // The settings may have been destroyed during the wait, hence the QPointer.
        const std::optional<QUrl> url = settingsAlive ? settingsAlive->resolveURL(map.fileURL) : std::nullopt;
        if (!url) {
            failure = unresolvedURLText;
        } else {
            RemoteImage image = co_await loadRemoteImage(*url, m_work.owner());
            if (!ticket)
                co_return;
            // A failure before this point leaves the former image, space and loaded id together,
            // so going back to that plan needs no request.
            m_image = std::move(image.image);
            m_coordinateSpace = PlanCoordinateSpace::forImageSize(image.size.width(), image.size.height());
            m_loadedMapID = mapID;
        }
    } catch (const APIError &error) {
        failure = error.message;
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!ticket)
        co_return;
    m_requestedMapID.reset();
    // The fields are written directly, not through the setters, so the end of a load is announced
    // once, with error and loading state already in agreement.
    if (failure)
        m_errorMessage = failure;
    m_isLoading = false;
    emit changed();
}
