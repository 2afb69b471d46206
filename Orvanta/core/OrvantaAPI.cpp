/*
 * Turns each server operation into one HTTP request and hands it to the client. The helpers at the
 * top fix the request's shape: a plain GET, a call without body, a JSON body or a multipart form,
 * with the bearer token asked for unless the operation says otherwise. An operation fills in path,
 * query and body, then awaits send() when it wants a decoded record, or data() when only success
 * or failure matters. Errors pass through to the caller, except in the health check, which logs
 * them and answers false.
 */
#include "core/OrvantaAPI.h"

#include "core/AppSettings.h"
#include "core/Attachment.h"
#include "core/FetchMeResponse.h"
#include "core/HealthStatus.h"
#include "core/IssueDraft.h"
#include "core/IssueFilter.h"
#include "core/JsonWriter.h"
#include "core/LogText.h"
#include "core/NetworkAccess.h"
#include "core/SessionStore.h"
#include "core/UpdateMeResponse.h"

#include <QLoggingCategory>

// Every operation reads its arguments and `this` only while building the request, before its
// first suspension: the catalogue and the arguments may be temporaries of the caller.

namespace {

// The health check's own log; the connection monitor writes to the same category.
Q_LOGGING_CATEGORY(lcHealth, "health")

QString idPath(const char *head, qint64 id, const char *tail = "")
{
    // Joins the parts as they are and adds no slashes, so the head must end with one and a tail
    // must begin with one. ("/v1/issues/", 7, "/logs") gives "/v1/issues/7/logs"; with the default
    // tail it gives "/v1/issues/7".
    return QString::fromUtf8(head) + QString::number(id) + QString::fromUtf8(tail);
}

APIClient::Request get(const QString &path, QList<URLQueryItem> query = {})
{
    // The request is filled by position: method, path, query, body, content type, authorized. The
    // two nullopt values mean neither a body nor a content type, and the final true asks for the
    // token. Reordering the fields of APIClient::Request would upset each of these initialisers.
    return {QStringLiteral("GET"), path, std::move(query), std::nullopt, std::nullopt, true};
}

// For calls whose path says everything, such as the deletions. deleteMe() is the exception: it
// must send the password, so it goes through jsonRequest() instead.
APIClient::Request withoutBody(const char *method, const QString &path)
{
    return {QString::fromLatin1(method), path, {}, std::nullopt, std::nullopt, true};
}

// Operations that run without a session pass false for authorized; the default sends the token.
APIClient::Request jsonRequest(const char *method, const QString &path, const JsonWriter &body,
                               bool authorized = true)
{
    APIClient::Request request{QString::fromLatin1(method), path, {}, std::nullopt, std::nullopt, authorized};
    // A body that cannot be written goes out as no body at all, never as a partial one.
    if (body.isValid()) {
        // Body and content type are set together or not at all, so a request without a body never
        // announces JSON.
        request.body = body.finished();
        request.contentType = QStringLiteral("application/json");
    }
    return request;
}

APIClient::Request multipartRequest(const char *method, const QString &path, const MultipartForm &form)
{
    // The content type of a multipart request names the boundary that separates the parts in the
    // body, so both values must come from the same form. The form is finalized here, which lets
    // callers pass one that is still open.
    return {QString::fromLatin1(method), path, {}, form.finalized(), form.contentType(), true};
}

QString kindName(APIError::Kind kind)
{
    // There is no default label, so the compiler can warn when a new kind is added without a name
    // here.
    switch (kind) {
    case APIError::Kind::server:
        return QStringLiteral("server");
    case APIError::Kind::transport:
        return QStringLiteral("transport");
    case APIError::Kind::decoding:
        return QStringLiteral("decoding");
    case APIError::Kind::unauthorized:
        return QStringLiteral("unauthorized");
    case APIError::Kind::forbidden:
        return QStringLiteral("forbidden");
    case APIError::Kind::notFound:
        return QStringLiteral("notFound");
    case APIError::Kind::rateLimited:
        return QStringLiteral("rateLimited");
    }
    // Reached only by a value outside the listed kinds; the log line is then still written.
    return QStringLiteral("unknown");
}

// A full dump of the error value for the log. It holds what the server said, never a token; the
// server's texts are escaped, so they stay on the one line.
QString dump(const APIError &error)
{
    // The four server texts go into a single arg() call on purpose. It replaces their markers in
    // one pass, so a message that itself contains "%5" is printed as it is. With chained calls,
    // the next argument would be put inside that message. The kind and the status can be chained
    // because neither can contain a marker.
    return QStringLiteral("APIError(kind: %1, status: %2, message: \"%3\", requestID: %4, "
                          "validationMessages: [%5], code: %6)")
        .arg(kindName(error.kind))
        .arg(error.status)
        .arg(escapedForLog(error.message), escapedForLog(error.requestID.value_or(QStringLiteral("none"))),
             escapedForLog(error.validationMessages.join(QStringLiteral("; "))),
             escapedForLog(error.code.value_or(QStringLiteral("none"))));
}

} // namespace

OrvantaAPI::OrvantaAPI(APIClient client)
    : m_client(std::move(client))
{
}

OrvantaAPI OrvantaAPI::make(const AppSettings &settings, SessionStore *session, QObject *owner)
{
    // The server URL is read from the settings at this point, when the catalogue is built, and not
    // again by the operations.
    return OrvantaAPI(APIClient(sharedNetworkAccessManager(), settings.serverURL(), session, owner));
}

// Sign-in, account, health and contact ------------------------------------------------------

QCoro::Task<LoginResponse> OrvantaAPI::login(const QString &username, const QString &password)
{
    JsonWriter body = JsonWriter::object();
    body.add("username", username).add("password", password);
    // The false leaves the token out: this is the call that obtains one. Nothing is stored here;
    // the caller has to pass the reply on to the session.
    co_return co_await m_client.send<LoginResponse>(
        jsonRequest("POST", QStringLiteral("/v1/auth/login"), body, false));
}

QCoro::Task<> OrvantaAPI::registerUser(const QString &username, const std::optional<QString> &email,
                                       const QString &password)
{
    JsonWriter body = JsonWriter::object();
    body.add("username", username).add("email", email).add("password", password);
    // data() is awaited only for its failure: the reply's content is dropped, so registering does
    // not sign the user in. The same pattern serves the other operations that return no value.
    co_await m_client.data(jsonRequest("POST", QStringLiteral("/v1/auth/register"), body, false));
}

QCoro::Task<> OrvantaAPI::forgotPassword(const QString &email)
{
    JsonWriter body = JsonWriter::object();
    body.add("email", email);
    co_await m_client.data(jsonRequest("POST", QStringLiteral("/v1/auth/forgot-password"), body, false));
}

QCoro::Task<> OrvantaAPI::resetPassword(const QString &token, const QString &password)
{
    JsonWriter body = JsonWriter::object();
    body.add("token", token).add("password", password);
    co_await m_client.data(jsonRequest("POST", QStringLiteral("/v1/auth/reset-password"), body, false));
}

QCoro::Task<SessionUser> OrvantaAPI::fetchMe()
{
    // The server wraps the user in an outer record, which is taken off here. After the await only
    // the local reply is used, since the catalogue may already be gone by then.
    const FetchMeResponse reply = co_await m_client.send<FetchMeResponse>(get(QStringLiteral("/v1/auth/me")));
    co_return reply.user;
}

QCoro::Task<std::optional<QString>> OrvantaAPI::updateMe(const std::optional<QString> &email,
                                                         const std::optional<QString> &currentPassword,
                                                         const std::optional<QString> &newPassword)
{
    JsonWriter body = JsonWriter::object();
    // The members that are present are the change. With only an email given, the body is {"email":
    // "..."}; with all three absent it is an empty object, and the request is still sent.
    body.add("email", email).add("currentPassword", currentPassword).add("newPassword", newPassword);
    const UpdateMeResponse reply =
        co_await m_client.send<UpdateMeResponse>(jsonRequest("PATCH", QStringLiteral("/v1/auth/me"), body));
    // The new token is only handed back. The caller must give it to the session, or later calls go
    // on using the old one.
    co_return reply.token;
}

QCoro::Task<AvatarResponse> OrvantaAPI::uploadAvatar(const Attachment &file)
{
    MultipartForm form;
    // "avatar" is the form field's name on the wire, separate from the file name sent with it.
    form.addFile(QStringLiteral("avatar"), file.filename, file.data);
    co_return co_await m_client.send<AvatarResponse>(
        multipartRequest("POST", QStringLiteral("/v1/auth/me/avatar"), form));
}

QCoro::Task<> OrvantaAPI::deleteAvatar()
{
    co_await m_client.data(withoutBody("DELETE", QStringLiteral("/v1/auth/me/avatar")));
}

QCoro::Task<> OrvantaAPI::deleteMe(const QString &password)
{
    JsonWriter body = JsonWriter::object();
    body.add("password", password);
    co_await m_client.data(jsonRequest("DELETE", QStringLiteral("/v1/auth/me"), body));
}

QCoro::Task<bool> OrvantaAPI::fetchHealth()
{
    APIClient::Request request = get(QStringLiteral("/health"));
    // get() asks for the token, so it is switched off again before the request is moved into the
    // client.
    request.authorized = false;
    try {
        const HealthStatus status = co_await m_client.send<HealthStatus>(std::move(request));
        // A reply can arrive and decode well and still say that the server is not healthy. That
        // case throws nothing, so it gets its own log line.
        if (!status.ok)
            qCCritical(lcHealth, "health: respuesta 2xx pero ok == false");
        co_return status.ok;
    } catch (const APIError &error) {
        // The line holds the full dump first and then the message alone. Both are escaped, because
        // the message is server text and could otherwise break the line.
        qCCritical(lcHealth, "health error: %s | %s", qUtf8Printable(dump(error)),
                    qUtf8Printable(escapedForLog(error.message)));
    } catch (...) {
        // Takes whatever is not an APIError, so that no exception from the call gets past this
        // function. Such an exception has no known text, hence the fixed words.
        qCCritical(lcHealth, "health error: %s | %s", "unknown error", "unknown error");
    }
    // Both handlers end here; a reply that was decoded has already returned its own value above.
    co_return false;
}

QCoro::Task<> OrvantaAPI::sendContact(const QString &name, const QString &email, const QString &subject,
                                      const QString &message)
{
    JsonWriter body = JsonWriter::object();
    body.add("name", name).add("email", email).add("subject", subject).add("message", message);
    // Added by the catalogue itself, so callers can neither forget nor change it.
    body.add("source", contactSource);
    co_await m_client.data(jsonRequest("POST", QStringLiteral("/v1/contact"), body));
}

// Tasks, comments, statistics and notifications ---------------------------------------------

QCoro::Task<Paginated<Issue>> OrvantaAPI::fetchIssues(const IssueFilter &filter, qint64 page, qint64 pageSize)
{
    // The filter makes the whole query, paging included, before the call is sent; the caller's
    // filter is not needed afterwards.
    co_return co_await m_client.send<Paginated<Issue>>(
        get(QStringLiteral("/v1/issues"), filter.queryItems(page, pageSize)));
}

QCoro::Task<Issue> OrvantaAPI::fetchIssue(qint64 id)
{
    co_return co_await m_client.send<Issue>(get(idPath("/v1/issues/", id)));
}

QCoro::Task<QList<IssueLog>> OrvantaAPI::fetchLogs(qint64 issueID)
{
    // The reply is read as a bare array, not as a page with an "items" member as in fetchIssues().
    // The comments below are read the same way.
    co_return co_await m_client.send<QList<IssueLog>>(get(idPath("/v1/issues/", issueID, "/logs")));
}

QCoro::Task<QList<Comment>> OrvantaAPI::fetchComments(qint64 issueID)
{
    co_return co_await m_client.send<QList<Comment>>(get(idPath("/v1/issues/", issueID, "/comments")));
}

QCoro::Task<Issue> OrvantaAPI::createIssue(const IssueDraft &draft)
{
    // The draft builds its own form, attachments being the reason to expect multipart here rather
    // than JSON.
    co_return co_await m_client.send<Issue>(
        multipartRequest("POST", QStringLiteral("/v1/issues"), draft.makeCreateForm()));
}

QCoro::Task<Issue> OrvantaAPI::updateIssue(qint64 id, const MultipartForm &form)
{
    // Uses the same path as fetchIssue(); only the method and the form differ. The reply is the
    // issue as the server now has it.
    co_return co_await m_client.send<Issue>(multipartRequest("PATCH", idPath("/v1/issues/", id), form));
}

QCoro::Task<Comment> OrvantaAPI::createComment(qint64 issueID, const QString &text, std::optional<qint64> parentID)
{
    JsonWriter body = JsonWriter::object();
    // The wire key is "parent_id", in snake case, unlike "currentPassword" above. Keys are sent
    // exactly as spelled here, so they must not be made uniform.
    body.add("text", text).add("parent_id", parentID);
    co_return co_await m_client.send<Comment>(jsonRequest("POST", idPath("/v1/issues/", issueID, "/comments"), body));
}

QCoro::Task<QList<QString>> OrvantaAPI::fetchCategories()
{
    // Shares its prefix with the path of a single issue, but idPath() puts a number in that place,
    // so the two never coincide.
    co_return co_await m_client.send<QList<QString>>(get(QStringLiteral("/v1/issues/categories")));
}

QCoro::Task<QList<UserRef>> OrvantaAPI::fetchAssignableUsers()
{
    // This list does come as a page. Its total is dropped with the rest of the envelope, so the
    // caller cannot tell from the result whether more users exist.
    const Paginated<UserRef> page = co_await m_client.send<Paginated<UserRef>>(get(QStringLiteral("/v1/users/for-assign")));
    co_return page.items;
}

QCoro::Task<IssueStats> OrvantaAPI::fetchStats()
{
    co_return co_await m_client.send<IssueStats>(get(QStringLiteral("/v1/issues/stats")));
}

QCoro::Task<StatsDetails> OrvantaAPI::fetchStatsDetails()
{
    co_return co_await m_client.send<StatsDetails>(get(QStringLiteral("/v1/issues/stats/details")));
}

QCoro::Task<NotificationList> OrvantaAPI::fetchNotifications()
{
    co_return co_await m_client.send<NotificationList>(get(QStringLiteral("/v1/notifications")));
}

// Plans and zones ---------------------------------------------------------------------------

QCoro::Task<QList<MapRef>> OrvantaAPI::fetchMaps()
{
    // The same path as fetchLibraryMaps(); the query differs, and so does the record each item is
    // read into. The flag travels as the text "true".
    co_return co_await m_client.send<QList<MapRef>>(
        get(QStringLiteral("/v1/maps"), {{QStringLiteral("exclude_layers"), QStringLiteral("true")}}));
}

QCoro::Task<MapRef> OrvantaAPI::uploadMap(const QString &name, const Attachment &file)
{
    MultipartForm form;
    form.addField(QStringLiteral("name"), name);
    form.addFile(QStringLiteral("map"), file.filename, file.data);
    co_return co_await m_client.send<MapRef>(multipartRequest("POST", QStringLiteral("/v1/maps"), form));
}

QCoro::Task<QList<LibraryMap>> OrvantaAPI::fetchLibraryMaps(bool includeArchived)
{
    // Sent in both cases, so the server is told "false" outright instead of falling back on a
    // default.
    const QString flag = includeArchived ? QStringLiteral("true") : QStringLiteral("false");
    co_return co_await m_client.send<QList<LibraryMap>>(
        get(QStringLiteral("/v1/maps"), {{QStringLiteral("include_archived"), flag}}));
}

QCoro::Task<LibraryMap> OrvantaAPI::updateMapArchive(qint64 id, bool archived)
{
    JsonWriter body = JsonWriter::object();
    body.add("archived", archived);
    // One call serves both directions: for map 12, {"archived": true} sent to /v1/maps/12/archive
    // puts it away and false brings it back.
    co_return co_await m_client.send<LibraryMap>(jsonRequest("PATCH", idPath("/v1/maps/", id, "/archive"), body));
}

QCoro::Task<> OrvantaAPI::deleteMap(qint64 id)
{
    co_await m_client.data(withoutBody("DELETE", idPath("/v1/maps/", id)));
}

QCoro::Task<MapDetail> OrvantaAPI::fetchMap(qint64 id)
{
    co_return co_await m_client.send<MapDetail>(get(idPath("/v1/maps/", id)));
}

QCoro::Task<QList<MapZone>> OrvantaAPI::fetchZones(qint64 mapID)
{
    co_return co_await m_client.send<QList<MapZone>>(get(idPath("/v1/maps/", mapID, "/zones")));
}

QCoro::Task<MapZone> OrvantaAPI::createZone(qint64 mapID, const QString &name, const QString &type,
                                            const QString &geojson, const QString &color)
{
    JsonWriter body = JsonWriter::object();
    // The geojson is added as a string like the others, so its quotes are escaped and it is not
    // parsed or checked here.
    body.add("name", name).add("type", type).add("geojson", geojson).add("color", color);
    co_return co_await m_client.send<MapZone>(jsonRequest("POST", idPath("/v1/maps/", mapID, "/zones"), body));
}

QCoro::Task<> OrvantaAPI::deleteZone(qint64 mapID, qint64 zoneID)
{
    // idPath() takes one number, so the second is appended by hand: map 3 and zone 8 give
    // "/v1/maps/3/zones/8".
    co_await m_client.data(withoutBody("DELETE", idPath("/v1/maps/", mapID, "/zones/") + QString::number(zoneID)));
}

// Users and runtime settings ----------------------------------------------------------------

QCoro::Task<Paginated<AdminUser>> OrvantaAPI::fetchUsers(qint64 page, qint64 pageSize)
{
    // Both numbers are sent as given, without a range check; pages are counted from 1.
    co_return co_await m_client.send<Paginated<AdminUser>>(
        get(QStringLiteral("/v1/users"), {{QStringLiteral("page"), QString::number(page)},
                                          {QStringLiteral("pageSize"), QString::number(pageSize)}}));
}

QCoro::Task<AdminUser> OrvantaAPI::createUser(const QString &username, const std::optional<QString> &email,
                                              const QString &password, const QString &role)
{
    JsonWriter body = JsonWriter::object();
    body.add("username", username).add("email", email).add("password", password).add("role", role);
    co_return co_await m_client.send<AdminUser>(jsonRequest("POST", QStringLiteral("/v1/users"), body));
}

QCoro::Task<> OrvantaAPI::updateUser(qint64 id, const std::optional<QString> &role,
                                     const std::optional<QString> &email, const std::optional<QString> &password)
{
    JsonWriter body = JsonWriter::object();
    body.add("role", role).add("email", email).add("password", password);
    // The reply is dropped, unlike in createUser(), so a caller that shows the user must fetch it
    // again.
    co_await m_client.data(jsonRequest("PATCH", idPath("/v1/users/", id), body));
}

QCoro::Task<> OrvantaAPI::deleteUser(qint64 id)
{
    co_await m_client.data(withoutBody("DELETE", idPath("/v1/users/", id)));
}

QCoro::Task<AppRuntimeSettings> OrvantaAPI::fetchSettings()
{
    co_return co_await m_client.send<AppRuntimeSettings>(get(QStringLiteral("/v1/settings")));
}

QCoro::Task<AppRuntimeSettings> OrvantaAPI::updateSettings(const SettingsPatch &patch)
{
    // The patch writes its own JSON text, while jsonRequest() takes a JsonWriter, so the request
    // is filled in directly. The content type must therefore be given by hand.
    co_return co_await m_client.send<AppRuntimeSettings>(
        {QStringLiteral("PATCH"), QStringLiteral("/v1/settings"), {}, patch.toJsonText(),
         QStringLiteral("application/json"), true});
}
