/*
 * Lays out a header above a stack of three pages (busy, error, sections) and picks the page from
 * the view model's state. Showing the panel or triggering the reload action starts a load. The
 * model's signals and the session's all lead to refresh(), which reads the whole state again and
 * fills the cards and charts, so it doesn't matter which signal came. Sections without data are
 * hidden, and the users' chart also needs an administrator.
 */
#include "panels/StatsView.h"

#include "panels/BarChart.h"
#include "panels/DonutChart.h"
#include "panels/PanelPages.h"
#include "panels/StatCard.h"
#include "panels/StatsViewModel.h"
#include "ui/ContentUnavailableView.h"
#include "ui/PanelHeader.h"
#include "ui/Theme.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int contentMaximumWidth = 820;

// Matches the labels that StatsViewModel::statusSlices() produces, so a label changed there has to
// change here too; any other label, "Resueltas" included, gets green.
QColor statusColor(const QString &label)
{
    if (label == QStringLiteral("Abiertas"))
        return themePurple();
    if (label == QStringLiteral("En proceso"))
        return themeOrange();
    return themeGreen();
}

// A chart under its title; the section's widget carries the chart's visibility.
QWidget *section(const QString &title, QWidget *chart, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *heading = new QLabel(title, box);
    heading->setFont(textStyleFont(TextStyle::Headline));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(heading);
    layout->addWidget(chart);
    // refresh() and showsSection() reach the section through chart->parentWidget(), so the box has
    // to stay the chart's direct parent.
    chart->setParent(box);
    return box;
}

} // namespace

StatsView::StatsView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new StatsViewModel(this))
{
    setObjectName(QStringLiteral("StatsView"));
    setAccessibleName(QStringLiteral("Estadísticas"));

    auto *header = new PanelHeader(QStringLiteral("Estadísticas"), this);
    // The leading :: picks the free function; unqualified, the name would find the member getter.
    m_reload = ::reloadAction(this);
    header->setActions({m_reload});

    m_busy = busyPage(this);
    m_error = new ContentUnavailableView(QStringLiteral("No se pudieron cargar las estadísticas"), QStringLiteral("chart.bar"), this);
    connect(m_error->addAction(QStringLiteral("Reintentar")), &QPushButton::clicked, this, &StatsView::reload);

    // The sections: cards, then the charts, at most 820 wide at the leading edge.
    m_sections = new QWidget(this);
    auto *column = new QWidget(m_sections);
    column->setMaximumWidth(contentMaximumWidth);
    auto *cardsRow = new QHBoxLayout;
    cardsRow->setSpacing(12);
    const struct
    {
        // The order is shared with `values` in refresh(), which fills the cards by index. The
        // total has no colour of its own.
        const char *title;
        QColor color;
    } cards[] = {{"Abiertas", themePurple()}, {"En proceso", themeOrange()}, {"Resueltas", themeGreen()}, {"Total", QColor()}};
    for (const auto &card : cards) {
        auto *widget = new StatCard(QString::fromUtf8(card.title), card.color, column);
        m_cards.append(widget);
        cardsRow->addWidget(widget, 1);
    }
    // Created without a parent; section() puts each chart in its box, which then owns it.
    m_statusChart = new DonutChart(QStringLiteral("Por estado"));
    m_statusChart->setFixedHeight(220);
    m_categoryChart = new BarChart(QStringLiteral("Por categoría"), themePurple());
    m_userChart = new BarChart(QStringLiteral("Top usuarios (creadas)"), teal(palette()));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(28);
    columnLayout->addLayout(cardsRow);
    columnLayout->addWidget(section(QStringLiteral("Por estado"), m_statusChart, column));
    columnLayout->addWidget(section(QStringLiteral("Por categoría"), m_categoryChart, column));
    columnLayout->addWidget(section(QStringLiteral("Top usuarios (creadas)"), m_userChart, column));
    columnLayout->addStretch(1);
    auto *sectionsLayout = new QHBoxLayout(m_sections);
    sectionsLayout->setContentsMargins(24, 24, 24, 24);
    // The column takes the width up to its maximum and the stretch gets the rest: in a viewport
    // 1000 wide the margins leave 952, the column has 820 and 132 stay empty after it.
    sectionsLayout->addWidget(column, 1);
    sectionsLayout->addStretch(0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("statsScroll"));
    scroll->setWidget(m_sections);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_content = new QStackedWidget(this);
    // The order counts: refresh() selects the scroll area by index 2.
    m_content->addWidget(m_busy);
    m_content->addWidget(m_error);
    m_content->addWidget(scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(separator(this));
    layout->addWidget(m_content, 1);

    connect(m_reload, &QAction::triggered, this, &StatsView::reload);
    for (auto signal : {&StatsViewModel::statsChanged, &StatsViewModel::detailsChanged, &StatsViewModel::isLoadingChanged,
                        &StatsViewModel::errorMessageChanged})
        connect(m_model, signal, this, &StatsView::refresh);
    if (m_context.session)
        connect(m_context.session, &SessionStore::stateChanged, this, &StatsView::refresh);
    // No signal has fired yet, so the first page is chosen here.
    refresh();
}

QColor StatsView::teal(const QPalette &palette)
{
    return isDarkPalette(palette) ? QColor(0x40, 0xc8, 0xe0) : QColor(0x30, 0xb0, 0xc7);
}

QWidget *StatsView::currentContent() const
{
    return m_content->currentWidget();
}

bool StatsView::showsSection(QWidget *chart) const
{
    // isHidden() tells whether the section itself was hidden, not whether it is on screen, so the
    // answer holds even before the window is shown.
    return currentContent() != m_busy && currentContent() != m_error && !chart->parentWidget()->isHidden();
}

void StatsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restored window, and don't load
    // again.
    if (!event->spontaneous())
        reload();
}

void StatsView::changeEvent(QEvent *event)
{
    // This colour is chosen from the palette, so it has to be set again when the palette changes.
    if (event->type() == QEvent::PaletteChange)
        m_userChart->setBarColor(teal(palette()));
    QWidget::changeEvent(event);
}

void StatsView::reload()
{
    if (!m_context.settings)
        return;
    // Runs to its end even when the panel goes; the model reports only while it lives.
    (void)m_model->load(*m_context.settings, m_context.session);
}

bool StatsView::isAdmin() const
{
    const std::optional<SessionUser> user = m_context.session ? m_context.session->user() : std::nullopt;
    return user && user->role == QStringLiteral("admin");
}

void StatsView::refresh()
{
    m_reload->setEnabled(!m_model->isLoading());
    // The busy page is for a load with nothing to show yet; with a total of 12 from an earlier
    // load, the sections stay up while new figures arrive. The model reports a failure before it
    // stops loading, so with a total of 0 the error page appears only at the second of those
    // signals.
    if (m_model->isLoading() && m_model->stats().total == 0) {
        m_content->setCurrentWidget(m_busy);
        return;
    }
    if (m_model->errorMessage()) {
        m_error->setDescription(m_model->errorText());
        m_content->setCurrentWidget(m_error);
        return;
    }
    m_content->setCurrentIndex(2);

    const IssueStats &stats = m_model->stats();
    const qint64 values[] = {stats.open, stats.inProgress, stats.resolved, stats.total};
    for (int i = 0; i < m_cards.size(); ++i)
        m_cards.at(i)->setValue(values[i]);

    QList<ChartEntry> slices;
    for (const StatusSlice &slice : m_model->statusSlices())
        slices.append({slice.label, slice.count, statusColor(slice.label)});
    m_statusChart->setEntries(slices);
    m_statusChart->parentWidget()->setVisible(!slices.isEmpty());

    QList<ChartEntry> categories;
    for (const CategoryCount &category : m_model->categoryCounts())
        categories.append({category.label, category.count, {}});
    m_categoryChart->setEntries(categories);
    m_categoryChart->parentWidget()->setVisible(!categories.isEmpty());

    QList<ChartEntry> users;
    for (const UserCount &user : m_model->details().byUser)
        users.append({user.username, user.count, {}});
    m_userChart->setEntries(users);
    // The entries are set for everyone, but only an administrator gets to see the section. A
    // session change runs refresh() again, so the section follows the role.
    m_userChart->parentWidget()->setVisible(isAdmin() && !users.isEmpty());
}
