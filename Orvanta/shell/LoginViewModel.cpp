/*
 * Carries a sign-in or registration from the typed entries to the session, publishing mode,
 * loading state and error text as it goes. The two public coroutines differ in whether they pass a
 * Registration; both end in submit(), which checks the entries, talks to the server and hands the
 * reply over. The setters emit only on a real change, so a view can follow the signals without
 * filtering repeats.
 */
#include "shell/LoginViewModel.h"

#include "core/AppSettings.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"
#include "ui/PasswordField.h"

#include <QPointer>

LoginViewModel::LoginViewModel(QObject *parent)
    : QObject(parent)
{
}

void LoginViewModel::setRegisterMode(bool registerMode)
{
    if (m_isRegisterMode == registerMode)
        return;
    m_isRegisterMode = registerMode;
    emit isRegisterModeChanged();
}

void LoginViewModel::toggleMode()
{
    setRegisterMode(!m_isRegisterMode);
    setErrorMessage(std::nullopt);
}

void LoginViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void LoginViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

QCoro::Task<> LoginViewModel::login(QString username, QString password, AppSettings &settings,
                                    SessionStore &session)
{
    co_await submit(std::move(username), std::move(password), std::nullopt, settings, session);
}

QCoro::Task<> LoginViewModel::registerUser(QString username, QString email, QString password,
                                           AppSettings &settings, SessionStore &session)
{
    const QString trimmedEmail = email.trimmed();
    co_await submit(std::move(username), std::move(password),
                    Registration{trimmedEmail.isEmpty() ? std::nullopt : std::optional<QString>(trimmedEmail)},
                    settings, session);
}

QCoro::Task<> LoginViewModel::submit(QString username, QString password, std::optional<Registration> registration,
                                     AppSettings &settings, SessionStore &session)
{
    setLoading(true);
    setErrorMessage(std::nullopt);
    // The checks stop at the first failure; a failed check sends nothing.
    std::optional<QString> check;
    // Sign-in is held only to the server check; the length rules need a Registration, so the user
    // name "ab" is refused here when registering but sent when signing in.
    if (!settings.serverURL())
        check = noServerText;
    else if (registration && characterCount(username) < minimumUsernameLength)
        check = shortUsernameText;
    else if (registration && !passwordMeetsMinimumLength(password))
        check = passwordLengthHint();
    if (check) {
        setErrorMessage(check);
        setLoading(false);
        co_return;
    }

    // Both guards are taken before the first co_await, since the model or the session may be
    // destroyed while a request is suspended.
    const QPointer<LoginViewModel> self(this);
    const QPointer<SessionStore> sessionGuard(&session);
    std::exception_ptr failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(settings, &session, this);
        if (registration)
            co_await api.registerUser(username, registration->email, password);
        const LoginResponse response = co_await api.login(username, password);
        // The session changes at once; its keychain write finishes on its own.
        if (sessionGuard)
            (void)sessionGuard->signIn(response.token, response.user);
    } catch (...) {
        // Kept rather than handled here, as members may be touched only after the check of `self`
        // below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The text is set before loading ends, so a listener of isLoadingChanged already reads the
    // final outcome.
    if (failure)
        setErrorMessage(failureText(failure));
    setLoading(false);
}
