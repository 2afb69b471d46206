/*
 * Turns what the profile sheet holds into server requests and carries the replies back into both
 * the sheet's state and the session. Edits arrive through setters that signal a change, and the
 * coroutines read those fields when they start. Each coroutine clears its old error, checks its
 * input, raises a busy flag, awaits the server, then writes the outcome and lowers the flag. Since
 * the model or the session may be destroyed during a wait, both are held through QPointer and
 * tested again after it.
 */
#include "account/ProfileViewModel.h"

#include "core/AppSettings.h"
#include "core/Assign.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "ui/AttachmentField.h"
#include "ui/PasswordField.h"

#include <QPointer>

// A user without an e-mail starts with an empty field, the same fallback save() uses when it
// compares, so an untouched field does not count as a change.
ProfileViewModel::ProfileViewModel(const SessionUser &user, QObject *parent)
    : QObject(parent)
    , m_email(user.email.value_or(QString()))
    , m_avatarThumbURL(user.avatarThumbURL)
{
}

// Like the other setters here, it signals only when assign() returns true.
void ProfileViewModel::setEmail(const QString &email)
{
    if (assign(m_email, email))
        emit emailChanged();
}

void ProfileViewModel::setCurrentPassword(const QString &password)
{
    if (assign(m_currentPassword, password))
        emit currentPasswordChanged();
}

void ProfileViewModel::setNewPassword(const QString &password)
{
    if (assign(m_newPassword, password))
        emit newPasswordChanged();
}

void ProfileViewModel::setSubmitting(bool submitting)
{
    if (assign(m_isSubmitting, submitting))
        emit isSubmittingChanged();
}

void ProfileViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (assign(m_errorMessage, message))
        emit errorMessageChanged();
}

void ProfileViewModel::setDidSave(bool didSave)
{
    if (assign(m_didSave, didSave))
        emit didSaveChanged();
}

void ProfileViewModel::setAvatarThumbURL(const std::optional<QString> &url)
{
    if (assign(m_avatarThumbURL, url))
        emit avatarThumbURLChanged();
}

void ProfileViewModel::setUploadingAvatar(bool uploading)
{
    if (assign(m_isUploadingAvatar, uploading))
        emit isUploadingAvatarChanged();
}

void ProfileViewModel::setAvatarError(const std::optional<QString> &error)
{
    if (assign(m_avatarError, error))
        emit avatarErrorChanged();
}

void ProfileViewModel::setDeleteAccountPassword(const QString &password)
{
    if (assign(m_deleteAccountPassword, password))
        emit deleteAccountPasswordChanged();
}

void ProfileViewModel::setDeletingAccount(bool deleting)
{
    if (assign(m_isDeletingAccount, deleting))
        emit isDeletingAccountChanged();
}

void ProfileViewModel::setDeleteAccountError(const std::optional<QString> &error)
{
    if (assign(m_deleteAccountError, error))
        emit deleteAccountErrorChanged();
}

void ProfileViewModel::setDidDeleteAccount(bool deleted)
{
    if (assign(m_didDeleteAccount, deleted))
        emit didDeleteAccountChanged();
}

// The e-mail flag matters only while the new password is empty. With a changed e-mail and no new
// password the save goes ahead, and a current password typed alone is ignored; with neither change
// the answer is noChangesText.
std::optional<QString> ProfileViewModel::saveProblem(bool emailChanged) const
{
    if (m_newPassword.isEmpty())
        return emailChanged ? std::nullopt : std::optional<QString>(noChangesText);
    // The length is checked before the current password, and a too short password stops an
    // e-mail change that comes with it.
    if (!passwordMeetsMinimumLength(m_newPassword))
        return passwordLengthHint();
    if (m_currentPassword.isEmpty())
        return currentPasswordNeededText;
    return std::nullopt;
}

QCoro::Task<> ProfileViewModel::save(AppSettings *settings, SessionStore *session)
{
    // The last outcome is cleared before any check, so a save that stops early leaves no old
    // success showing, and a second success goes from false to true again.
    setErrorMessage(std::nullopt);
    setDidSave(false);
    if (!settings || !session || !session->isSignedIn())
        co_return;

    const QString email = m_email.trimmed();
    const bool emailChanged = email != session->user()->email.value_or(QString());
    if (const std::optional<QString> problem = saveProblem(emailChanged)) {
        setErrorMessage(problem);
        co_return;
    }
    // Raised only after the checks, so the early returns above have no flag to lower.
    setSubmitting(true);

    // The values are fixed before the first wait, so typing during the request cannot alter what
    // is sent. An absent value marks a part that does not change, and the current password goes
    // along only with a new one.
    const bool passwordChanges = !m_newPassword.isEmpty();
    const std::optional<QString> sentEmail = emailChanged ? std::optional<QString>(email) : std::nullopt;
    const std::optional<QString> current = passwordChanges ? std::optional<QString>(m_currentPassword) : std::nullopt;
    const std::optional<QString> next = passwordChanges ? std::optional<QString>(m_newPassword) : std::nullopt;

    const QPointer<ProfileViewModel> self(this);
    const QPointer<SessionStore> sessionGuard(session);
    std::exception_ptr failure;
    OrvantaAPI api = OrvantaAPI::make(*settings, session);
    try {
        // The new token is stored before fetchMe() is awaited. If the update succeeds but the
        // fetch throws, the change stands on the server while the sheet shows the failure and
        // didSave stays false.
        const std::optional<QString> token = co_await api.updateMe(sentEmail, current, next);
        if (token && sessionGuard)
            (void)sessionGuard->replaceToken(*token);
        // The server took the change: the passwords are not kept to be sent a second time, even
        // when the refresh below fails.
        if (self && passwordChanges) {
            self->setCurrentPassword(QString());
            self->setNewPassword(QString());
        }
        const SessionUser user = co_await api.fetchMe();
        if (sessionGuard)
            sessionGuard->updateUser(user);
    } catch (...) {
        // Kept for after the try block, so one test of the model covers both success and failure.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(failureText(failure, ValidationMessages::listed));
    } else {
        // Also clears what the block above leaves: a current password typed without a new one, or
        // text entered during the refresh.
        setCurrentPassword(QString());
        setNewPassword(QString());
        setDidSave(true);
    }
    // Lowered last, so whoever reacts to the end of the submission already finds the error or the
    // success in place.
    setSubmitting(false);
}

std::optional<Attachment> ProfileViewModel::readAvatarFile(const QString &path)
{
    QString error;
    std::optional<Attachment> file = AttachmentField::readFile(path, AttachmentField::uploadLimitBytes, &error);
    if (!file)
        setAvatarError(error);
    else if (file->unreadSize)
        setAvatarError(AttachmentField::sizeLimitText(file->filename));
    else
        return file;
    return std::nullopt;
}

// The attachment is taken by value, so the coroutine owns it for as long as the upload waits.
QCoro::Task<> ProfileViewModel::uploadAvatar(Attachment file, AppSettings *settings, SessionStore *session)
{
    setAvatarError(std::nullopt);
    if (!settings)
        co_return;
    setUploadingAvatar(true);
    const QPointer<ProfileViewModel> self(this);
    const QPointer<SessionStore> sessionGuard(session);
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        const AvatarResponse reply = co_await api.uploadAvatar(file);
        if (self)
            self->setAvatarThumbURL(reply.avatarThumbURL);
        // The user may have signed out during the upload. The session's user is copied only now
        // and just its two avatar addresses replaced, so an e-mail saved meanwhile is kept.
        if (sessionGuard && sessionGuard->isSignedIn()) {
            SessionUser user = *sessionGuard->user();
            user.avatarURL = reply.avatarURL;
            user.avatarThumbURL = reply.avatarThumbURL;
            sessionGuard->updateUser(user);
        }
    } catch (...) {
        if (self)
            self->setAvatarError(failureText(std::current_exception(), ValidationMessages::listed));
    }
    if (self)
        self->setUploadingAvatar(false);
}

QCoro::Task<> ProfileViewModel::removeAvatar(AppSettings *settings, SessionStore *session)
{
    setAvatarError(std::nullopt);
    if (!settings)
        co_return;
    // Removal shares its busy flag and error text with the upload.
    setUploadingAvatar(true);
    const QPointer<ProfileViewModel> self(this);
    const QPointer<SessionStore> sessionGuard(session);
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        co_await api.deleteAvatar();
        // The thumbnail is dropped only after the server confirmed, so a failed removal leaves the
        // photo showing.
        if (self)
            self->setAvatarThumbURL(std::nullopt);
        if (sessionGuard && sessionGuard->isSignedIn()) {
            SessionUser user = *sessionGuard->user();
            user.avatarURL.reset();
            user.avatarThumbURL.reset();
            sessionGuard->updateUser(user);
        }
    } catch (...) {
        if (self)
            self->setAvatarError(failureText(std::current_exception(), ValidationMessages::listed));
    }
    if (self)
        self->setUploadingAvatar(false);
}

QCoro::Task<> ProfileViewModel::deleteAccount(AppSettings *settings, SessionStore *session)
{
    setDeleteAccountError(std::nullopt);
    // As typed: a password of blanks is sent.
    if (m_deleteAccountPassword.isEmpty()) {
        setDeleteAccountError(confirmPasswordNeededText);
        co_return;
    }
    if (!settings)
        co_return;
    setDeletingAccount(true);
    // Copied before the wait, so later edits of the field do not touch the request.
    const QString password = m_deleteAccountPassword;
    const QPointer<ProfileViewModel> self(this);
    const QPointer<SessionStore> sessionGuard(session);
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        co_await api.deleteMe(password);
        // Set before the sign-out, so listeners learn of the deletion while the session still
        // stands. The model is tested again at the end, in case it is destroyed in between.
        if (self)
            self->setDidDeleteAccount(true);
        // The account is gone: nothing of its session stays on this machine.
        if (sessionGuard)
            (void)sessionGuard->signOut();
    } catch (...) {
        if (self)
            self->setDeleteAccountError(failureText(std::current_exception(), ValidationMessages::listed));
    }
    if (self)
        self->setDeletingAccount(false);
}
