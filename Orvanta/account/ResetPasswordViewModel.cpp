/*
 * Turns a pasted text and two passwords into one reset request and publishes the outcome as
 * loading, error and success values. submit() runs its checks in a fixed order and stops at the
 * first that fails, so nothing is sent until all have passed. Observers follow along through the
 * signals that the private setters emit.
 */
#include "account/ResetPasswordViewModel.h"

#include "core/AppSettings.h"
#include "core/Assign.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "ui/PasswordField.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString tokenMarker = QStringLiteral("token=");

// Explicit ranges keep this to ASCII; QChar::isDigit() would also accept digits of other scripts.
bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

ResetPasswordViewModel::ResetPasswordViewModel(QObject *parent)
    : QObject(parent)
{
}

void ResetPasswordViewModel::setLoading(bool loading)
{
    if (assign(m_isLoading, loading))
        emit isLoadingChanged();
}

void ResetPasswordViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (assign(m_errorMessage, message))
        emit errorMessageChanged();
}

void ResetPasswordViewModel::setDidSucceed(bool didSucceed)
{
    if (assign(m_didSucceed, didSucceed))
        emit didSucceedChanged();
}

std::optional<QString> ResetPasswordViewModel::extractToken(const QString &pasted)
{
    const QString text = pasted.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // For "token=ab12&x=1" the marker is at 0, start is 6 and the scan stops at the "&" at 10,
    // giving "ab12". The value is returned as it stands, neither tested for hexadecimal digits nor
    // percent-decoded.
    if (const qsizetype marker = text.indexOf(tokenMarker, 0, Qt::CaseSensitive); marker >= 0) {
        const qsizetype start = marker + tokenMarker.size();
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != u'&' && text.at(end) != u'#')
            ++end;
        if (end == start)
            return std::nullopt;
        return text.mid(start, end - start);
    }
    // all_of is true for an empty range, so this relies on the empty text having been turned away
    // above.
    if (std::all_of(text.cbegin(), text.cend(), isHexDigit))
        return text;
    return std::nullopt;
}

QCoro::Task<> ResetPasswordViewModel::submit(QString pastedToken, QString newPassword, QString confirmPassword,
                                             AppSettings *settings, SessionStore *session)
{
    setErrorMessage(std::nullopt);
    const std::optional<QString> token = extractToken(pastedToken);
    if (!token) {
        setErrorMessage(unrecognizedTokenText);
        co_return;
    }
    if (!passwordMeetsMinimumLength(newPassword)) {
        setErrorMessage(passwordLengthHint());
        co_return;
    }
    // Canonically equivalent texts are the same password, however the keyboard composed them.
    if (newPassword.normalized(QString::NormalizationForm_D) != confirmPassword.normalized(QString::NormalizationForm_D)) {
        setErrorMessage(mismatchText);
        co_return;
    }
    if (!settings)
        co_return;
    setLoading(true);
    // The model can be destroyed while the request is awaited; after that, no member may be
    // touched.
    const QPointer<ResetPasswordViewModel> self(this);
    std::exception_ptr failure;
    try {
        OrvantaAPI api = OrvantaAPI::make(*settings, session);
        co_await api.resetPassword(*token, newPassword);
    } catch (...) {
        // Keeping the failure instead of reporting it in the handler lets one check of self cover
        // both outcomes.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setErrorMessage(failureText(failure));
    else
        setDidSucceed(true);
    // Cleared last, so whoever reacts to the end of loading already finds the error or the success
    // in place.
    setLoading(false);
}
