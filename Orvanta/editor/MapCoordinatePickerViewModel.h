#pragma once

#include "core/PlanCoordinateSpace.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The plan image the position picker shows, and its loading state. Only one plan is kept: the
// one last loaded. A load that a newer one superseded, or that the picker's going away ended,
// applies nothing, so the image and its space always belong to the plan asked for last.
// Confined to the GUI thread.
class MapCoordinatePickerViewModel : public QObject
{
    Q_OBJECT

public:
    static inline const QString unresolvedURLText = QStringLiteral("No se pudo resolver la URL del plano.");

    explicit MapCoordinatePickerViewModel(QObject *parent = nullptr);

    QImage image() const { return m_image; }
    PlanCoordinateSpace coordinateSpace() const { return m_coordinateSpace; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<qint64> loadedMapID() const { return m_loadedMapID; }

    // Fetches the plan and downloads its image (without the bearer token). Nothing is sent when
    // that plan is already loaded or on its way; asking again for the loaded plan drops a load of
    // another plan still running.
    QCoro::Task<> load(qint64 mapID, AppSettings *settings, SessionStore *session);

signals:
    void changed();

private:
    void setLoading(bool loading);
    void setErrorMessage(const std::optional<QString> &message);

    QImage m_image;
    PlanCoordinateSpace m_coordinateSpace;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<qint64> m_loadedMapID;
    std::optional<qint64> m_requestedMapID; // the plan of the load running now
    ScreenWork m_work{this};
};
