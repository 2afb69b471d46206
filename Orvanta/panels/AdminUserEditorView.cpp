/*
 * Builds the account form from Qt widgets and keeps it in step with an AdminUserEditorViewModel
 * that it owns as a child. Field changes flow through readForm() into the model's draft; the
 * model's submitting and error signals flow back through refresh(). submit() pushes the form once
 * more, awaits the model's request and, on success, calls the saved callback and then dismisses
 * the sheet. A refusal leaves the sheet open with the reason in the footer. The request can
 * outlive the widgets, so the code after the wait reaches them only through a guarded pointer.
 */
#include "panels/AdminUserEditorView.h"

#include "panels/PanelPages.h"
#include "ui/ActivityIndicator.h"
#include "ui/Icons.h"
#include "ui/PasswordField.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// `mode` is moved into the model, so the body asks m_model for the mode and the draft instead of
// the parameter. The model is a child of this widget and is destroyed with it.
AdminUserEditorView::AdminUserEditorView(const ScreenContext &context, AdminUserEditorMode mode, SavedCallback onSaved,
                                         QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new AdminUserEditorViewModel(std::move(mode), this))
    , m_onSaved(std::move(onSaved))
{
    setObjectName(QStringLiteral("AdminUserEditorView"));
    WheelGuard::install(this);
    const bool create = m_model->mode().isCreate();
    const AdminUserDraft &draft = m_model->draft();

    auto *title = new QLabel(create ? QStringLiteral("Nuevo usuario") : QStringLiteral("Editar usuario"), this);
    title->setFont(textStyleFont(TextStyle::Headline));
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->addWidget(title);
    header->addStretch(1);

    auto *account = new QGroupBox(QStringLiteral("Cuenta"), this);
    auto *accountForm = new QFormLayout(account);
    m_username = new QLineEdit(draft.username, account);
    m_username->setPlaceholderText(QStringLiteral("Usuario"));
    m_username->setAccessibleName(QStringLiteral("Usuario"));
    // An edit addresses the account by id and sends no user name, so the field only informs there.
    m_username->setEnabled(create);
    accountForm->addRow(QStringLiteral("Usuario"), m_username);
    if (!create) {
        auto *note = new QLabel(QStringLiteral("El nombre de usuario no se puede cambiar."), account);
        note->setFont(textStyleFont(TextStyle::Caption));
        note->setForegroundRole(QPalette::PlaceholderText);
        accountForm->addRow(QString(), note);
    }
    m_email = new QLineEdit(draft.email, account);
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    accountForm->addRow(QStringLiteral("Email"), m_email);
    m_role = new QComboBox(account);
    m_role->setAccessibleName(QStringLiteral("Rol"));
    m_role->addItem(QStringLiteral("Usuario"), QStringLiteral("user"));
    m_role->addItem(QStringLiteral("Administrador"), QStringLiteral("admin"));
    // A role that is neither matches no option; it stays unless one is picked.
    m_role->setCurrentIndex(m_role->findData(draft.role));
    accountForm->addRow(QStringLiteral("Rol"), m_role);

    auto *passwordBox = new QGroupBox(create ? QStringLiteral("Contraseña") : QStringLiteral("Cambiar contraseña"), this);
    auto *passwordLayout = new QVBoxLayout(passwordBox);
    // Not filled from the account: the model's draft starts with an empty password in both modes.
    m_password = new PasswordField(create ? QStringLiteral("Contraseña") : QStringLiteral("Dejar en blanco para no cambiarla"),
                                   PasswordField::TextContentType::NewPassword, passwordBox);
    passwordLayout->addWidget(m_password);

    auto *form = new QVBoxLayout;
    form->setContentsMargins(16, 12, 16, 12);
    form->setSpacing(12);
    form->addWidget(account);
    form->addWidget(passwordBox);
    form->addStretch(1);

    // Icon and message share one container so that refresh() can show or hide them together, and
    // the footer closes up when there is no error.
    m_errorRow = new QWidget(this);
    auto *errorIcon = new QLabel(m_errorRow);
    errorIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"), systemRed(palette())).pixmap(14, 14));
    m_error = new QLabel(m_errorRow);
    m_error->setObjectName(QStringLiteral("errorMessage"));
    // The message is shown literally, so nothing in a failure text is taken for rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(textStyleFont(TextStyle::Callout));
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, systemRed(palette()));
    m_error->setPalette(red);
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(m_error, 1);

    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setAccessibleName(QStringLiteral("Cancelar"));
    // A push button in a dialog is auto-default unless told otherwise and would take over Enter
    // when focused; switching that off keeps the submit button the default.
    m_cancel->setAutoDefault(false);
    const QString submitText = create ? QStringLiteral("Crear usuario") : QStringLiteral("Guardar cambios");
    m_submit = new QPushButton(submitText, this);
    m_submit->setObjectName(QStringLiteral("submit"));
    // Needed apart from the text, which refresh() empties while a request runs; the button then
    // still has a name for assistive tools.
    m_submit->setAccessibleName(submitText);
    m_submit->setDefault(true);
    styleAccentButton(m_submit, AccentButton::prominent);
    // Lies on top of the button outside any layout, so refresh() has to place it.
    m_spinner = new ActivityIndicator(ActivityIndicator::Size::small, m_submit);
    m_spinner->hide();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->setSpacing(8);
    footer->addWidget(m_errorRow);
    footer->addLayout(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(separator(this));
    layout->addLayout(form, 1);
    layout->addWidget(separator(this));
    layout->addLayout(footer);

    // The connections come after the fields are filled, so the starting values don't run
    // readForm().
    connect(m_cancel, &QPushButton::clicked, this, [this] { dismissSheet(this); });
    connect(m_submit, &QPushButton::clicked, this, &AdminUserEditorView::submit);
    // Enter in the password field submits too; the check in submit() drops a call that arrives
    // while a request is running.
    connect(m_password, &PasswordField::returnPressed, this, &AdminUserEditorView::submit);
    // textChanged, not textEdited: a screen reader sets the text without typing it.
    for (QLineEdit *field : {m_username, m_email})
        connect(field, &QLineEdit::textChanged, this, &AdminUserEditorView::readForm);
    connect(m_password, &PasswordField::textChanged, this, &AdminUserEditorView::readForm);
    // activated fires only for a choice made by the user, unlike currentIndexChanged. A role set
    // from code reaches the draft when submit() calls readForm().
    connect(m_role, &QComboBox::activated, this, &AdminUserEditorView::readForm);
    connect(m_model, &AdminUserEditorViewModel::isSubmittingChanged, this, &AdminUserEditorView::refresh);
    connect(m_model, &AdminUserEditorViewModel::errorMessageChanged, this, &AdminUserEditorView::refresh);
    // The model emits on changes only, so the first state, with the error row and the spinner
    // hidden, has to be applied by hand.
    refresh();
}

QDialog *AdminUserEditorView::open(const ScreenContext &context, AdminUserEditorMode mode, SavedCallback onSaved, QWidget *opener)
{
    // Has to be read before `mode` is moved into the editor.
    const QString title = mode.isCreate() ? QStringLiteral("Nuevo usuario") : QStringLiteral("Editar usuario");
    auto *editor = new AdminUserEditorView(context, std::move(mode), std::move(onSaved));
    return openSheet(opener, editor, {QStringLiteral("AdminUserEditorViewSheet"), title, QSize(440, 380), true, {}});
}

// Starts from the model's current draft and overwrites what the form can show, so a value it can't
// show survives. With a stored role "guest" the combo box has index -1, the role is left alone,
// and the model later sees no role change.
void AdminUserEditorView::readForm()
{
    AdminUserDraft draft = m_model->draft();
    draft.username = m_username->text();
    draft.email = m_email->text();
    draft.password = m_password->text();
    if (m_role->currentIndex() >= 0)
        draft.role = m_role->currentData().toString();
    m_model->setDraft(draft);
}

void AdminUserEditorView::submit()
{
    // One request at a time, and the settings must exist because the coroutine below dereferences
    // them.
    if (m_model->isSubmitting() || !m_context.settings)
        return;
    readForm();
    // Runs to its end even when the sheet was closed: a late success still reaches the opener.
    [](QPointer<AdminUserEditorView> self, QPointer<AdminUserEditorViewModel> model, AppSettings *settings,
       SessionStore *session, SavedCallback onSaved) -> QCoro::Task<> {
        // The lambda captures nothing: its parameters are copied into the coroutine frame, while
        // captures would go with the temporary lambda at the end of the statement. After this wait
        // the sheet may be gone, so `self` must be tested before use.
        const std::optional<AdminUser> saved = co_await model->submit(*settings, session);
        if (!saved)
            co_return;
        // Calling an empty std::function throws. The callback is the coroutine's own copy, so it
        // doesn't depend on the view still existing.
        if (onSaved)
            onSaved(*saved);
        // Null when the editor was destroyed during the wait.
        if (self)
            dismissSheet(self);
    }(this, m_model, m_context.settings, m_context.session, m_onSaved);
}

// Applies the model's whole current state each time, so one slot serves both signals, in whatever
// order they come.
void AdminUserEditorView::refresh()
{
    const bool submitting = m_model->isSubmitting();
    m_submit->setEnabled(!submitting);
    const QString text = m_model->mode().isCreate() ? QStringLiteral("Crear usuario") : QStringLiteral("Guardar cambios");
    m_submit->setText(submitting ? QString() : text);
    // Centres the spinner over the emptied button: a button 140 wide and a spinner 16 wide give x
    // = (140 - 16) / 2 = 62.
    m_spinner->move((m_submit->width() - m_spinner->width()) / 2, (m_submit->height() - m_spinner->height()) / 2);
    m_spinner->setVisible(submitting);
    m_error->setText(m_model->errorText());
    m_errorRow->setVisible(m_model->errorMessage().has_value());
}
