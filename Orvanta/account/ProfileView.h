#pragma once

#include "ui/ScreenContext.h"

#include <QPointer>
#include <QWidget>

class AvatarView;
class PasswordField;
class ProfileViewModel;
class ProgressButton;
class QDialog;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class SymbolLabel;

// The profile sheet of the signed-in user: the photo with its upload and removal, user name and
// e-mail, the password change, and the deletion of the account in two steps (the panel asking
// for the password, then a final alert). Everything the sheet does lasts through the session
// store; it reports nothing to its opener. Operations run to their end after the sheet closed.
class ProfileView : public QWidget
{
    Q_OBJECT

public:
    // `model` becomes the view's own.
    ProfileView(const ScreenContext &context, ProfileViewModel *model, QWidget *parent = nullptr);

    // The sheet for the signed-in user, with a new model; none while nobody is signed in.
    static QDialog *open(const ScreenContext &context, QWidget *opener);

    ProfileViewModel *model() const { return m_model; }

    AvatarView *avatar() const { return m_avatar; }
    QPushButton *chooseAvatarButton() const { return m_chooseAvatar; }
    ProgressButton *removeAvatarButton() const { return m_removeAvatar; }
    SymbolLabel *avatarErrorLabel() const { return m_avatarError; }
    QLabel *usernameLabel() const { return m_username; }
    QLineEdit *emailField() const { return m_email; }
    PasswordField *currentPasswordField() const { return m_currentPassword; }
    PasswordField *newPasswordField() const { return m_newPassword; }
    ProgressButton *startDeletionButton() const { return m_startDeletion; }
    PasswordField *deletePasswordField() const { return m_deletePassword; }
    SymbolLabel *deleteErrorLabel() const { return m_deleteError; }
    QPushButton *cancelDeletionButton() const { return m_cancelDeletion; }
    ProgressButton *confirmDeletionButton() const { return m_confirmDeletion; }
    SymbolLabel *savedLabel() const { return m_saved; }
    SymbolLabel *errorLabel() const { return m_error; }
    QPushButton *closeButton() const { return m_close; }
    ProgressButton *saveButton() const { return m_save; }

    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    bool showFinalDeleteAlert() const { return m_finalDeleteAlert != nullptr; }
    QMessageBox *finalDeleteAlert() const { return m_finalDeleteAlert; }

    // What the controls do.
    void save();
    void chooseAvatar();
    // A photo picked in the file picker: read (size-checked first) and uploaded.
    void importAvatar(const QString &path);
    void removeAvatar();
    void setShowDeleteConfirm(bool show);
    void cancelDeletion();
    void confirmDeletion();
    void deleteAccount();

private:
    void buildAvatarSection(QWidget *section);
    void buildDangerSection(QWidget *section);
    void bindFields();
    void updateAvatar();
    void loadAvatar();
    void updateUser();
    void updateSave();
    void updateDeletion();

    ScreenContext m_context;
    ProfileViewModel *m_model = nullptr;

    AvatarView *m_avatar = nullptr;
    QPushButton *m_chooseAvatar = nullptr;
    ProgressButton *m_removeAvatar = nullptr;
    SymbolLabel *m_avatarError = nullptr;
    QLabel *m_usernameCaption = nullptr;
    QLabel *m_username = nullptr;
    QLineEdit *m_email = nullptr;
    PasswordField *m_currentPassword = nullptr;
    PasswordField *m_newPassword = nullptr;
    ProgressButton *m_startDeletion = nullptr;
    QWidget *m_deletionPanel = nullptr;
    QLabel *m_deletionWarning = nullptr;
    PasswordField *m_deletePassword = nullptr;
    SymbolLabel *m_deleteError = nullptr;
    QPushButton *m_cancelDeletion = nullptr;
    ProgressButton *m_confirmDeletion = nullptr;
    SymbolLabel *m_saved = nullptr;
    SymbolLabel *m_error = nullptr;
    QPushButton *m_close = nullptr;
    ProgressButton *m_save = nullptr;

    QPointer<QMessageBox> m_finalDeleteAlert;
    bool m_showDeleteConfirm = false;
    quint64 m_avatarGeneration = 0;
};
