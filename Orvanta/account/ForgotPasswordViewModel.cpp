/*
 * Sends a password-recovery request and publishes its progress as loading, error and submitted
 * flags with change signals. submit() refuses a blank address, then waits for the server and
 * writes the outcome, provided the model still exists. Input comes as arguments, so the model
 * holds nothing but the state of the request.
 */
#include "account/ForgotPasswordViewModel.h"

#include "core/Assign.h"
#include "core/FailureText.h"
#include "core/AppSettings.h"
#include "core/OrvantaAPI.h"

#include <QPointer>

ForgotPasswordViewModel::ForgotPasswordViewModel(QObject *parent)
    : QObject(parent)
{
}

void ForgotPasswordViewModel::setLoading(bool loading)
{
    if (assign(m_isLoading, loading))
        emit isLoadingChanged();
}

void ForgotPasswordViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (assign(m_errorMessage, message))
        emit errorMessageChanged();
}

void ForgotPasswordViewModel::setDidSubmit(bool didSubmit)
{
    if (assign(m_didSubmit, didSubmit))
        emit didSubmitChanged();
}

QCoro::Task<> ForgotPasswordViewModel::submit(QString email, AppSettings *settings, SessionStore *session)
{
    // `email` is taken by value and trimmed into the coroutine's own copy, so it outlives the
    // entry it came from.
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty()) {
        setErrorMessage(emptyEmailText);
        co_return;
    }
    if (!settings)
        co_return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    // Becomes null if the sheet closes and destroys the model during the wait below.
    const QPointer<ForgotPasswordViewModel> self(this);
    std::exception_ptr failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        co_await api.forgotPassword(trimmed);
    } catch (...) {
        // Catching everything matters because the view drops the task, so an exception leaving it
        // would reach nobody.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A failure leaves m_didSubmit alone, so the form stays up for another try.
    if (failure)
        setErrorMessage(failureText(failure));
    else
        setDidSubmit(true);
    setLoading(false);
}
