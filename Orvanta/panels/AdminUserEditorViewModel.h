#pragma once

#include "core/AdminUser.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class AppSettings;
class SessionStore;

// What the account editor does: create an account, or edit the one it carries.
struct AdminUserEditorMode
{
    std::optional<AdminUser> editing; // none: create

    static AdminUserEditorMode create() { return {}; }
    static AdminUserEditorMode edit(const AdminUser &user) { return {user}; }
    bool isCreate() const { return !editing; }

    bool operator==(const AdminUserEditorMode &) const = default;
};

// The editor's form contents, as typed.
struct AdminUserDraft
{
    QString username;
    QString email;    // empty: none
    QString password; // in edit mode empty keeps the current one
    QString role;     // "user" or "admin"

    bool operator==(const AdminUserDraft &) const = default;
};

// The account editor sheet's state: the draft, the checks and the one request that saves it.
// A submission runs to its end even when the sheet was closed.
class AdminUserEditorViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)

public:
    static inline const QString shortUsernameText = QStringLiteral("El usuario debe tener al menos 3 caracteres.");
    static inline const QString noChangeText = QStringLiteral("No has hecho ningún cambio.");
    static constexpr int minimumUsernameLength = 3;

    explicit AdminUserEditorViewModel(AdminUserEditorMode mode, QObject *parent = nullptr);

    const AdminUserEditorMode &mode() const { return m_mode; }
    const AdminUserDraft &draft() const { return m_draft; }
    void setDraft(const AdminUserDraft &draft);
    bool isSubmitting() const { return m_isSubmitting; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }

    // The saved account, or none when a check or the server refused (the reason in errorMessage).
    QCoro::Task<std::optional<AdminUser>> submit(AppSettings &settings, SessionStore *session);

signals:
    void draftChanged();
    void isSubmittingChanged();
    void errorMessageChanged();

private:
    void setSubmitting(bool submitting);
    void setErrorMessage(const std::optional<QString> &message);

    const AdminUserEditorMode m_mode;
    AdminUserDraft m_draft;
    bool m_isSubmitting = false;
    std::optional<QString> m_errorMessage;
};
