/*
 * Holds the editable state behind the issue form and runs its server work: loading the pick lists,
 * saving the issue and uploading a plan. State changes go through setters that emit only on a real
 * difference, so a view can follow the signals alone. The three server operations are coroutines
 * that raise a busy flag, await the API and then publish results or an error text. Loading is tied
 * to a ticket and stops when that lapses, while a save or upload continues and touches the model
 * afterwards only if it still exists.
 */
#include "editor/IssueEditorViewModel.h"

#include "core/APIError.h"
#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "ui/AttachmentField.h"

#include <QPointer>

#include <exception>

namespace {

// A started request's value, or nothing when it failed: a reference list that does not load
// stays empty and says nothing.
template<typename T>
QCoro::Task<std::optional<T>> valueOrNothing(QCoro::Task<T> request)
{
    try {
        // The await has to sit inside the try: a failed request throws when its result is taken,
        // not when it is started.
        co_return co_await std::move(request);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Needs a non-null exception pointer, since rethrowing a null one is undefined. Handlers are tried
// from top to bottom, so an APIError gets its mapped text before the general cases.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return IssueEditorViewModel::errorText(error);
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Error desconocido.");
    }
}

// The first attachment too large to send, in the order photo, document, resolution photo,
// resolution document.
const Attachment *oversizeAttachment(const IssueDraft &draft)
{
    for (const std::optional<Attachment> *file :
         {&draft.photo, &draft.document, &draft.resolutionPhoto, &draft.resolutionDocument}) {
        // A file of exactly the limit passes; one byte more is refused. The returned pointer leads
        // into the draft and is valid only while that attachment stays in place.
        if (*file && (*file)->size() > AttachmentField::uploadLimitBytes)
            return &**file;
    }
    return nullptr;
}

} // namespace

IssueEditorViewModel::IssueEditorViewModel(IssueEditorMode mode, std::optional<qint64> mapID,
                                           std::optional<QString> x, std::optional<QString> y, QObject *parent)
    : QObject(parent)
    , m_mode(std::move(mode))
{
    // When editing, the draft comes wholly from the existing issue, and the map and coordinates
    // passed in are ignored.
    if (m_mode.editing) {
        m_draft = IssueDraft(*m_mode.editing);
        return;
    }
    if (mapID)
        m_draft.mapID = *mapID;
    if (x)
        m_draft.x = *x;
    if (y)
        m_draft.y = *y;
}

void IssueEditorViewModel::setDraft(const IssueDraft &draft)
{
    // An equal draft emits nothing, so a form that writes back the values it was just given does
    // not start a signal loop.
    if (m_draft == draft)
        return;
    m_draft = draft;
    emit draftChanged();
}

void IssueEditorViewModel::updateDraft(const std::function<void(IssueDraft &)> &change)
{
    // The change is applied to a copy, so altering several fields in one call gives at most one
    // draftChanged, and setDraft still has the old value to compare with.
    IssueDraft draft = m_draft;
    change(draft);
    setDraft(draft);
}

void IssueEditorViewModel::setCategories(const QStringList &categories)
{
    if (m_categories == categories)
        return;
    m_categories = categories;
    emit categoriesChanged();
}

void IssueEditorViewModel::setAssignees(const QList<UserRef> &assignees)
{
    if (m_assignees == assignees)
        return;
    m_assignees = assignees;
    emit assigneesChanged();
}

void IssueEditorViewModel::setMaps(const QList<MapRef> &maps)
{
    if (m_maps == maps)
        return;
    m_maps = maps;
    emit mapsChanged();
}

void IssueEditorViewModel::setLoadingReferenceData(bool loading)
{
    if (m_isLoadingReferenceData == loading)
        return;
    m_isLoadingReferenceData = loading;
    emit isLoadingReferenceDataChanged();
}

void IssueEditorViewModel::setUploadingMap(bool uploading)
{
    if (m_isUploadingMap == uploading)
        return;
    m_isUploadingMap = uploading;
    emit isUploadingMapChanged();
}

void IssueEditorViewModel::setMapUploadError(const std::optional<QString> &error)
{
    if (m_mapUploadError == error)
        return;
    m_mapUploadError = error;
    emit mapUploadErrorChanged();
}

void IssueEditorViewModel::setSubmitting(bool submitting)
{
    if (m_isSubmitting == submitting)
        return;
    m_isSubmitting = submitting;
    emit isSubmittingChanged();
}

void IssueEditorViewModel::setProblems(const QStringList &problems)
{
    if (m_problems == problems)
        return;
    m_problems = problems;
    emit problemsChanged();
}

void IssueEditorViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

QString IssueEditorViewModel::errorText(const APIError &error)
{
    // The order of these tests decides the text. A server error with status 413 that also carries
    // validation messages shows uploadRefusedText, because the messages are looked at only later.
    if (error.code == QStringLiteral("upload_error"))
        return uploadRefusedText;
    if (error.kind == APIError::Kind::forbidden)
        return error.message.isEmpty() ? forbiddenText : error.message;
    if (error.kind == APIError::Kind::server && error.status == 413)
        return uploadRefusedText;
    if (!error.validationMessages.isEmpty())
        return error.validationMessages.join(u'\n');
    return error.message;
}

QCoro::Task<> IssueEditorViewModel::loadReferenceData(AppSettings *settings, SessionStore *session)
{
    // One filled list is enough to skip loading. If all three requests failed, the lists are still
    // empty and a later call tries again.
    if (!m_categories.isEmpty() || !m_assignees.isEmpty() || !m_maps.isEmpty() || !settings)
        co_return;
    const ScreenWork::Ticket ticket = m_referenceWork.begin();
    setLoadingReferenceData(true);

    // One client for the three requests; all three are on their way before the first answer is read.
    OrvantaAPI api = OrvantaAPI::make(*settings, session, m_referenceWork.owner());
    auto categories = valueOrNothing(api.fetchCategories());
    auto users = valueOrNothing(api.fetchAssignableUsers());
    auto maps = valueOrNothing(api.fetchMaps());

    const std::optional<QList<QString>> categoryList = co_await std::move(categories);
    // Checked after each await and before any member is touched, because the screen may have moved
    // on while the coroutine was suspended.
    if (!ticket)
        co_return;
    setCategories(categoryList.value_or(QStringList()));
    const std::optional<QList<UserRef>> userList = co_await std::move(users);
    if (!ticket)
        co_return;
    setAssignees(userList.value_or(QList<UserRef>()));
    const std::optional<QList<MapRef>> mapList = co_await std::move(maps);
    if (!ticket)
        co_return;
    // Only maps without a parent are offered: from A with no parent and B whose parent is A, just
    // A remains.
    QList<MapRef> roots;
    for (const MapRef &map : mapList.value_or(QList<MapRef>())) {
        if (!map.parentID)
            roots.append(map);
    }
    setMaps(roots);
    setLoadingReferenceData(false);
}

QCoro::Task<std::optional<Issue>> IssueEditorViewModel::submit(AppSettings *settings, SessionStore *session)
{
    setProblems({});
    setErrorMessage(std::nullopt);
    // Runs before the busy flag is raised, so this early return has no flag to reset.
    if (const Attachment *tooLarge = oversizeAttachment(m_draft)) {
        setErrorMessage(AttachmentField::sizeLimitText(tooLarge->filename));
        co_return std::nullopt;
    }
    setSubmitting(true);

    // Lives in the coroutine frame and turns null when the model is destroyed, which makes it the
    // test for whether members may be used after the await.
    const QPointer<IssueEditorViewModel> self(this);
    std::optional<Issue> saved;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing server takes the same path to the error text as
        // a failed request.
        if (!settings)
            throw APIError::transport(QStringLiteral("No hay ningún servidor configurado."));
        // No owner: a save runs to its end even when the sheet closes meanwhile.
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        if (!m_mode.editing) {
            setProblems(m_draft.validate());
            if (!m_problems.isEmpty()) {
                // This return bypasses the shared ending below, so it must clear the busy flag
                // itself.
                setSubmitting(false);
                co_return std::nullopt;
            }
            saved = co_await api.createIssue(m_draft);
        } else {
            const MultipartForm form = m_draft.makeUpdateForm(*m_mode.editing);
            // An empty form means there is nothing to send, so no request is made and the user is
            // told so.
            if (form.isEmpty()) {
                setErrorMessage(noChangesText);
                setSubmitting(false);
                co_return std::nullopt;
            }
            saved = co_await api.updateIssue(m_mode.editing->id, form);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (failure)
            self->setErrorMessage(failureText(failure));
        self->setSubmitting(false);
    }
    // The result is a local, so the caller receives the saved issue even if the model has gone.
    // Failures are never thrown to the caller; they arrive as an empty value.
    co_return saved;
}

// Name and file are taken by value so that they live in the coroutine frame for the whole upload,
// whatever happens to the caller's copies.
QCoro::Task<> IssueEditorViewModel::uploadMap(QString name, Attachment file, AppSettings *settings,
                                              SessionStore *session)
{
    setMapUploadError(std::nullopt);
    setUploadingMap(true);

    const QPointer<IssueEditorViewModel> self(this);
    std::optional<MapRef> uploaded;
    std::exception_ptr failure;
    try {
        if (!settings)
            throw APIError::transport(QStringLiteral("No hay ningún servidor configurado."));
        // No owner: the upload runs to its end even when the sheet closes meanwhile.
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        uploaded = co_await api.uploadMap(name, file);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing below suspends again, so this single check covers the direct member access that
    // follows.
    if (!self)
        co_return;
    if (uploaded) {
        QList<MapRef> maps = m_maps;
        // The list is published before the draft selects the new plan, so a picker already has the
        // entry when the selection arrives. With plans 3 and 5 and an upload that gets id 9, the
        // list becomes 9, 3, 5 and the draft points to 9.
        maps.prepend(*uploaded);
        setMaps(maps);
        updateDraft([&](IssueDraft &draft) { draft.mapID = uploaded->id; });
    } else {
        setMapUploadError(failureText(failure));
    }
    setUploadingMap(false);
}
