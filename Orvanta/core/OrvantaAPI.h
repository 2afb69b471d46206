#pragma once

#include "core/APIClient.h"
#include "core/AdminUser.h"
#include "core/AppRuntimeSettings.h"
#include "core/AvatarResponse.h"
#include "core/Comment.h"
#include "core/Issue.h"
#include "core/IssueLog.h"
#include "core/IssueStats.h"
#include "core/LibraryMap.h"
#include "core/LoginResponse.h"
#include "core/MapDetail.h"
#include "core/MapRef.h"
#include "core/MapZone.h"
#include "core/MultipartForm.h"
#include "core/NotificationList.h"
#include "core/Paginated.h"
#include "core/SessionUser.h"
#include "core/SettingsPatch.h"
#include "core/StatsDetails.h"
#include "core/UserRef.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class AppSettings;
class QObject;
class SessionStore;
struct Attachment;
struct IssueDraft;
struct IssueFilter;

// The server's 38 operations, one coroutine each. Every operation builds one request, sends it
// once through the client and turns the reply into its record; failures are the client's
// APIError, passed on unchanged (a reply that does not decode is APIError::decoding()).
// The catalogue keeps nothing between calls: build one per call, around a new client.
//
// Sign-in, registration, forgot password, reset password and the health check never carry the
// bearer token; every other operation does. JSON bodies list their members in a fixed order and
// leave absent optional members out (never null).
class OrvantaAPI
{
public:
    explicit OrvantaAPI(APIClient client);

    // A catalogue around a new client: the shared network manager, the settings' server URL and
    // the session as token provider. `owner`, when given, aborts the call when it is destroyed.
    static OrvantaAPI make(const AppSettings &settings, SessionStore *session, QObject *owner = nullptr);

    // Sign-in, account, health and contact.
    QCoro::Task<LoginResponse> login(const QString &username, const QString &password);
    // `register` is a C++ keyword.
    QCoro::Task<> registerUser(const QString &username, const std::optional<QString> &email, const QString &password);
    QCoro::Task<> forgotPassword(const QString &email);
    QCoro::Task<> resetPassword(const QString &token, const QString &password);
    QCoro::Task<SessionUser> fetchMe();
    // The new token when the server sends one (after a password change).
    QCoro::Task<std::optional<QString>> updateMe(const std::optional<QString> &email,
                                                 const std::optional<QString> &currentPassword,
                                                 const std::optional<QString> &newPassword);
    QCoro::Task<AvatarResponse> uploadAvatar(const Attachment &file);
    QCoro::Task<> deleteAvatar();
    QCoro::Task<> deleteMe(const QString &password);
    // Whether the server answered {"ok": true}. Never throws: failures are logged (category
    // "health") and give false.
    QCoro::Task<bool> fetchHealth();
    QCoro::Task<> sendContact(const QString &name, const QString &email, const QString &subject,
                              const QString &message);

    // Tasks, comments, statistics and notifications.
    QCoro::Task<Paginated<Issue>> fetchIssues(const IssueFilter &filter, qint64 page, qint64 pageSize);
    QCoro::Task<Issue> fetchIssue(qint64 id);
    QCoro::Task<QList<IssueLog>> fetchLogs(qint64 issueID);
    QCoro::Task<QList<Comment>> fetchComments(qint64 issueID);
    QCoro::Task<Issue> createIssue(const IssueDraft &draft);
    // `form` as IssueDraft::makeUpdateForm() made it, without closing delimiter.
    QCoro::Task<Issue> updateIssue(qint64 id, const MultipartForm &form);
    QCoro::Task<Comment> createComment(qint64 issueID, const QString &text, std::optional<qint64> parentID);
    QCoro::Task<QList<QString>> fetchCategories();
    // The first page of the server's default size; only its items.
    QCoro::Task<QList<UserRef>> fetchAssignableUsers();
    QCoro::Task<IssueStats> fetchStats();
    QCoro::Task<StatsDetails> fetchStatsDetails();
    QCoro::Task<NotificationList> fetchNotifications();

    // Plans and zones.
    QCoro::Task<QList<MapRef>> fetchMaps();
    QCoro::Task<MapRef> uploadMap(const QString &name, const Attachment &file);
    QCoro::Task<QList<LibraryMap>> fetchLibraryMaps(bool includeArchived);
    QCoro::Task<LibraryMap> updateMapArchive(qint64 id, bool archived);
    QCoro::Task<> deleteMap(qint64 id);
    QCoro::Task<MapDetail> fetchMap(qint64 id);
    QCoro::Task<QList<MapZone>> fetchZones(qint64 mapID);
    // `geojson` travels as one JSON string value, not as a nested object.
    QCoro::Task<MapZone> createZone(qint64 mapID, const QString &name, const QString &type,
                                    const QString &geojson, const QString &color);
    QCoro::Task<> deleteZone(qint64 mapID, qint64 zoneID);

    // Users and runtime settings (administrators).
    QCoro::Task<Paginated<AdminUser>> fetchUsers(qint64 page, qint64 pageSize);
    QCoro::Task<AdminUser> createUser(const QString &username, const std::optional<QString> &email,
                                      const QString &password, const QString &role);
    QCoro::Task<> updateUser(qint64 id, const std::optional<QString> &role, const std::optional<QString> &email,
                             const std::optional<QString> &password);
    QCoro::Task<> deleteUser(qint64 id);
    QCoro::Task<AppRuntimeSettings> fetchSettings();
    QCoro::Task<AppRuntimeSettings> updateSettings(const SettingsPatch &patch);

    // The source the contact form names itself with; the server relies on this value.
    static inline const QString contactSource = QStringLiteral("macos");

private:
    APIClient m_client;
};
