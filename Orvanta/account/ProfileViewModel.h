#pragma once

#include "core/Attachment.h"
#include "core/SessionUser.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// The state behind the profile sheet and its four operations on the signed-in user's own
// account: saving a changed e-mail and/or a new password, uploading and removing the avatar,
// and deleting the account. Confined to the GUI thread.
//
// It keeps no copy of the user beyond the two fields it starts from: an operation that needs the
// user reads the session at that moment. Every operation was started by a button and runs to its
// end even when the sheet has closed: what it does to the session (new token, refreshed user,
// sign-out) always happens, while its texts and flags are written only while the model lives.
// No operation throws; each failure lands in its own text.
class ProfileViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY currentPasswordChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didSave READ didSave NOTIFY didSaveChanged)
    Q_PROPERTY(QString avatarThumbURL READ avatarThumbURLText NOTIFY avatarThumbURLChanged)
    Q_PROPERTY(bool isUploadingAvatar READ isUploadingAvatar NOTIFY isUploadingAvatarChanged)
    Q_PROPERTY(QString avatarError READ avatarErrorText NOTIFY avatarErrorChanged)
    Q_PROPERTY(QString deleteAccountPassword READ deleteAccountPassword WRITE setDeleteAccountPassword
                   NOTIFY deleteAccountPasswordChanged)
    Q_PROPERTY(bool isDeletingAccount READ isDeletingAccount NOTIFY isDeletingAccountChanged)
    Q_PROPERTY(QString deleteAccountError READ deleteAccountErrorText NOTIFY deleteAccountErrorChanged)
    Q_PROPERTY(bool didDeleteAccount READ didDeleteAccount NOTIFY didDeleteAccountChanged)

public:
    static inline const QString noChangesText = QStringLiteral("No has hecho ningún cambio.");
    static inline const QString currentPasswordNeededText =
        QStringLiteral("Introduce tu contraseña actual para establecer una nueva.");
    static inline const QString confirmPasswordNeededText = QStringLiteral("Introduce tu contraseña para confirmar.");

    explicit ProfileViewModel(const SessionUser &user, QObject *parent = nullptr);

    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString currentPassword() const { return m_currentPassword; }
    void setCurrentPassword(const QString &password);
    QString newPassword() const { return m_newPassword; }
    void setNewPassword(const QString &password);
    bool isSubmitting() const { return m_isSubmitting; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    bool didSave() const { return m_didSave; }

    std::optional<QString> avatarThumbURL() const { return m_avatarThumbURL; }
    QString avatarThumbURLText() const { return m_avatarThumbURL.value_or(QString()); }
    bool isUploadingAvatar() const { return m_isUploadingAvatar; }
    std::optional<QString> avatarError() const { return m_avatarError; }
    QString avatarErrorText() const { return m_avatarError.value_or(QString()); }
    // The sheet writes here too, when a picked file cannot be read.
    void setAvatarError(const std::optional<QString> &error);

    QString deleteAccountPassword() const { return m_deleteAccountPassword; }
    void setDeleteAccountPassword(const QString &password);
    bool isDeletingAccount() const { return m_isDeletingAccount; }
    std::optional<QString> deleteAccountError() const { return m_deleteAccountError; }
    QString deleteAccountErrorText() const { return m_deleteAccountError.value_or(QString()); }
    void setDeleteAccountError(const std::optional<QString> &error);
    bool didDeleteAccount() const { return m_didDeleteAccount; }

    // "Guardar cambios": the client-side checks, the update, the new token when the server sends
    // one, then the refreshed user. Does nothing while signed out.
    QCoro::Task<> save(AppSettings *settings, SessionStore *session);
    // Reads a picked photo into an attachment. A file over the task files' 8 MB limit is refused
    // without being read whole; the refusal (with the editor's text) or a read failure goes to
    // avatarError() and gives none.
    std::optional<Attachment> readAvatarFile(const QString &path);
    QCoro::Task<> uploadAvatar(Attachment file, AppSettings *settings, SessionStore *session);
    QCoro::Task<> removeAvatar(AppSettings *settings, SessionStore *session);
    // Deletes the account with deleteAccountPassword() as typed; on success the session ends on
    // this machine (token and stored user removed).
    QCoro::Task<> deleteAccount(AppSettings *settings, SessionStore *session);

signals:
    void emailChanged();
    void currentPasswordChanged();
    void newPasswordChanged();
    void isSubmittingChanged();
    void errorMessageChanged();
    void didSaveChanged();
    void avatarThumbURLChanged();
    void isUploadingAvatarChanged();
    void avatarErrorChanged();
    void deleteAccountPasswordChanged();
    void isDeletingAccountChanged();
    void deleteAccountErrorChanged();
    void didDeleteAccountChanged();

private:
    void setSubmitting(bool submitting);
    void setErrorMessage(const std::optional<QString> &message);
    void setDidSave(bool didSave);
    void setAvatarThumbURL(const std::optional<QString> &url);
    void setUploadingAvatar(bool uploading);
    void setDeletingAccount(bool deleting);
    void setDidDeleteAccount(bool deleted);
    // The client-side checks of a save: the text that stops it, or none.
    std::optional<QString> saveProblem(bool emailChanged) const;

    QString m_email;
    QString m_currentPassword;
    QString m_newPassword;
    bool m_isSubmitting = false;
    std::optional<QString> m_errorMessage;
    bool m_didSave = false;
    std::optional<QString> m_avatarThumbURL;
    bool m_isUploadingAvatar = false;
    std::optional<QString> m_avatarError;
    QString m_deleteAccountPassword;
    bool m_isDeletingAccount = false;
    std::optional<QString> m_deleteAccountError;
    bool m_didDeleteAccount = false;
};
