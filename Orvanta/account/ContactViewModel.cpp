/*
 * Holds the typed texts of the contact form, decides whether they can be sent, and sends them.
 * Each setter emits its signal when the value has changed, and the signals of whatever canSend()
 * reads are chained to canSendChanged. send() is a coroutine that checks, marks the model as
 * loading, waits for the server and then records either an error or success. The model may be
 * destroyed during that wait, so nothing after it touches a member before checking.
 */
#include "account/ContactViewModel.h"

#include "core/APIError.h"
#include "core/AppSettings.h"
#include "core/Assign.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "ui/PasswordField.h"

#include <QPointer>

ContactViewModel::ContactViewModel(const std::optional<SessionUser> &user, QObject *parent)
    : QObject(parent)
{
    if (user) {
        m_name = user->username;
        // An account without an address leaves this empty, and canSend() stays false until one is
        // typed.
        m_email = user->email.value_or(QString());
    }
    // canSendChanged means "ask again", not that the answer differs: a second letter in the name
    // emits it too. A new condition in canSend() needs its signal added to this list.
    for (auto signal : {&ContactViewModel::nameChanged, &ContactViewModel::emailChanged,
                        &ContactViewModel::subjectChanged, &ContactViewModel::messageChanged,
                        &ContactViewModel::isLoadingChanged})
        connect(this, signal, this, &ContactViewModel::canSendChanged);
}

void ContactViewModel::setName(const QString &name)
{
    if (assign(m_name, name))
        emit nameChanged();
}

void ContactViewModel::setEmail(const QString &email)
{
    if (assign(m_email, email))
        emit emailChanged();
}

void ContactViewModel::setSubject(const QString &subject)
{
    if (assign(m_subject, subject))
        emit subjectChanged();
}

void ContactViewModel::setMessage(const QString &message)
{
    if (assign(m_message, message))
        emit messageChanged();
}

void ContactViewModel::setLoading(bool loading)
{
    if (assign(m_isLoading, loading))
        emit isLoadingChanged();
}

void ContactViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (assign(m_errorMessage, message))
        emit errorMessageChanged();
}

void ContactViewModel::setDidSend(bool didSend)
{
    if (assign(m_didSend, didSend))
        emit didSendChanged();
}

bool ContactViewModel::canSend() const
{
    // For example, ten typed characters of which three are trailing blanks count as seven, below
    // minimumMessageLength, so the message cannot be sent yet.
    return !m_isLoading && !m_name.trimmed().isEmpty() && m_email.trimmed().contains(u'@')
        && !m_subject.trimmed().isEmpty() && characterCount(m_message.trimmed()) >= minimumMessageLength;
}

QCoro::Task<> ContactViewModel::send(AppSettings *settings, SessionStore *session)
{
    if (!canSend()) {
        setErrorMessage(incompleteText);
        co_return;
    }
    // Returns before loading is set, so the form is not left busy with no request running.
    if (!settings)
        co_return;
    setLoading(true);
    setErrorMessage(std::nullopt);
    // Copies held by the coroutine: the entries can still be edited, or the model destroyed, while
    // the request runs.
    const QString name = m_name.trimmed();
    const QString email = m_email.trimmed();
    const QString subject = m_subject.trimmed();
    const QString message = m_message.trimmed();
    // Taken before the wait, while the object surely exists; it turns null when the model is
    // destroyed.
    const QPointer<ContactViewModel> self(this);
    std::optional<QString> failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        co_await api.sendContact(name, email, subject, message);
    } catch (const APIError &error) {
        // Too many messages get a text of their own; the other API errors show the message they
        // carry.
        failure = error.kind == APIError::Kind::rateLimited ? rateLimitedText : error.message;
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    // `this` may be gone by now, so no member may be read or set above this test.
    if (!self)
        co_return;
    // The outcome is written before loading ends, so the button does not become free again before
    // the error or the confirmation is there.
    if (failure)
        setErrorMessage(failure);
    else
        setDidSend(true);
    setLoading(false);
}
