/*
 * Keeps the settings last received from the server beside the editable form values, and turns
 * their difference into a patch. load() and save() are coroutines that end in apply(), which makes
 * the server's reply both the new baseline and the new form content. Numbers are held as text, so
 * half-typed input can exist; patch() parses them only when a save needs them. Setters emit only
 * on a real change, which lets a view bind in both directions.
 */
#include "panels/AdminSettingsViewModel.h"

#include "core/AppSettings.h"
#include "core/Assign.h"
#include "core/DecimalInteger.h"
#include "core/FailureText.h"
#include "core/OrvantaAPI.h"
#include "core/SessionStore.h"

#include <QPointer>

namespace {

// An unset number becomes an empty text, so an untouched empty field compares equal to it in
// patch().
QString decimalText(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QString();
}

// Spaces and tabs only: a line break inside a number field is not trimmed away.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (first < last && blank(text.at(first)))
        ++first;
    while (last > first && blank(text.at(last - 1)))
        --last;
    // For a space, a tab, "42" and a space, first stops at 2 and last at 4, leaving "42". Text
    // that is all blanks gives an empty string, as first meets last.
    return text.mid(first, last - first);
}

} // namespace

AdminSettingsViewModel::AdminSettingsViewModel(QObject *parent)
    : QObject(parent)
{
}

void AdminSettingsViewModel::setMaxUploadBytes(const QString &text)
{
    if (assign(m_maxUploadBytes, text))
        emit maxUploadBytesChanged();
}

void AdminSettingsViewModel::setRateLimitEnabled(bool enabled)
{
    if (assign(m_rateLimitEnabled, enabled))
        emit rateLimitEnabledChanged();
}

void AdminSettingsViewModel::setRateLimitWindowMs(const QString &text)
{
    if (assign(m_rateLimitWindowMs, text))
        emit rateLimitWindowMsChanged();
}

void AdminSettingsViewModel::setRateLimitMax(const QString &text)
{
    if (assign(m_rateLimitMax, text))
        emit rateLimitMaxChanged();
}

void AdminSettingsViewModel::setAdminEmail(const QString &text)
{
    if (assign(m_adminEmail, text))
        emit adminEmailChanged();
}

void AdminSettingsViewModel::setPublicURL(const QString &text)
{
    if (assign(m_publicURL, text))
        emit publicURLChanged();
}

void AdminSettingsViewModel::setMailpitURL(const QString &text)
{
    if (assign(m_mailpitURL, text))
        emit mailpitURLChanged();
}

// Replaces whatever the form holds, unsaved edits included. Unset values become empty text or an
// unticked box, the same defaults patch() compares against.
void AdminSettingsViewModel::apply(const AppRuntimeSettings &settings)
{
    if (assign(m_original, settings))
        emit originalChanged();
    setMaxUploadBytes(decimalText(settings.maxUploadBytes));
    setRateLimitEnabled(settings.rateLimitEnabled.value_or(false));
    setRateLimitWindowMs(decimalText(settings.rateLimitWindowMs));
    setRateLimitMax(decimalText(settings.rateLimitMax));
    setAdminEmail(settings.adminEmail.value_or(QString()));
    setPublicURL(settings.publicURL.value_or(QString()));
    setMailpitURL(settings.mailpitURL.value_or(QString()));
}

std::variant<SettingsPatch, QString> AdminSettingsViewModel::patch() const
{
    SettingsPatch patch;
    // Unset counts as off, so leaving the box unticked over an unset value sends nothing.
    if (m_rateLimitEnabled != m_original.rateLimitEnabled.value_or(false))
        patch.rateLimitEnabled = m_rateLimitEnabled;

    // The rows hold references to members and to the local patch, so the table must not outlive
    // this call.
    const struct
    {
        const QString &text;
        const std::optional<qint64> &original;
        std::optional<qint64> &target;
        const QString &invalidText;
    } integers[] = {
        {m_maxUploadBytes, m_original.maxUploadBytes, patch.maxUploadBytes, maxUploadBytesInvalidText},
        {m_rateLimitWindowMs, m_original.rateLimitWindowMs, patch.rateLimitWindowMs, rateLimitWindowMsInvalidText},
        {m_rateLimitMax, m_original.rateLimitMax, patch.rateLimitMax, rateLimitMaxInvalidText},
    };
    for (const auto &field : integers) {
        const QString text = trimSpacesAndTabs(field.text);
        // Compared as text before parsing: with an original of 60000, " 60000 " is skipped while
        // "120000" goes on to be parsed.
        if (text == decimalText(field.original))
            continue;
        const std::optional<qint64> value = parseDecimalInteger(text);
        // The first invalid number, in table order, refuses the whole save, even if other fields
        // hold valid changes.
        if (!value)
            return field.invalidText;
        field.target = value;
    }

    const struct
    {
        const QString &text;
        const std::optional<QString> &original;
        std::optional<QString> &target;
    } texts[] = {
        {m_adminEmail, m_original.adminEmail, patch.adminEmail},
        {m_publicURL, m_original.publicURL, patch.publicURL},
        {m_mailpitURL, m_original.mailpitURL, patch.mailpitURL},
    };
    for (const auto &field : texts) {
        const QString text = field.text.trimmed();
        // A cleared field yields an empty string in the patch, not an absent value, so the
        // clearing is sent.
        if (text != field.original.value_or(QString()))
            field.target = text;
    }

    // Uses the same text alternative as an invalid number, so save() shows it as an error and
    // sends no request.
    if (patch == SettingsPatch{})
        return noChangeText;
    return patch;
}

QCoro::Task<> AdminSettingsViewModel::load(AppSettings &settings, SessionStore *session, QObject *owner)
{
    // The model can be destroyed while the request is awaited; no member may be touched afterwards
    // until this pointer has been checked.
    const QPointer<AdminSettingsViewModel> self(this);
    setLoading(true);
    setErrorMessage(std::nullopt);
    std::optional<AppRuntimeSettings> reply;
    std::exception_ptr failure;
    try {
        // Built inside the try, so an exception from setting up the request is reported like one
        // from the request itself.
        OrvantaAPI api = OrvantaAPI::make(settings, session, owner);
        reply = co_await api.fetchSettings();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (reply)
        apply(*reply);
    else
        setErrorMessage(failureText(failure));
    // Cleared last: were it cleared before the reply or error is stored, a view would briefly see
    // an idle model with nothing loaded.
    setLoading(false);
}

QCoro::Task<> AdminSettingsViewModel::save(AppSettings &settings, SessionStore *session)
{
    setErrorMessage(std::nullopt);
    setDidSave(false);
    // Taken before the first suspension and kept in the coroutine, so typing during the request
    // does not alter what is sent.
    const std::variant<SettingsPatch, QString> change = patch();
    if (const QString *refusal = std::get_if<QString>(&change)) {
        setErrorMessage(*refusal);
        co_return;
    }
    const QPointer<AdminSettingsViewModel> self(this);
    setSaving(true);
    std::optional<AppRuntimeSettings> reply;
    std::exception_ptr failure;
    try {
        // No owner is passed, so a save already under way is not tied to the screen's lifetime.
        OrvantaAPI api = OrvantaAPI::make(settings, session);
        reply = co_await api.updateSettings(std::get<SettingsPatch>(change));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (reply) {
        // The next patch is measured against the server's reply, not against what was typed.
        apply(*reply);
        setDidSave(true);
    } else {
        setErrorMessage(failureText(failure));
    }
    setSaving(false);
}

void AdminSettingsViewModel::setLoading(bool loading)
{
    if (assign(m_isLoading, loading))
        emit isLoadingChanged();
}

void AdminSettingsViewModel::setSaving(bool saving)
{
    if (assign(m_isSaving, saving))
        emit isSavingChanged();
}

void AdminSettingsViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (assign(m_errorMessage, message))
        emit errorMessageChanged();
}

void AdminSettingsViewModel::setDidSave(bool didSave)
{
    if (assign(m_didSave, didSave))
        emit didSaveChanged();
}
