/*
 * Gates the administration screens by the session's role and switches between them. Each session
 * change calls rebuild(), which replaces the body only when the right to see it has changed. A tab
 * choice, from a segment or from code, goes through setTab() to showTab(), which swaps the screen
 * and gives its actions to the header. m_tab lives outside the panel, so the choice survives a
 * rebuild.
 */
#include "panels/AdminView.h"

#include "panels/AdminSettingsView.h"
#include "panels/AdminUsersView.h"
#include "panels/PanelPages.h"
#include "ui/Theme.h"
#include "ui/ContentUnavailableView.h"
#include "ui/PanelHeader.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

AdminView::AdminView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("AdminView"));
    setAccessibleName(QStringLiteral("Administración"));
    m_header = new PanelHeader(QStringLiteral("Administración"), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(separator(this));
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_body, 1);
    if (m_context.session)
        connect(m_context.session, &SessionStore::stateChanged, this, &AdminView::rebuild);
    rebuild();
}

QString AdminView::title(Tab tab)
{
    return tab == Tab::users ? QStringLiteral("Usuarios") : QStringLiteral("Configuración");
}

bool AdminView::isAdmin() const
{
    const std::optional<SessionUser> user = m_context.session ? m_context.session->user() : std::nullopt;
    // No session, no user and any other role all count as not admin; the comparison is
    // case-sensitive.
    return user && user->role == QStringLiteral("admin");
}

QPushButton *AdminView::segment(Tab tab) const
{
    return m_segments ? qobject_cast<QPushButton *>(m_segments->button(int(tab))) : nullptr;
}

void AdminView::rebuild()
{
    const bool admin = isAdmin();
    // The session also signals changes that leave the role alone. Returning here keeps the current
    // screen with its loaded data.
    if (admin && m_panel)
        return;
    if (!admin && m_restricted)
        return;
    // Deleting a null pointer does nothing, so neither needs a test. The panel takes its children
    // with it, button group included; the QPointers clear themselves, but m_segments is a raw
    // pointer and must be reset by hand.
    delete m_panel;
    delete m_restricted;
    m_segments = nullptr;
    m_header->setActions({});
    if (!admin) {
        auto *notice = new ContentUnavailableView(QStringLiteral("Acceso restringido"), QStringLiteral("lock"), this);
        notice->setDescription(QStringLiteral("Solo para administradores."));
        m_body->addWidget(notice);
        m_restricted = notice;
        return;
    }

    m_panel = new QWidget(this);
    auto *segmentsRow = new QHBoxLayout;
    segmentsRow->setContentsMargins(10, 10, 10, 10);
    segmentsRow->setSpacing(0);
    segmentsRow->addStretch(1);
    m_segments = new QButtonGroup(m_panel);
    m_segments->setExclusive(true);
    for (Tab tab : {Tab::users, Tab::settings}) {
        auto *button = new QPushButton(title(tab), m_panel);
        button->setAccessibleName(title(tab));
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setMinimumWidth(120);
        styleAccentButton(button, AccentButton::segment);
        // The enum value serves as the button id, which lets the toggle handler turn the id back
        // into a Tab.
        m_segments->addButton(button, int(tab));
        segmentsRow->addWidget(button);
    }
    segmentsRow->addStretch(1);
    // Checked before the connection below exists, so restoring the remembered tab does not reach
    // setTab(); showTab() at the end builds the screen.
    m_segments->button(int(m_tab))->setChecked(true);
    // Toggled, not clicked: assistive technology checks a segment without clicking it.
    connect(m_segments, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A switch toggles two buttons, the old one off and the new one on; only the second is a
        // choice.
        if (checked)
            setTab(Tab(id));
    });

    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addLayout(segmentsRow);
    panelLayout->addWidget(separator(m_panel));
    m_screenSlot = new QVBoxLayout;
    panelLayout->addLayout(m_screenSlot, 1);
    m_body->addWidget(m_panel);
    showTab();
}

void AdminView::setTab(Tab tab)
{
    if (m_tab == tab)
        return;
    // Must be set before the button is checked: setChecked() comes back here through idToggled,
    // and the nested call then stops at the test above, so the screen is built once.
    m_tab = tab;
    // While access is restricted there are no segments and no panel; the tab is only remembered
    // for the next rebuild().
    if (m_segments)
        m_segments->button(int(tab))->setChecked(true);
    if (m_panel)
        showTab();
}

void AdminView::showTab()
{
    // The old screen goes first, so two never exist together. Its deletion also takes it out of
    // the layout.
    delete m_screen;
    if (m_tab == Tab::users) {
        auto *users = new AdminUsersView(m_context, m_panel);
        m_header->setActions(users->actions());
        m_screen = users;
    } else {
        auto *settings = new AdminSettingsView(m_context, m_panel);
        m_header->setActions(settings->actions());
        m_screen = settings;
    }
    m_screenSlot->addWidget(m_screen);
}
