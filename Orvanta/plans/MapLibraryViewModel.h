#pragma once

#include "core/Attachment.h"
#include "core/LibraryMap.h"
#include "core/SessionUser.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The state of the plan library: every plan on the server as last loaded (archived ones too when
// asked), and its uploads, archive changes and deletions. Confined to the GUI thread; every
// presentation of the library starts with a new one. Operations the user started run to their
// end even when the library closes, and then write nowhere.
class MapLibraryViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool includeArchived READ includeArchived WRITE setIncludeArchived NOTIFY includeArchivedChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)

public:
    static inline const QString archiveForbiddenText =
        QStringLiteral("No puedes archivar este plano: no eres su autor ni administrador.");
    static inline const QString deleteForbiddenText =
        QStringLiteral("No puedes borrar este plano: no eres su autor ni administrador.");
    // Plan 1 is the server's own first plan: nobody archives or deletes it from here.
    static constexpr qint64 protectedMapID = 1;

    // One row of the list: a plan, or a layer listed under its plan.
    struct Row
    {
        LibraryMap map;
        bool isLayer = false;

        bool operator==(const Row &) const = default;
    };

    explicit MapLibraryViewModel(QObject *parent = nullptr);

    const QList<LibraryMap> &items() const { return m_items; }
    // Each plan followed by its layers, then the layers whose plan is not listed; derived from
    // items at every call.
    QList<Row> rows() const;
    bool includeArchived() const { return m_includeArchived; }
    void setIncludeArchived(bool include);
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &text);
    std::optional<qint64> busyMapID() const { return m_busyMapID; }
    bool isUploading() const { return m_isUploading; }
    const std::optional<QString> &uploadError() const { return m_uploadError; }
    void setUploadError(const std::optional<QString> &text);

    // Whether `user` may archive or delete `map`: administrators every plan, others the plans
    // they uploaded; nobody plan 1, and nobody while signed out. The server decides in the end.
    static bool canManage(const LibraryMap &map, const std::optional<SessionUser> &user);

    // A picked plan image read whole, named after the file; none, with the reason in uploadError,
    // when it cannot be read or is too large (PlanImageFile).
    std::optional<Attachment> readPickedFile(const QString &path);

    QCoro::Task<> load(AppSettings &settings, SessionStore &session);
    // Archives an active plan, restores an archived one.
    QCoro::Task<> toggleArchive(LibraryMap map, AppSettings &settings, SessionStore &session);
    QCoro::Task<> remove(LibraryMap map, AppSettings &settings, SessionStore &session);
    // Uploads a plan image, then loads the list again.
    QCoro::Task<> uploadMap(QString name, Attachment file, AppSettings &settings, SessionStore &session);

signals:
    void itemsChanged();
    void includeArchivedChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void busyMapIDChanged();
    void isUploadingChanged();
    void uploadErrorChanged();

private:
    void setItems(const QList<LibraryMap> &items);
    void setLoading(bool loading);
    void setBusyMapID(std::optional<qint64> id);
    void setUploading(bool uploading);

    QList<LibraryMap> m_items;
    bool m_includeArchived = false;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<qint64> m_busyMapID;
    bool m_isUploading = false;
    std::optional<QString> m_uploadError;
};
