/*
 * Shows two boxes, updates and theme, as a view of state held by the settings and the update
 * checker. User actions write to those objects, and their change signals lead back to the refresh
 * methods, which read everything again, so the window keeps no copy that could go stale. The check
 * begun on showing is tied to a scope object that is deleted on hiding, while the button's check
 * has no such tie.
 */
#include "shell/PreferencesView.h"

#include "core/AppSettings.h"
#include "shell/UpdateChecker.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr int iconSize = 14;

// A symbol followed by a text, the way a label row shows them.
QWidget *symbolLabelRow(QLabel **icon, QLabel **text)
{
    // Created without a parent; the layout it is added to gives it one, and with it an owner.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    *icon = new QLabel;
    *text = new QLabel;
    (*text)->setWordWrap(true);
    (*text)->setTextFormat(Qt::PlainText);
    // Aligned to the top so the symbol stays beside the first line when the text wraps.
    layout->addWidget(*icon, 0, Qt::AlignTop);
    layout->addWidget(*text, 1);
    return row;
}

// Changes only the text colour in a copy of the widget's palette; the other roles stay as they
// were.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// For example, "2.1" and 40 give "2.1 (build 40)".
QString versionAndBuild(const QString &version, qint64 build)
{
    return version + QStringLiteral(" (build ") + QString::number(build) + QStringLiteral(")");
}

QString modeTitle(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::automatic: return QStringLiteral("Automático");
    case AppearanceMode::light: return QStringLiteral("Claro");
    case AppearanceMode::dark: return QStringLiteral("Oscuro");
    }
    // Reached only by a value outside the three modes; the button would then have no text.
    return {};
}

} // namespace

// Both objects must be non-null here, as the constructor reads the current version and connects to
// their signals. The other methods check again before use.
PreferencesView::PreferencesView(AppSettings *settings, UpdateChecker *updateChecker, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_updateChecker(updateChecker)
{
    setWindowTitle(QStringLiteral("Ajustes"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(12);
    // Ties the window to the layout's size hint: it grows and shrinks as rows appear and vanish,
    // and the user cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    // Updates.
    auto *updates = new QGroupBox(QStringLiteral("Actualizaciones"));
    // With the width fixed, a long message wraps and adds height instead of widening the window.
    updates->setFixedWidth(formWidth);
    auto *updatesLayout = new QVBoxLayout(updates);
    updatesLayout->setSpacing(8);

    const UpdateChecker::Version current = m_updateChecker->currentVersion();
    m_installedVersion = new QLabel(QStringLiteral("Versión instalada: ") + versionAndBuild(current.version, current.build));
    m_installedVersion->setTextFormat(Qt::PlainText);
    m_installedVersion->setFont(textStyleFont(TextStyle::Footnote, font()));
    updatesLayout->addWidget(m_installedVersion);

    m_releaseRow = symbolLabelRow(&m_releaseIcon, &m_releaseText);
    updatesLayout->addWidget(m_releaseRow);

    m_downloadButton = new QPushButton(QStringLiteral("Descargar…"));
    m_downloadButton->setAccessibleName(QStringLiteral("Descargar…"));
    updatesLayout->addWidget(m_downloadButton, 0, Qt::AlignLeft);

    m_errorRow = symbolLabelRow(&m_errorIcon, &m_errorText);
    m_errorText->setFont(textStyleFont(TextStyle::Footnote, font()));
    updatesLayout->addWidget(m_errorRow);

    m_upToDate = new QLabel(QStringLiteral("No hay actualizaciones pendientes."));
    m_upToDate->setFont(textStyleFont(TextStyle::Footnote, font()));
    updatesLayout->addWidget(m_upToDate);

    // Left without a text here; refreshUpdateRows() sets it at the end of the constructor.
    m_checkButton = new QPushButton;
    updatesLayout->addWidget(m_checkButton, 0, Qt::AlignLeft);
    outer->addWidget(updates);

    // Appearance.
    auto *appearance = new QGroupBox(QStringLiteral("Apariencia"));
    appearance->setFixedWidth(formWidth);
    auto *form = new QFormLayout(appearance);
    auto *picker = new QWidget;
    picker->setAccessibleName(QStringLiteral("Tema"));
    auto *pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    m_themeGroup = new QButtonGroup(this);
    m_themeGroup->setExclusive(true);
    for (AppearanceMode mode : allAppearanceModes) {
        auto *segment = new QPushButton(modeTitle(mode));
        segment->setCheckable(true);
        segment->setAccessibleName(modeTitle(mode));
        styleAccentButton(segment, AccentButton::segment);
        // The mode's number is the button's id, so the toggle handler can cast the id back to a
        // mode and refreshAppearancePicker() can find the segment by it.
        m_themeGroup->addButton(segment, int(mode));
        pickerLayout->addWidget(segment);
    }
    pickerLayout->addStretch(1);
    auto *pickerLabel = new QLabel(QStringLiteral("Tema"));
    // A buddy has to take the focus, which the plain container does not, so the label points to
    // the first segment.
    pickerLabel->setBuddy(m_themeGroup->buttons().constFirst());
    form->addRow(pickerLabel, picker);
    outer->addWidget(appearance);

    connect(m_checkButton, &QPushButton::clicked, this, &PreferencesView::checkNow);
    connect(m_downloadButton, &QPushButton::clicked, this, [this] {
        if (!m_updateChecker)
            return;
        // Read at the moment of the click, since the release may have changed since the button was
        // shown.
        const std::optional<AppRelease> release = m_updateChecker->latestRelease();
        if (release && release->dmgURL)
            UpdateChecker::openReleaseURL(*release->dmgURL);
    });
    // Toggled, not clicked: assistive technology checks a segment without clicking it.
    connect(m_themeGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // Going from "Claro" to "Oscuro" toggles two segments, one off and one on; only the one
        // switched on carries the new choice.
        if (!checked)
            return;
        if (m_settings)
            m_settings->setAppearanceMode(AppearanceMode(id));
        // Brings the picker back to what the settings now hold. Checking a segment that is already
        // checked emits nothing, so this does not loop.
        refreshAppearancePicker();
    });
    connect(m_settings, &AppSettings::appearanceModeChanged, this, &PreferencesView::refreshAppearancePicker);
    // The three signals share one type, so one loop can connect them all to the same refresh.
    for (auto signal : {&UpdateChecker::latestReleaseChanged, &UpdateChecker::isCheckingChanged,
                        &UpdateChecker::lastErrorChanged})
        connect(m_updateChecker, signal, this, &PreferencesView::refreshUpdateRows);

    // The signals report only changes, so the first state is filled in by hand.
    refreshUpdateRows();
    refreshAppearancePicker();
    applyColours();
}

// The order of the tests sets the priority: a known newer release hides an error, and an error
// still shows while another check runs. None is left for a check in progress with nothing to
// report yet.
PreferencesView::UpdateStatus PreferencesView::updateStatus() const
{
    if (!m_updateChecker)
        return UpdateStatus::None;
    // Both conditions are needed: refreshUpdateRows() dereferences the release in this state
    // without testing it again.
    if (m_updateChecker->isUpdateAvailable() && m_updateChecker->latestRelease())
        return UpdateStatus::NewerRelease;
    if (m_updateChecker->lastError())
        return UpdateStatus::Failure;
    if (!m_updateChecker->isChecking())
        return UpdateStatus::UpToDate;
    return UpdateStatus::None;
}

void PreferencesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Every time the window comes up (not when the desktop merely restores it) it checks afresh,
    // even right after another check.
    if (!event->spontaneous() && m_updateChecker) {
        // Drops the scope of an earlier showing, so that at most one opening check is tied to this
        // window.
        delete m_openCheckScope;
        m_openCheckScope = new QObject(this);
        m_updateChecker->check(m_openCheckScope);
    }
}

PreferencesView::~PreferencesView()
{
    // Cancels the opening's check while this window is still whole, and without hearing its outcome.
    if (m_updateChecker)
        disconnect(m_updateChecker, nullptr, this, nullptr);
    delete m_openCheckScope;
}

void PreferencesView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Mirrors the test in showEvent(): minimising keeps the check running, because restoring the
    // window would not start another.
    if (!event->spontaneous())
        delete m_openCheckScope;
}

void PreferencesView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The colours are set on child labels, not on this window, so no new PaletteChange comes back
    // here.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

void PreferencesView::checkNow()
{
    // The button's check belongs to the long-lived checker and finishes even when this window
    // closes first.
    if (m_updateChecker)
        m_updateChecker->check();
}

void PreferencesView::refreshUpdateRows()
{
    if (!m_updateChecker)
        return;
    const UpdateStatus status = updateStatus();
    const std::optional<AppRelease> release = m_updateChecker->latestRelease();

    // At most one of the release, error and up-to-date rows is visible, since each is tied to a
    // different status. A hidden row keeps its old text until its status returns.
    m_releaseRow->setVisible(status == UpdateStatus::NewerRelease);
    // The && stops before the dereference unless the status is NewerRelease, which guarantees a
    // release. One without a download address shows its row but no button.
    m_downloadButton->setVisible(status == UpdateStatus::NewerRelease && release->dmgURL.has_value());
    if (status == UpdateStatus::NewerRelease) {
        m_releaseText->setText(QStringLiteral("Hay una versión nueva: ") + versionAndBuild(release->version, release->build));
        m_releaseRow->setAccessibleName(m_releaseText->text());
    }

    m_errorRow->setVisible(status == UpdateStatus::Failure);
    if (status == UpdateStatus::Failure) {
        m_errorText->setText(*m_updateChecker->lastError());
        m_errorRow->setAccessibleName(m_errorText->text());
    }

    m_upToDate->setVisible(status == UpdateStatus::UpToDate);

    // The button follows the check itself and not the status, so it can read "Comprobando…" while
    // a newer release stays listed above.
    const bool checking = m_updateChecker->isChecking();
    const QString title = checking ? QStringLiteral("Comprobando…") : QStringLiteral("Buscar actualizaciones ahora");
    m_checkButton->setText(title);
    m_checkButton->setAccessibleName(title);
    // Disabled during a check, so clicks cannot start a second one.
    m_checkButton->setEnabled(!checking);
}

void PreferencesView::refreshAppearancePicker()
{
    if (!m_settings)
        return;
    // When this moves the check, idToggled fires and writes the same mode back to the settings. An
    // id without a segment gives null and leaves the picker as it is.
    if (QAbstractButton *segment = m_themeGroup->button(int(m_settings->appearanceMode())))
        segment->setChecked(true);
}

void PreferencesView::applyColours()
{
    const QPalette &current = palette();
    const QColor secondary = secondaryTextColor(current);
    const QColor red = systemRed(current);
    setForeground(m_installedVersion, secondary);
    setForeground(m_upToDate, secondary);
    setForeground(m_releaseText, accentTextColor(current));
    // The symbol's colour is fixed in the pixmap, so it is drawn again on each palette change. The
    // device ratio keeps it sharp: 14 at a ratio of 2 gives 28x28 pixels.
    m_releaseIcon->setPixmap(symbolIcon(QStringLiteral("arrow.down.circle.fill"), themePurple()).pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    setForeground(m_errorText, red);
    m_errorIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"), red).pixmap(QSize(iconSize, iconSize), devicePixelRatioF()));
    refreshAppearancePicker();
}
