/*
 * Holds the draft of one account and turns it into a create or an update request. The constructor
 * fills the draft from the mode, setDraft() replaces it, and submit() checks it, sends it and
 * reports through the submitting flag, the error message and its return value. The setters emit
 * only on a real change, so writing back an equal value stays silent. submit() expects no other
 * submission to be running; the view checks isSubmitting() for that.
 */
#include "panels/AdminUserEditorViewModel.h"

#include "core/AppSettings.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "ui/PasswordField.h"

#include <QPointer>

AdminUserEditorViewModel::AdminUserEditorViewModel(AdminUserEditorMode mode, QObject *parent)
    : QObject(parent)
    , m_mode(std::move(mode))
{
    if (m_mode.editing) {
        const AdminUser &user = *m_mode.editing;
        // A missing e-mail becomes an empty string; submit() applies the same conversion when it
        // looks for changes.
        m_draft = {user.username, user.email.value_or(QString()), QString(), user.role};
    } else {
        m_draft = {QString(), QString(), QString(), QStringLiteral("user")};
    }
}

void AdminUserEditorViewModel::setDraft(const AdminUserDraft &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    emit draftChanged();
}

QCoro::Task<std::optional<AdminUser>> AdminUserEditorViewModel::submit(AppSettings &settings, SessionStore *session)
{
    // Clearing first means that the same refusal twice in a row still emits a change.
    setErrorMessage(std::nullopt);
    const QString email = m_draft.email.trimmed();
    setSubmitting(true);
    const auto refuse = [this](const QString &text) {
        setErrorMessage(text);
        setSubmitting(false);
    };

    // The waits below can outlast this object, so the code after them uses locals and touches
    // members only while `self` is set.
    const QPointer<AdminUserEditorViewModel> self(this);
    std::optional<AdminUser> saved;
    std::exception_ptr failure;
    if (!m_mode.editing) {
        const QString username = m_draft.username.trimmed();
        // Counted after trimming: "  ab " leaves 2 characters and is refused.
        if (characterCount(username) < minimumUsernameLength) {
            refuse(shortUsernameText);
            co_return std::nullopt;
        }
        if (!passwordMeetsMinimumLength(m_draft.password)) {
            refuse(passwordLengthHint());
            co_return std::nullopt;
        }
        const std::optional<QString> sentEmail = email.isEmpty() ? std::nullopt : std::optional(email);
        // Copied into the coroutine frame, so typing during the request doesn't alter what is
        // sent.
        const QString password = m_draft.password;
        const QString role = m_draft.role;
        try {
            OrvantaAPI api = OrvantaAPI::make(settings, session);
            saved = co_await api.createUser(username, sentEmail, password, role);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        const AdminUser edited = *m_mode.editing;
        const std::optional<QString> role = m_draft.role != edited.role ? std::optional(m_draft.role) : std::nullopt;
        // None means unchanged, while an empty string means the address was cleared; the two must
        // stay distinct.
        const std::optional<QString> sentEmail = email != edited.email.value_or(QString()) ? std::optional(email) : std::nullopt;
        std::optional<QString> password;
        if (!m_draft.password.isEmpty()) {
            if (!passwordMeetsMinimumLength(m_draft.password)) {
                refuse(passwordLengthHint());
                co_return std::nullopt;
            }
            password = m_draft.password;
        }
        if (!role && !sentEmail && !password) {
            refuse(noChangeText);
            co_return std::nullopt;
        }
        try {
            OrvantaAPI api = OrvantaAPI::make(settings, session);
            co_await api.updateUser(edited.id, role, sentEmail, password);
            // Reached only when the update didn't throw. The result is the original account with
            // the sent changes laid over it.
            saved = edited;
            if (sentEmail)
                saved->email = sentEmail;
            if (role)
                saved->role = *role;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Without `self` the state updates are skipped, but a saved account is still returned.
    if (self) {
        if (failure)
            setErrorMessage(failureText(failure, ValidationMessages::listed));
        setSubmitting(false);
    }
    co_return saved;
}

void AdminUserEditorViewModel::setSubmitting(bool submitting)
{
    if (m_isSubmitting == submitting)
        return;
    m_isSubmitting = submitting;
    emit isSubmittingChanged();
}

void AdminUserEditorViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}
