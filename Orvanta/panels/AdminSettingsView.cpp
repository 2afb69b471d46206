/*
 * Lays out the runtime settings form and ties it both ways to an AdminSettingsViewModel, which
 * holds the field texts and talks to the server. Edits flow from the widgets into the model's
 * setters, and loaded or saved values flow back through the model's change signals. The model's
 * status signals all end in refresh(), which derives the visible page, the notices and the button
 * states from the model alone. Loads start when the screen is shown, from the reload action or the
 * retry button, and from settings events on the socket; the last go through followSettings(),
 * which spaces them out.
 */
#include "panels/AdminSettingsView.h"

#include "live/SocketClient.h"
#include "panels/AdminSettingsViewModel.h"
#include "panels/PanelPages.h"
#include "ui/ActivityIndicator.h"
#include "ui/ContentUnavailableView.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QCoroTimer>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Caps the stacked pages, so a wide window leaves blank space beside the form instead of
// stretching its fields.
constexpr int formMaximumWidth = 560;

// An integer row's field: 140 wide, its example as placeholder; the model checks it on save.
QLineEdit *integerField(const QString &label, const QString &example, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    // The placeholder is only a hint: no validator is set, so any text can be typed and reaches
    // the model as it stands.
    field->setPlaceholderText(example);
    field->setAccessibleName(label);
    field->setFixedWidth(140);
    return field;
}

// A free-text row's field, with its label serving both as placeholder and as the name a screen
// reader speaks.
QLineEdit *textField(const QString &label, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    return field;
}

// A symbol and a text in one colour: the success notice and the error line.
QWidget *statusLine(const QString &symbolName, const QColor &color, QLabel *&text, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *icon = new QLabel(line);
    icon->setPixmap(symbolIcon(symbolName, color).pixmap(14, 14));
    // Handed back through the reference parameter, so the caller can set the text later; the label
    // itself belongs to the line.
    text = new QLabel(line);
    // Error texts are shown literally: QLabel's default would detect markup in them and render it
    // as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QPalette palette = text->palette();
    // A QLabel draws plain text with the WindowText role; the icon does not follow the palette and
    // got its colour above.
    palette.setColor(QPalette::WindowText, color);
    text->setPalette(palette);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return line;
}

} // namespace

AdminSettingsView::AdminSettingsView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new AdminSettingsViewModel(this))
{
    setObjectName(QStringLiteral("AdminSettingsView"));
    WheelGuard::install(this);
    // The leading :: is needed because the member reloadAction() hides the free function of that
    // name inside the class.
    m_reload = ::reloadAction(this);

    m_busy = busyPage(this);
    m_errorView = new ContentUnavailableView(QStringLiteral("No se pudo cargar la configuración"), QStringLiteral("gearshape"), this);
    connect(m_errorView->addAction(QStringLiteral("Reintentar")), &QPushButton::clicked, this, &AdminSettingsView::reload);

    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("settingsForm"));
    auto *uploads = new QGroupBox(QStringLiteral("Subidas"), m_form);
    auto *uploadsForm = new QFormLayout(uploads);
    m_maxUploadBytes = integerField(QStringLiteral("Tamaño máximo (bytes)"), QStringLiteral("p. ej. 8388608"), uploads);
    uploadsForm->addRow(QStringLiteral("Tamaño máximo (bytes)"), m_maxUploadBytes);

    auto *rateLimit = new QGroupBox(QStringLiteral("Límite de peticiones"), m_form);
    auto *rateLimitForm = new QFormLayout(rateLimit);
    m_rateLimitEnabled = new QCheckBox(rateLimit);
    m_rateLimitEnabled->setAccessibleName(QStringLiteral("Activado"));
    rateLimitForm->addRow(QStringLiteral("Activado"), m_rateLimitEnabled);
    m_rateLimitWindowMs = integerField(QStringLiteral("Ventana (ms)"), QStringLiteral("p. ej. 60000"), rateLimit);
    rateLimitForm->addRow(QStringLiteral("Ventana (ms)"), m_rateLimitWindowMs);
    m_rateLimitMax = integerField(QStringLiteral("Máximo de peticiones"), QStringLiteral("p. ej. 100"), rateLimit);
    rateLimitForm->addRow(QStringLiteral("Máximo de peticiones"), m_rateLimitMax);

    auto *server = new QGroupBox(QStringLiteral("Servidor"), m_form);
    auto *serverForm = new QFormLayout(server);
    m_adminEmail = textField(QStringLiteral("Email del administrador"), server);
    m_adminEmail->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    serverForm->addRow(QStringLiteral("Email del administrador"), m_adminEmail);
    m_publicURL = textField(QStringLiteral("URL pública"), server);
    serverForm->addRow(QStringLiteral("URL pública"), m_publicURL);
    m_mailpitURL = textField(QStringLiteral("URL de Mailpit"), server);
    serverForm->addRow(QStringLiteral("URL de Mailpit"), m_mailpitURL);

    // Only a local pointer is kept, as this text is set once; the error line's label is a member
    // because refresh() rewrites it.
    QLabel *savedText = nullptr;
    m_saved = statusLine(QStringLiteral("checkmark.circle.fill"), systemGreen(palette()), savedText, m_form);
    m_saved->setObjectName(QStringLiteral("savedNotice"));
    savedText->setText(QStringLiteral("Guardado. Los clientes conectados se han actualizado en vivo."));
    m_errorLine = statusLine(QStringLiteral("exclamationmark.triangle"), systemRed(palette()), m_errorText, m_form);
    m_errorLine->setObjectName(QStringLiteral("errorLine"));

    m_save = new QPushButton(QStringLiteral("Guardar cambios"), m_form);
    m_save->setObjectName(QStringLiteral("save"));
    // The name is set apart from the text because refresh() blanks the text during a save, and a
    // screen reader still needs one.
    m_save->setAccessibleName(QStringLiteral("Guardar cambios"));
    // Inside a dialog a push button is auto-default, and Enter in a field could then press it and
    // start a save.
    m_save->setAutoDefault(false);
    // Keeps the button from collapsing when its text is emptied to make room for the indicator.
    m_save->setMinimumWidth(140);
    styleAccentButton(m_save, AccentButton::prominent);
    // A child of the button without any layout, so refresh() has to place it by hand.
    m_saving = new ActivityIndicator(ActivityIndicator::Size::small, m_save);
    m_saving->hide();
    auto *saveBar = new QHBoxLayout;
    saveBar->addStretch(1);
    saveBar->addWidget(m_save);

    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(22);
    auto *groups = new QVBoxLayout;
    groups->setSpacing(12);
    for (QGroupBox *group : {uploads, rateLimit, server})
        groups->addWidget(group);
    formLayout->addLayout(groups);
    formLayout->addWidget(m_saved);
    formLayout->addWidget(m_errorLine);
    formLayout->addLayout(saveBar);
    formLayout->addStretch(1);

    // The three pages exclude one another; refresh() alone decides which is current.
    m_content = new QStackedWidget(this);
    m_content->addWidget(m_busy);
    m_content->addWidget(m_errorView);
    m_content->addWidget(m_form);
    m_content->setMaximumWidth(formMaximumWidth);
    auto *page = new QWidget(this);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    pageLayout->addWidget(m_content, 1);
    // With stretch 0 against the content's 1, this space gets nothing until the content reaches
    // its maximum width, then takes the rest, which keeps the form at the leading edge.
    pageLayout->addStretch(0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(page);
    // Makes the page follow the viewport's width; otherwise it would stay at its size hint and the
    // stretches above would have nothing to divide.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Every change of a field's text reaches the model, not only typing: a screen reader sets the
    // text as a program does. The model notifies only on change and a field is written back only
    // when it differs, so the two never loop and typing keeps its cursor.
    connect(m_maxUploadBytes, &QLineEdit::textChanged, m_model, &AdminSettingsViewModel::setMaxUploadBytes);
    connect(m_rateLimitEnabled, &QCheckBox::toggled, m_model, &AdminSettingsViewModel::setRateLimitEnabled);
    connect(m_rateLimitWindowMs, &QLineEdit::textChanged, m_model, &AdminSettingsViewModel::setRateLimitWindowMs);
    connect(m_rateLimitMax, &QLineEdit::textChanged, m_model, &AdminSettingsViewModel::setRateLimitMax);
    connect(m_adminEmail, &QLineEdit::textChanged, m_model, &AdminSettingsViewModel::setAdminEmail);
    connect(m_publicURL, &QLineEdit::textChanged, m_model, &AdminSettingsViewModel::setPublicURL);
    connect(m_mailpitURL, &QLineEdit::textChanged, m_model, &AdminSettingsViewModel::setMailpitURL);
    // Connects one text property back to its field. The field is the context object, so the
    // handler is disconnected if the field goes. When a load puts 60000 into an empty field,
    // setText() fires textChanged, the model's setter finds the same text already stored, and the
    // round ends there.
    const auto bind = [this](auto signal, QLineEdit *field, QString (AdminSettingsViewModel::*read)() const) {
        connect(m_model, signal, field, [this, field, read] {
            if (field->text() != (m_model->*read)())
                field->setText((m_model->*read)());
        });
    };
    bind(&AdminSettingsViewModel::maxUploadBytesChanged, m_maxUploadBytes, &AdminSettingsViewModel::maxUploadBytes);
    bind(&AdminSettingsViewModel::rateLimitWindowMsChanged, m_rateLimitWindowMs, &AdminSettingsViewModel::rateLimitWindowMs);
    bind(&AdminSettingsViewModel::rateLimitMaxChanged, m_rateLimitMax, &AdminSettingsViewModel::rateLimitMax);
    bind(&AdminSettingsViewModel::adminEmailChanged, m_adminEmail, &AdminSettingsViewModel::adminEmail);
    bind(&AdminSettingsViewModel::publicURLChanged, m_publicURL, &AdminSettingsViewModel::publicURL);
    bind(&AdminSettingsViewModel::mailpitURLChanged, m_mailpitURL, &AdminSettingsViewModel::mailpitURL);
    // No comparison is needed here, since setChecked() emits toggled only when the state really
    // changes.
    connect(m_model, &AdminSettingsViewModel::rateLimitEnabledChanged, m_rateLimitEnabled,
            [this] { m_rateLimitEnabled->setChecked(m_model->rateLimitEnabled()); });
    // These signals share one signature, so their pointers fit in one list. Each triggers a full
    // refresh(), which therefore has to cope with being called several times within one load or
    // save.
    for (auto signal : {&AdminSettingsViewModel::originalChanged, &AdminSettingsViewModel::isLoadingChanged,
                        &AdminSettingsViewModel::isSavingChanged, &AdminSettingsViewModel::errorMessageChanged,
                        &AdminSettingsViewModel::didSaveChanged})
        connect(m_model, signal, this, &AdminSettingsView::refresh);
    connect(m_reload, &QAction::triggered, this, &AdminSettingsView::reload);
    connect(m_save, &QPushButton::clicked, this, &AdminSettingsView::save);
    // The socket is optional; without one the screen still loads on show and on demand, but does
    // not follow changes live.
    if (m_context.socket)
        connect(m_context.socket, &SocketClient::eventReceived, this, &AdminSettingsView::liveEvent);
    // No signal has fired yet, so the initial page, hidden notices and button states have to be
    // set here.
    refresh();
}

QList<QAction *> AdminSettingsView::actions() const
{
    return {m_reload};
}

// One of the busy, error or form pages, as last chosen by refresh().
QWidget *AdminSettingsView::currentContent() const
{
    return m_content->currentWidget();
}

void AdminSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; they do
    // not refetch.
    if (event->spontaneous())
        return;
    load();
    // A settings change announced before the screen came: read once on appearing.
    if (m_context.socket && m_context.socket->lastEvent()
        && m_context.socket->lastEvent()->payload.kind == IssueRealtimeEvent::Kind::settingsUpdated)
        load();
}

// Other event kinds are ignored. The returned task can be dropped because a QCoro coroutine starts
// at once and keeps running without it.
void AdminSettingsView::liveEvent(const SocketEvent &event)
{
    if (event.payload.kind == IssueRealtimeEvent::Kind::settingsUpdated)
        (void)followSettings();
}

QCoro::Task<> AdminSettingsView::followSettings()
{
    // Ends here when offer() declines the event, so this call starts no loop of its own. The
    // offered value is empty because a settings event says only that something changed, not what.
    if (!m_settingsReloads.offer({}))
        co_return;
    // The view may be destroyed while this coroutine is suspended, so after each co_await the
    // members are reached only through this guarded pointer.
    const QPointer<AdminSettingsView> self(this);
    // Testing self first also covers waking from the sleep below after the screen has gone.
    while (self && self->m_settingsReloads.next()) {
        // Tied to the screen: the request ends with it.
        if (self->m_context.settings)
            co_await self->m_model->load(*self->m_context.settings, self->m_context.session, self->m_model);
        // The model's load also returns when its model was destroyed, and the view may have gone
        // with it; rest() must not be read then.
        if (!self)
            co_return;
        // Waits out whatever pause is still due before asking for the next reload; a rest of zero
        // goes straight on.
        if (const std::chrono::milliseconds rest = self->m_settingsReloads.rest(); rest.count() > 0)
            co_await QCoro::sleepFor(rest);
    }
}

void AdminSettingsView::load()
{
    // Tied to the screen: the request ends with it.
    if (m_context.settings)
        (void)m_model->load(*m_context.settings, m_context.session, m_model);
}

// Unlike load(), names no owner, so closing the screen does not abort the request; the model's own
// guard then discards the reply.
void AdminSettingsView::reload()
{
    if (m_context.settings)
        (void)m_model->load(*m_context.settings, m_context.session);
}

void AdminSettingsView::save()
{
    // Checked here as well as through the disabled button, so that a second save cannot start
    // while one is running.
    if (m_context.settings && !m_model->isSaving())
        (void)m_model->save(*m_context.settings, m_context.session);
}

void AdminSettingsView::refresh()
{
    m_reload->setEnabled(!m_model->isLoading());
    // The model's original equals a default-constructed value until a reply brings something else.
    // Only in that state may the busy or error page replace the form, so a reload over loaded
    // settings leaves the form in view, and its failure shows in the error line.
    const bool nothingLoaded = m_model->original() == AppRuntimeSettings{};
    if (m_model->isLoading() && nothingLoaded)
        m_content->setCurrentWidget(m_busy);
    else if (m_model->errorMessage() && nothingLoaded)
        m_content->setCurrentWidget(m_errorView);
    else
        m_content->setCurrentWidget(m_form);
    m_errorView->setDescription(m_model->errorText());
    m_errorText->setText(m_model->errorText());
    m_errorLine->setVisible(m_model->errorMessage().has_value());
    // Loading does not touch this flag, so the notice stays until the next save begins.
    m_saved->setVisible(m_model->didSave());
    const bool saving = m_model->isSaving();
    m_save->setEnabled(!saving);
    m_save->setText(saving ? QString() : QStringLiteral("Guardar cambios"));
    // Centres the indicator with the button's present size: a button 140 wide and an indicator 20
    // wide give x = (140 - 20) / 2 = 60. Done before showing it, so it does not appear elsewhere
    // and jump.
    m_saving->move((m_save->width() - m_saving->width()) / 2, (m_save->height() - m_saving->height()) / 2);
    m_saving->setVisible(saving);
}
