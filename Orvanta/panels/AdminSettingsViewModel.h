#pragma once

#include "core/AppRuntimeSettings.h"
#include "core/SettingsPatch.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <variant>

class AppSettings;
class SessionStore;

// The runtime settings screen's state: the settings as last received, the seven form fields that
// edit them, and the flags and texts of loading and saving. A save sends only what changed.
class AdminSettingsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString maxUploadBytes READ maxUploadBytes WRITE setMaxUploadBytes NOTIFY maxUploadBytesChanged)
    Q_PROPERTY(bool rateLimitEnabled READ rateLimitEnabled WRITE setRateLimitEnabled NOTIFY rateLimitEnabledChanged)
    Q_PROPERTY(QString rateLimitWindowMs READ rateLimitWindowMs WRITE setRateLimitWindowMs NOTIFY rateLimitWindowMsChanged)
    Q_PROPERTY(QString rateLimitMax READ rateLimitMax WRITE setRateLimitMax NOTIFY rateLimitMaxChanged)
    Q_PROPERTY(QString adminEmail READ adminEmail WRITE setAdminEmail NOTIFY adminEmailChanged)
    Q_PROPERTY(QString publicURL READ publicURL WRITE setPublicURL NOTIFY publicURLChanged)
    Q_PROPERTY(QString mailpitURL READ mailpitURL WRITE setMailpitURL NOTIFY mailpitURLChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didSave READ didSave NOTIFY didSaveChanged)

public:
    static inline const QString maxUploadBytesInvalidText =
        QStringLiteral("«Tamaño máximo de subida» debe ser un número entero (bytes).");
    static inline const QString rateLimitWindowMsInvalidText =
        QStringLiteral("«Ventana del límite de peticiones» debe ser un número entero (ms).");
    static inline const QString rateLimitMaxInvalidText = QStringLiteral("«Máximo de peticiones» debe ser un número entero.");
    static inline const QString noChangeText = QStringLiteral("No has hecho ningún cambio.");

    explicit AdminSettingsViewModel(QObject *parent = nullptr);

    const AppRuntimeSettings &original() const { return m_original; }
    QString maxUploadBytes() const { return m_maxUploadBytes; }
    bool rateLimitEnabled() const { return m_rateLimitEnabled; }
    QString rateLimitWindowMs() const { return m_rateLimitWindowMs; }
    QString rateLimitMax() const { return m_rateLimitMax; }
    QString adminEmail() const { return m_adminEmail; }
    QString publicURL() const { return m_publicURL; }
    QString mailpitURL() const { return m_mailpitURL; }
    bool isLoading() const { return m_isLoading; }
    bool isSaving() const { return m_isSaving; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool didSave() const { return m_didSave; }

    void setMaxUploadBytes(const QString &text);
    void setRateLimitEnabled(bool enabled);
    void setRateLimitWindowMs(const QString &text);
    void setRateLimitMax(const QString &text);
    void setAdminEmail(const QString &text);
    void setPublicURL(const QString &text);
    void setMailpitURL(const QString &text);

    // Copies settings into `original` and the form fields.
    void apply(const AppRuntimeSettings &settings);
    // `owner`: whose destruction aborts the request (this model, for loads tied to its screen),
    // or none.
    QCoro::Task<> load(AppSettings &settings, SessionStore *session, QObject *owner = nullptr);
    QCoro::Task<> save(AppSettings &settings, SessionStore *session);

    // The change the form holds against `original`, or the text of the first field that is not
    // a valid change (integers must be whole decimal numbers within 64 bits).
    std::variant<SettingsPatch, QString> patch() const;

signals:
    void originalChanged();
    void maxUploadBytesChanged();
    void rateLimitEnabledChanged();
    void rateLimitWindowMsChanged();
    void rateLimitMaxChanged();
    void adminEmailChanged();
    void publicURLChanged();
    void mailpitURLChanged();
    void isLoadingChanged();
    void isSavingChanged();
    void errorMessageChanged();
    void didSaveChanged();

private:
    void setLoading(bool loading);
    void setSaving(bool saving);
    void setErrorMessage(const std::optional<QString> &message);
    void setDidSave(bool didSave);

    AppRuntimeSettings m_original;
    QString m_maxUploadBytes;
    bool m_rateLimitEnabled = false;
    QString m_rateLimitWindowMs;
    QString m_rateLimitMax;
    QString m_adminEmail;
    QString m_publicURL;
    QString m_mailpitURL;
    bool m_isLoading = false;
    bool m_isSaving = false;
    std::optional<QString> m_errorMessage;
    bool m_didSave = false;
};
