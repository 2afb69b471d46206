/*
 * Builds the sign-in and registration form and keeps it in step with its view model, the settings
 * and the session. The constructor creates the widgets, connects the signals and then runs the
 * update methods once for the starting state; after that, signals run them. Submitting copies the
 * entries into a coroutine that calls the model, whose loading, error and mode signals come back
 * to the update methods. The coroutine shares ownership of the model, so it can outlast this
 * widget. The links open dialogs through the screen registry, each with its own slot.
 */
#include "shell/LoginView.h"

#include "core/AppSettings.h"
#include "core/SessionStore.h"
#include "shell/AppScreens.h"
#include "shell/LoginViewModel.h"
#include "ui/Icons.h"
#include "ui/PasswordField.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int columnWidth = 400;
constexpr int columnPadding = 40;
constexpr int columnSpacing = 16;
constexpr int entrySpacing = 10;
constexpr int linkSpacing = 14;
constexpr int iconSize = 44;

// Makes a tool button that reads as a link: text only, raised on hover, sized to its text. The
// text is also set as the accessible name, so code that changes one later must change the other,
// as updateMode does.
QToolButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textStyleFont(TextStyle::Callout));
    button->setAccessibleName(text);
    return button;
}

// Makes a centred, wrapping label that starts hidden; updateNotice and updateError show it when
// there is something to say. While hidden it leaves no gap in the column, since box layouts skip
// hidden items and their spacing.
QLabel *messageLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(textStyleFont(TextStyle::Callout));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // By default a QLabel guesses whether its text is rich text; plain text shows characters such
    // as "<" as they are.
    label->setTextFormat(Qt::PlainText);
    label->hide();
    return label;
}

// Sets one colour in a copy of the widget's palette and gives it back. A role set this way no
// longer follows the parent's palette, so updateColors must set it again after a palette change.
void setForeground(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

// Keeps the view model alive for the whole submission, even when the screen goes first (a
// successful sign-in replaces the screen while the submission is finishing).
QCoro::Task<> runSubmission(std::shared_ptr<LoginViewModel> model, bool registerMode, QString username,
                            QString email, QString password, QPointer<AppSettings> settings,
                            QPointer<SessionStore> session)
{
    // Both pointers are checked before anything is sent; if either object is gone, the submission
    // ends without a call to the model. The entries came in by value, so typing after the start
    // does not change what is submitted.
    if (!settings || !session)
        co_return;
    // The email goes along only when registering; text left in the entry after switching back to
    // sign-in is ignored.
    if (registerMode)
        co_await model->registerUser(username, email, password, *settings, *session);
    else
        co_await model->login(username, password, *settings, *session);
}

} // namespace

// The model's deleter is deleteLater, so if its last owner lets go while the model's own code is
// still running, the object is destroyed afterwards from the event loop. A null `screens` falls
// back to the shared registry of appScreens.
LoginView::LoginView(AppSettings *settings, SessionStore *session, QWidget *parent,
                     std::shared_ptr<const ScreenRegistry> screens)
    : QWidget(parent)
    , m_settings(settings)
    , m_session(session)
    , m_model(new LoginViewModel, [](LoginViewModel *model) { model->deleteLater(); })
    , m_screens(screens ? std::move(screens) : appScreens())
{
    setObjectName(QStringLiteral("LoginView"));

    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("loginColumn"));
    // 400 wide; only a row of links wider than that in the user's font widens it.
    column->setMinimumWidth(columnWidth);
    column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(column);
    // The side padding is kept by giving every item but the links the padded width, centred, so
    // that the row of links, wider than the padded column in some languages and fonts, may run
    // into the padding instead of being cut, and the entries keep their width in both modes.
    layout->setContentsMargins(0, columnPadding, 0, columnPadding);
    layout->setSpacing(columnSpacing);
    const auto padded = [](QWidget *item) {
        // 400 - 2 * 40 = 320 wide; centred in a column of 400, that leaves 40 free on each side.
        item->setFixedWidth(columnWidth - 2 * columnPadding);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(item, 0, Qt::AlignHCenter);
        return row;
    };

    m_icon = new QLabel(column);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAccessibleName(QStringLiteral("Orvanta"));
    layout->addLayout(padded(m_icon));

    auto *title = new QLabel(QStringLiteral("Orvanta"), column);
    QFont titleFont = textStyleFont(TextStyle::LargeTitle);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    layout->addLayout(padded(title));

    m_server = new QLabel(column);
    m_server->setObjectName(QStringLiteral("serverURL"));
    m_server->setFont(textStyleFont(TextStyle::Footnote));
    m_server->setAlignment(Qt::AlignCenter);
    m_server->setTextFormat(Qt::PlainText);
    m_server->setWordWrap(true);
    layout->addLayout(padded(m_server));

    // A box of its own lets the entries sit 10 apart instead of the column's 16, and gives them
    // one common width through `padded`.
    auto *entriesBox = new QWidget(column);
    auto *entries = new QVBoxLayout(entriesBox);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(entrySpacing);
    m_username = new QLineEdit(column);
    m_username->setPlaceholderText(QStringLiteral("Usuario o email"));
    m_username->setAccessibleName(QStringLiteral("Usuario o email"));
    entries->addWidget(m_username);
    m_email = new QLineEdit(column);
    m_email->setPlaceholderText(QStringLiteral("Email (opcional)"));
    m_email->setAccessibleName(QStringLiteral("Email (opcional)"));
    // Only a hint to input methods, such as which keyboard to show; it does not check the address.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    entries->addWidget(m_email);
    m_password = new PasswordField(QStringLiteral("Contraseña"), PasswordField::TextContentType::Password, column);
    entries->addWidget(m_password);
    layout->addLayout(padded(entriesBox));

    m_notice = messageLabel(column);
    m_notice->setObjectName(QStringLiteral("notice"));
    layout->addLayout(padded(m_notice));
    m_error = messageLabel(column);
    m_error->setObjectName(QStringLiteral("error"));
    layout->addLayout(padded(m_error));
    m_keychainProblem = messageLabel(column);
    m_keychainProblem->setObjectName(QStringLiteral("keychainProblem"));
    // Replaces the font from messageLabel, so this message is set in the footnote style, unlike
    // the notice and the error.
    m_keychainProblem->setFont(textStyleFont(TextStyle::Footnote));
    layout->addLayout(padded(m_keychainProblem));

    m_submit = new QPushButton(column);
    m_submit->setObjectName(QStringLiteral("submit"));
    // Qt gives the default button its Return key behaviour only inside a QDialog, so the entries'
    // returnPressed signals are connected separately below.
    m_submit->setDefault(true);
    m_submit->setMinimumHeight(32);
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A layout on the button itself keeps the progress bar centred over it at any button size;
    // updateSubmit blanks the caption while the bar shows, so the two never overlap.
    auto *busyLayout = new QHBoxLayout(m_submit);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    m_busy = new QProgressBar(m_submit);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(56, 6);
    m_busy->setAccessibleName(QStringLiteral("Cargando"));
    m_busy->hide();
    busyLayout->addWidget(m_busy, 0, Qt::AlignCenter);
    layout->addLayout(padded(m_submit));

    auto *links = new QHBoxLayout;
    links->setSpacing(linkSpacing);
    // Together with the stretch at the end this centres whatever links are visible, including the
    // mode switch alone when registering.
    links->addStretch(1);
    // Created without text; updateMode, called at the end of the constructor, sets its caption and
    // accessible name.
    m_modeSwitch = linkButton(QString(), column);
    m_modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
    links->addWidget(m_modeSwitch, 0, Qt::AlignVCenter);
    m_firstDot = new QLabel(QStringLiteral("·"), column);
    m_firstDot->setFont(textStyleFont(TextStyle::Callout));
    links->addWidget(m_firstDot, 0, Qt::AlignVCenter);
    m_forgot = linkButton(QStringLiteral("¿Olvidaste tu contraseña?"), column);
    links->addWidget(m_forgot, 0, Qt::AlignVCenter);
    m_secondDot = new QLabel(QStringLiteral("·"), column);
    m_secondDot->setFont(textStyleFont(TextStyle::Callout));
    links->addWidget(m_secondDot, 0, Qt::AlignVCenter);
    m_haveCode = linkButton(QStringLiteral("Ya tengo un código"), column);
    links->addWidget(m_haveCode, 0, Qt::AlignVCenter);
    links->addStretch(1);
    layout->addLayout(links);

    m_contact = linkButton(QStringLiteral("Contactar con soporte"), column);
    layout->addWidget(m_contact, 0, Qt::AlignHCenter);

    // The column sits in the middle of the window.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    // The username and password decide whether the button is enabled; the email is optional and
    // needs no such connection.
    connect(m_username, &QLineEdit::textChanged, this, &LoginView::updateSubmit);
    connect(m_password, &PasswordField::textChanged, this, &LoginView::updateSubmit);
    // Return in the other entries acts as the default button: only while it is enabled.
    const auto activateDefault = [this] {
        // submit itself only checks for a running submission, so the test for empty entries has to
        // come from the button's state.
        if (m_submit->isEnabled())
            submit();
    };
    connect(m_username, &QLineEdit::returnPressed, this, activateDefault);
    connect(m_email, &QLineEdit::returnPressed, this, activateDefault);
    connect(m_password, &PasswordField::returnPressed, this, &LoginView::submit);
    connect(m_submit, &QPushButton::clicked, this, &LoginView::submit);
    // The click changes only the model; the form follows when isRegisterModeChanged reaches
    // updateMode.
    connect(m_modeSwitch, &QToolButton::clicked, m_model.get(), &LoginViewModel::toggleMode);
    connect(m_forgot, &QToolButton::clicked, this,
            [this] { openAccountSheet(m_forgotSheet, AccountSheet::forgotPassword); });
    connect(m_haveCode, &QToolButton::clicked, this,
            [this] { openAccountSheet(m_resetSheet, AccountSheet::resetPassword); });
    connect(m_contact, &QToolButton::clicked, this, [this] { openAccountSheet(m_contactSheet, AccountSheet::contact); });

    connect(m_model.get(), &LoginViewModel::isLoadingChanged, this, &LoginView::updateSubmit);
    connect(m_model.get(), &LoginViewModel::errorMessageChanged, this, &LoginView::updateError);
    connect(m_model.get(), &LoginViewModel::isRegisterModeChanged, this, &LoginView::updateMode);
    // Settings and session may be null; their signals are then left unconnected, and the update
    // methods show empty texts instead.
    if (m_settings)
        connect(m_settings, &AppSettings::serverURLStringChanged, this, &LoginView::updateServer);
    if (m_session) {
        connect(m_session, &SessionStore::noticeChanged, this, &LoginView::updateNotice);
        connect(m_session, &SessionStore::keychainProblemChanged, this, &LoginView::updateNotice);
    }

    // The connections above report later changes only, so the present state is brought in here.
    // updateMode ends with updateSubmit, which therefore needs no call of its own.
    updateColors();
    updateServer();
    updateNotice();
    updateError();
    updateMode();
    m_username->setFocus();
}

LoginView::~LoginView()
{
    // A running submission keeps the model; it must not call back into this screen.
    if (m_model)
        m_model->disconnect(this);
}

void LoginView::submit()
{
    // Return and a click both lead here, so this keeps a second submission from starting while one
    // is under way.
    if (m_model->isLoading())
        return;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // task object. The shared model pointer passed in keeps the model alive for it.
    runSubmission(m_model, m_model->isRegisterMode(), m_username->text(), m_email->text(), m_password->text(),
                  m_settings, m_session);
}

void LoginView::changeEvent(QEvent *event)
{
    // The colours were computed from the old palette and stored in the child widgets, so they do
    // not follow a switch between light and dark by themselves.
    if (event->type() == QEvent::PaletteChange)
        updateColors();
    QWidget::changeEvent(event);
}

// Derives the colours of the icon, texts, links and button from this widget's own palette. It sets
// palettes on children only, so this widget gets no new PaletteChange from it and changeEvent does
// not loop.
void LoginView::updateColors()
{
    const QPalette base = palette();
    m_icon->setPixmap(symbolIcon(QStringLiteral("mappin.and.ellipse"), themePurple()).pixmap(iconSize, iconSize));
    setForeground(m_server, QPalette::WindowText, secondaryTextColor(base));
    setForeground(m_keychainProblem, QPalette::WindowText, secondaryTextColor(base));
    setForeground(m_notice, QPalette::WindowText, systemOrange(base));
    setForeground(m_error, QPalette::WindowText, systemRed(base));
    const QColor tertiary = base.color(QPalette::PlaceholderText);
    setForeground(m_firstDot, QPalette::WindowText, tertiary);
    setForeground(m_secondDot, QPalette::WindowText, tertiary);
    // Tool buttons draw their text with ButtonText, whereas the labels above use WindowText;
    // setting the other role would have no visible effect.
    for (QToolButton *link : {m_modeSwitch, m_forgot, m_haveCode, m_contact})
        setForeground(link, QPalette::ButtonText, accentTextColor(base));
    styleAccentButton(m_submit, AccentButton::prominent);
}

void LoginView::updateServer()
{
    m_server->setText(m_settings ? m_settings->serverURLString() : QString());
    m_server->setAccessibleName(m_server->text());
}

void LoginView::updateNotice()
{
    const QString notice = m_session ? m_session->noticeText() : QString();
    m_notice->setText(notice);
    m_notice->setAccessibleName(notice);
    // Visibility follows the notice itself, not its text. The keychain problem below is a plain
    // string, so there emptiness decides.
    m_notice->setVisible(m_session && m_session->notice().has_value());

    const QString problem = m_session ? m_session->keychainProblem() : QString();
    m_keychainProblem->setText(problem);
    m_keychainProblem->setAccessibleName(problem);
    m_keychainProblem->setVisible(!problem.isEmpty());
}

void LoginView::updateError()
{
    const std::optional<QString> error = m_model->errorMessage();
    // Without an error the text is cleared as well as hidden, so no old message remains in the
    // label or its accessible name.
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    m_error->setVisible(error.has_value());
}

// Registering shows the email entry and hides both recovery links along with the dots that
// separate them, leaving the mode switch alone in its row. Text already typed stays in the
// entries.
void LoginView::updateMode()
{
    const bool registerMode = m_model->isRegisterMode();
    m_email->setVisible(registerMode);
    m_modeSwitch->setText(registerMode ? QStringLiteral("Ya tengo cuenta (Entrar)") : QStringLiteral("Crear cuenta"));
    m_modeSwitch->setAccessibleName(m_modeSwitch->text());
    // The element type is spelled out because labels and tool buttons are mixed, and a bare braced
    // list could not deduce a common pointer type.
    for (QWidget *widget : std::initializer_list<QWidget *>{m_firstDot, m_forgot, m_secondDot, m_haveCode})
        widget->setVisible(!registerMode);
    // The button's caption depends on the mode too.
    updateSubmit();
}

// Sets the button's caption, busy bar and enabled state together from the model and the entries;
// it runs on each edit of username or password and on loading and mode changes.
void LoginView::updateSubmit()
{
    const bool loading = m_model->isLoading();
    m_submit->setText(loading ? QString() : m_model->isRegisterMode() ? QStringLiteral("Registrarme")
                                                                       : QStringLiteral("Entrar"));
    // The caption is blank while loading, so a screen reader gets "Cargando" instead of a button
    // without a name.
    m_submit->setAccessibleName(loading ? QStringLiteral("Cargando") : m_submit->text());
    m_busy->setVisible(loading);
    // The entries are not trimmed, so a single space counts as filled in: username " " with
    // password "x" enables the button, while an empty password keeps it disabled.
    m_submit->setEnabled(!loading && !m_username->text().isEmpty() && !m_password->text().isEmpty());
}

// Each kind of dialog has its own slot, passed by reference so that presentSheet works on the
// member itself. The slot is a QPointer and turns null when its dialog is destroyed.
void LoginView::openAccountSheet(QPointer<QDialog> &slot, AccountSheet sheet)
{
    // The third and fourth members are null on this screen, so a dialog opened from here must do
    // without them. Passing m_screens on gives the dialog the same registry this screen uses.
    const ScreenContext context{m_settings, m_session, nullptr, nullptr, m_screens};
    presentSheet(slot, [&] { return m_screens->openAccountSheet(sheet, context, this); });
}
