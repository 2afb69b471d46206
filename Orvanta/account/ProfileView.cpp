/*
 * Shows the signed-in user's profile and lets them change photo, address and password or delete
 * the account. The work is done by a ProfileViewModel: buttons call thin methods here that start
 * its tasks, and its signals lead to one update method per area (saving, photo, deletion). The
 * texts are bound both ways, while the username comes straight from the session. The photo is
 * fetched by a separate coroutine, with a generation counter that discards late results. Deleting
 * takes three steps: open the panel, type the password and confirm, then confirm again in an
 * alert.
 */
#include "account/ProfileView.h"

#include "account/ProfileViewModel.h"
#include "ui/RemoteImageLoader.h"
#include "ui/AttachmentField.h"
#include "ui/AvatarView.h"
#include "ui/PasswordField.h"
#include "ui/ProgressButton.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// In device-independent pixels. The avatar widget and the size asked of the image loader both use
// it, so the two stay equal.
constexpr int avatarSide = 56;
const QSize sheetSize(440, 460);

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QGroupBox *section(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setAccessibleName(title);
    return box;
}

QPushButton *plainButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setAutoDefault(false); // Return stays with "Guardar cambios"
    return button;
}

ProgressButton *destructiveButton(const QString &text, QWidget *parent)
{
    auto *button = new ProgressButton(text, ProgressButton::Role::destructive, parent);
    // Without auto-default a focused button leaves Return to the dialog's default button, so
    // Return cannot start a deletion or remove the photo; that takes a click or the space bar.
    button->setAutoDefault(false);
    return button;
}

// Two-way binding of an entry and a text of the model; the entry is written only when it differs,
// so typing keeps the cursor where it is.
template<typename Entry, typename Signal>
void bindText(Entry *entry, ProfileViewModel *model, QString (ProfileViewModel::*read)() const,
              void (ProfileViewModel::*write)(const QString &), Signal changed)
{
    // Written before the connections exist, so the first text is not reported to the model as an
    // edit.
    entry->setText((model->*read)());
    // The model is the context object here and the entry in the connection below, so each
    // connection ends when either side is destroyed and the captured pointers are not used after
    // that.
    QObject::connect(entry, &Entry::textChanged, model, [model, write](const QString &text) { (model->*write)(text); });
    QObject::connect(model, changed, entry, [entry, model, read] {
        if (entry->text() != (model->*read)())
            entry->setText((model->*read)());
    });
}

// Everything comes by value because references could dangle once the coroutine has been suspended.
// The generation is handed back untouched, so `apply` can tell whether this download is still the
// wanted one.
QCoro::Task<> fetchAvatar(QPointer<ProfileView> view, QUrl url, quint64 generation,
                          std::function<void(ProfileView *, quint64, QImage)> apply)
{
    QImage image;
    try {
        // The loader gets real pixels: 56 at a ratio of 2 asks for 112 by 112, at 1.5 for 84 by
        // 84. Without the ratio the photo would look blurred on dense screens.
        const QSize pixels = QSize(avatarSide, avatarSide) * (view ? view->devicePixelRatioF() : 1.0);
        image = (co_await loadRemoteImage(url, view, pixels, remoteImageMaxBytes, ImageFit::crop)).image;
    } catch (...) {
        // The placeholder stays; a photo that does not load is not reported.
    }
    // The view may have been closed during the download. After a failure the image is still null,
    // so `apply` leaves the avatar empty.
    if (view)
        apply(view, generation, image);
}

} // namespace

ProfileView::ProfileView(const ScreenContext &context, ProfileViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(model)
{
    setObjectName(ScreenRegistry::screenName(AccountSheet::profile));
    WheelGuard::install(this);
    // The view takes over the model that open() created, so the two are destroyed together.
    m_model->setParent(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    auto *title = new QLabel(QStringLiteral("Mi perfil"), this);
    title->setFont(textStyleFont(TextStyle::Headline));
    header->addWidget(title);
    header->addStretch(1);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    // Only the sections scroll. The header and the footer, with its messages and "Guardar
    // cambios", are outside the scroll area and stay in sight.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so with the horizontal bar switched off it
    // adapts instead of being cut at its natural width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *sections = new QVBoxLayout(content);
    sections->setContentsMargins(16, 12, 16, 12);
    sections->setSpacing(12);

    QGroupBox *photo = section(QStringLiteral("Foto de perfil"), content);
    buildAvatarSection(photo);
    sections->addWidget(photo);

    QGroupBox *account = section(QStringLiteral("Cuenta"), content);
    auto *accountRows = new QFormLayout(account);
    accountRows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_usernameCaption = new QLabel(QStringLiteral("Usuario"), account);
    m_username = new QLabel(account);
    m_username->setObjectName(QStringLiteral("username"));
    // A username that contains markup is shown letter by letter.
    m_username->setTextFormat(Qt::PlainText);
    m_username->setTextInteractionFlags(Qt::TextSelectableByMouse);
    accountRows->addRow(m_usernameCaption, m_username);
    m_email = new QLineEdit(account);
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    accountRows->addRow(QStringLiteral("Email"), m_email);
    sections->addWidget(account);

    QGroupBox *password = section(QStringLiteral("Cambiar contraseña"), content);
    // Each title above its field, as the new password's is long.
    auto *passwordRows = new QFormLayout(password);
    passwordRows->setRowWrapPolicy(QFormLayout::WrapAllRows);
    passwordRows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_currentPassword =
        new PasswordField(QStringLiteral("Contraseña actual"), PasswordField::TextContentType::Password, password);
    // The field supplies its own title label, which goes into the form as the row's label.
    passwordRows->addRow(m_currentPassword->title(), m_currentPassword);
    m_newPassword = new PasswordField(QStringLiteral("Nueva contraseña (dejar en blanco para no cambiarla)"),
                                      PasswordField::TextContentType::NewPassword, password);
    passwordRows->addRow(m_newPassword->title(), m_newPassword);
    sections->addWidget(password);

    QGroupBox *danger = section(QStringLiteral("Zona de peligro"), content);
    buildDangerSection(danger);
    sections->addWidget(danger);
    // Takes up spare height, so the group boxes keep their size and stay at the top.
    sections->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    layout->addWidget(divider(this));
    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->setSpacing(8);
    // This label and the error below are not hidden here; updateSave at the end of the constructor
    // decides what shows.
    m_saved = new SymbolLabel(QStringLiteral("checkmark.circle"), SymbolLabel::Tint::green, TextStyle::Callout, this);
    m_saved->setText(QStringLiteral("Perfil actualizado."));
    footer->addWidget(m_saved);
    m_error = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), SymbolLabel::Tint::red, TextStyle::Callout, this);
    footer->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = plainButton(QStringLiteral("Cerrar"), this);
    buttons->addWidget(m_close);
    m_save = new ProgressButton(QStringLiteral("Guardar cambios"), ProgressButton::Role::prominent, this);
    m_save->setDefault(true);
    buttons->addWidget(m_save);
    footer->addLayout(buttons);
    layout->addLayout(footer);

    bindFields();
    connect(m_close, &QPushButton::clicked, this, [this] {
        // The cast fails when the view is shown outside a dialog, and the button then does
        // nothing.
        if (auto *sheet = qobject_cast<QDialog *>(window()))
            sheet->reject();
    });
    connect(m_save, &QPushButton::clicked, this, &ProfileView::save);
    connect(m_chooseAvatar, &QPushButton::clicked, this, &ProfileView::chooseAvatar);
    connect(m_removeAvatar, &QPushButton::clicked, this, &ProfileView::removeAvatar);
    connect(m_startDeletion, &QPushButton::clicked, this, [this] { setShowDeleteConfirm(true); });
    connect(m_cancelDeletion, &QPushButton::clicked, this, &ProfileView::cancelDeletion);
    connect(m_confirmDeletion, &QPushButton::clicked, this, &ProfileView::confirmDeletion);

    connect(m_model, &ProfileViewModel::isSubmittingChanged, this, &ProfileView::updateSave);
    connect(m_model, &ProfileViewModel::errorMessageChanged, this, &ProfileView::updateSave);
    connect(m_model, &ProfileViewModel::didSaveChanged, this, &ProfileView::updateSave);
    // One change has two effects: loadAvatar fetches the picture, and updateAvatar adapts the
    // buttons to whether there is one.
    connect(m_model, &ProfileViewModel::avatarThumbURLChanged, this, &ProfileView::loadAvatar);
    connect(m_model, &ProfileViewModel::avatarThumbURLChanged, this, &ProfileView::updateAvatar);
    connect(m_model, &ProfileViewModel::isUploadingAvatarChanged, this, &ProfileView::updateAvatar);
    connect(m_model, &ProfileViewModel::avatarErrorChanged, this, &ProfileView::updateAvatar);
    connect(m_model, &ProfileViewModel::deleteAccountPasswordChanged, this, &ProfileView::updateDeletion);
    connect(m_model, &ProfileViewModel::isDeletingAccountChanged, this, &ProfileView::updateDeletion);
    connect(m_model, &ProfileViewModel::deleteAccountErrorChanged, this, &ProfileView::updateDeletion);
    // Only a change: a model that starts deleted closes nothing.
    connect(m_model, &ProfileViewModel::didDeleteAccountChanged, this, [this] {
        if (m_model->didDeleteAccount())
            dismissSheet(this);
    });
    // The context may come without a session or settings. The view then works without their
    // signals, and the methods below test the pointers again.
    if (m_context.session)
        connect(m_context.session, &SessionStore::stateChanged, this, &ProfileView::updateUser);
    // The photo's path is resolved against the server address, so the same path can mean another
    // image after the address changes.
    if (m_context.settings)
        connect(m_context.settings, &AppSettings::serverURLStringChanged, this, &ProfileView::loadAvatar);

    // The signals above report changes, so every area needs one call by hand to show the state the
    // model starts with.
    updateUser();
    updateSave();
    updateAvatar();
    updateDeletion();
    loadAvatar();
}

void ProfileView::buildAvatarSection(QWidget *section)
{
    auto *layout = new QVBoxLayout(section);
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    m_avatar = new AvatarView(avatarSide, section);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    // Has no text yet, since updateAvatar words it according to whether there is a photo.
    m_chooseAvatar = plainButton(QString(), section);
    buttons->addWidget(m_chooseAvatar, 0, Qt::AlignLeft);
    m_removeAvatar = destructiveButton(QStringLiteral("Quitar foto"), section);
    buttons->addWidget(m_removeAvatar, 0, Qt::AlignLeft);
    row->addLayout(buttons);
    row->addStretch(1);
    layout->addLayout(row);
    m_avatarError = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), SymbolLabel::Tint::red, TextStyle::Caption, section);
    layout->addWidget(m_avatarError);
}

// Builds both faces of the section: the button that opens it and the panel with warning, password
// and buttons. setShowDeleteConfirm swaps them, so one of the two is visible.
void ProfileView::buildDangerSection(QWidget *section)
{
    auto *layout = new QVBoxLayout(section);
    m_startDeletion = destructiveButton(QStringLiteral("Eliminar mi cuenta…"), section);
    layout->addWidget(m_startDeletion, 0, Qt::AlignLeft);

    m_deletionPanel = new QWidget(section);
    auto *panel = new QVBoxLayout(m_deletionPanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(8);
    m_deletionWarning = new QLabel(
        QStringLiteral("Esta acción es irreversible: se borrarán tu perfil, tus comentarios y tus tokens de "
                       "recuperación. Introduce tu contraseña para confirmar."),
        m_deletionPanel);
    m_deletionWarning->setFont(textStyleFont(TextStyle::Caption));
    m_deletionWarning->setForegroundRole(QPalette::PlaceholderText);
    m_deletionWarning->setWordWrap(true);
    panel->addWidget(m_deletionWarning);
    m_deletePassword = new PasswordField(QStringLiteral("Contraseña"), PasswordField::TextContentType::Password, m_deletionPanel);
    panel->addWidget(m_deletePassword);
    m_deleteError = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), SymbolLabel::Tint::red, TextStyle::Caption,
                                    m_deletionPanel);
    panel->addWidget(m_deleteError);
    auto *buttons = new QHBoxLayout;
    m_cancelDeletion = plainButton(QStringLiteral("Cancelar"), m_deletionPanel);
    buttons->addWidget(m_cancelDeletion);
    buttons->addStretch(1);
    m_confirmDeletion = destructiveButton(QStringLiteral("Confirmar borrado"), m_deletionPanel);
    buttons->addWidget(m_confirmDeletion);
    panel->addLayout(buttons);
    // Hidden to match the visible start button; from here on the two change together in
    // setShowDeleteConfirm.
    m_deletionPanel->hide();
    layout->addWidget(m_deletionPanel);
}

// Has to run after the entries exist, including the deletion password that buildDangerSection
// makes. Each binding names the getter, the setter and the signal of the same text; a signal from
// another text would leave the entry showing an old value.
void ProfileView::bindFields()
{
    bindText(m_email, m_model, &ProfileViewModel::email, &ProfileViewModel::setEmail, &ProfileViewModel::emailChanged);
    bindText(m_currentPassword, m_model, &ProfileViewModel::currentPassword, &ProfileViewModel::setCurrentPassword,
             &ProfileViewModel::currentPasswordChanged);
    bindText(m_newPassword, m_model, &ProfileViewModel::newPassword, &ProfileViewModel::setNewPassword,
             &ProfileViewModel::newPasswordChanged);
    // The deletion password is a text of its own, so typing it does not fill in the current
    // password used when saving.
    bindText(m_deletePassword, m_model, &ProfileViewModel::deleteAccountPassword,
             &ProfileViewModel::setDeleteAccountPassword, &ProfileViewModel::deleteAccountPasswordChanged);
}

QDialog *ProfileView::open(const ScreenContext &context, QWidget *opener)
{
    // Returns null when there is no session or nobody is signed in, so callers must test the
    // result before using the sheet.
    const std::optional<SessionUser> user = context.session ? context.session->user() : std::nullopt;
    if (!user)
        return nullptr;
    // A fixed size is passed here, unlike in the small account sheets, because the sections scroll
    // when they do not fit.
    return openSheet(opener, new ProfileView(context, new ProfileViewModel(*user)),
                     {ScreenRegistry::screenName(AccountSheet::profile) + QStringLiteral("Sheet"),
                      ScreenRegistry::title(AccountSheet::profile), sheetSize, true, {}});
}

// The task is dropped; the result shows up through the model's signals, which updateSave listens
// to.
void ProfileView::save()
{
    (void)m_model->save(m_context.settings, m_context.session);
}

void ProfileView::chooseAvatar()
{
    // Does not hand back a path: the dialog calls the lambda with it. The name filter is built
    // from the image types the attachment field accepts, so the two lists cannot drift apart.
    AttachmentField::openFileDialog(
        this, QStringLiteral("avatarPicker"), QStringLiteral("Elegir foto"),
        AttachmentField::nameFilter(QStringLiteral("Imágenes"), AttachmentField::allowedMimeTypes(AttachmentField::Kind::image)),
        [this](const QString &path) { importAvatar(path); });
}

void ProfileView::importAvatar(const QString &path)
{
    // An empty path means there is no file to read, so neither the model nor the server is asked
    // for anything.
    if (path.isEmpty())
        return;
    // Reading and uploading are two steps: without a value from the first there is no upload. The
    // attachment is moved, so its data is not copied on the way and `file` must not be used
    // afterwards.
    if (std::optional<Attachment> file = m_model->readAvatarFile(path))
        (void)m_model->uploadAvatar(std::move(*file), m_context.settings, m_context.session);
}

void ProfileView::removeAvatar()
{
    (void)m_model->removeAvatar(m_context.settings, m_context.session);
}

void ProfileView::setShowDeleteConfirm(bool show)
{
    // A repeated call changes nothing and, above all, does not pull the focus back to the
    // password.
    if (m_showDeleteConfirm == show)
        return;
    m_showDeleteConfirm = show;
    m_startDeletion->setVisible(!show);
    m_deletionPanel->setVisible(show);
    // Comes after the panel is made visible, as a hidden field cannot take the focus yet.
    if (show)
        m_deletePassword->setFocus();
}

void ProfileView::cancelDeletion()
{
    setShowDeleteConfirm(false);
    // Emptying the model's text also empties the entry through its binding, and updateDeletion
    // then makes "Confirmar borrado" unavailable. Reopening the panel thus starts without the old
    // password.
    m_model->setDeleteAccountPassword(QString());
    m_model->setDeleteAccountError(std::nullopt);
}

// The last question before the account goes. It does not delete by itself: the alert opens, the
// method returns, and deleteAccount runs from the button's signal.
void ProfileView::confirmDeletion()
{
    // An alert already recorded here keeps a second press from stacking another one on top.
    if (m_finalDeleteAlert)
        return;
    auto *alert = new QMessageBox(window());
    alert->setObjectName(QStringLiteral("finalDeleteAlert"));
    // The alert frees itself when it closes, whichever button was used.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the sheet behind it, so the password and the other fields cannot change while the
    // question is open, but leaves unrelated windows usable.
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("¿Eliminar tu cuenta?"));
    alert->setText(QStringLiteral("¿Eliminar tu cuenta?"));
    alert->setInformativeText(QStringLiteral("Esta acción no se puede deshacer."));
    QPushButton *cancel = alert->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    cancel->setAccessibleName(cancel->text());
    QPushButton *destroy = alert->addButton(QStringLiteral("Eliminar cuenta"), QMessageBox::DestructiveRole);
    destroy->setAccessibleName(destroy->text());
    QPalette red = destroy->palette();
    // The button's text colour is computed from its current palette, and the other colours are
    // kept.
    red.setColor(QPalette::ButtonText, destructiveButtonTextColor(red));
    destroy->setPalette(red);
    // Cancelling is both the default and the escape button: Return or Escape pressed by reflex
    // keeps the account.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(alert, &QMessageBox::buttonClicked, this, [this, destroy](QAbstractButton *button) {
        // Compares the pressed button itself, so "Cancelar" and closing the alert fall through
        // without a deletion.
        if (button == destroy)
            deleteAccount();
    });
    m_finalDeleteAlert = alert;
    alert->open();
}

void ProfileView::deleteAccount()
{
    (void)m_model->deleteAccount(m_context.settings, m_context.session);
}

void ProfileView::updateUser()
{
    // Read from the session each time rather than from the model, so the name follows a change of
    // user while the sheet is open.
    const std::optional<SessionUser> user = m_context.session ? m_context.session->user() : std::nullopt;
    m_username->setText(user ? user->username : QString());
    m_username->setAccessibleName(m_username->text());
    // Caption and name are hidden together, or a lone "Usuario" would remain in the form with
    // nobody signed in.
    m_usernameCaption->setVisible(user.has_value());
    m_username->setVisible(user.has_value());
}

void ProfileView::updateSave()
{
    m_saved->setVisible(m_model->didSave());
    m_error->setText(m_model->errorText());
    // Tests for a value instead of a non-empty text, as the getter for the text cannot tell "no
    // error" from an empty one.
    m_error->setVisible(m_model->errorMessage().has_value());
    m_save->setBusy(m_model->isSubmitting());
}

void ProfileView::updateAvatar()
{
    // Without a photo the button reads "Elegir foto…" and "Quitar foto" is hidden; with one it
    // reads "Cambiar foto…" and both show.
    const bool hasPhoto = m_model->avatarThumbURL().has_value();
    const bool busy = m_model->isUploadingAvatar();
    m_chooseAvatar->setText(hasPhoto ? QStringLiteral("Cambiar foto…") : QStringLiteral("Elegir foto…"));
    m_chooseAvatar->setAccessibleName(m_chooseAvatar->text());
    // Choosing and removing are both blocked while the photo is being changed, so a second change
    // cannot be started from here before the first has ended.
    m_chooseAvatar->setEnabled(!busy);
    m_removeAvatar->setVisible(hasPhoto);
    m_removeAvatar->setAvailable(!busy);
    m_avatar->setBusy(busy);
    m_avatarError->setText(m_model->avatarErrorText());
    m_avatarError->setVisible(m_model->avatarError().has_value());
}

void ProfileView::loadAvatar()
{
    // Raised before any early return, so removing the photo also outdates a running download. Say
    // a download starts as 5 and the photo then changes: the new call makes it 6, and the image
    // arriving with 5 is dropped.
    const quint64 generation = ++m_avatarGeneration;
    // The old photo goes at once, so it is not left standing when there is no new one or the new
    // one fails to load.
    m_avatar->setImage(QImage());
    const std::optional<QString> path = m_model->avatarThumbURL();
    // No address results when there is no photo, no settings or no way to resolve the path; the
    // placeholder stays in each case.
    const std::optional<QUrl> url = path && m_context.settings ? m_context.settings->resolveURL(*path) : std::nullopt;
    if (!url)
        return;
    // The lambda captures nothing and uses the view handed to it, which fetchAvatar has just found
    // alive. Being written inside a member function, it may reach the private counter and avatar.
    fetchAvatar(this, *url, generation, [](ProfileView *view, quint64 forGeneration, QImage image) {
        if (forGeneration == view->m_avatarGeneration)
            view->m_avatar->setImage(image);
    });
}

// Runs on each keystroke in the deletion password too, since that text decides whether the confirm
// button is available.
void ProfileView::updateDeletion()
{
    m_deleteError->setText(m_model->deleteAccountErrorText());
    m_deleteError->setVisible(m_model->deleteAccountError().has_value());
    m_confirmDeletion->setBusy(m_model->isDeletingAccount());
    // As typed: a password of blanks enables it.
    m_confirmDeletion->setAvailable(!m_model->deleteAccountPassword().isEmpty());
}
