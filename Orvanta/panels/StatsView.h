#pragma once

#include "ui/ScreenContext.h"

#include <QWidget>

class BarChart;
class ContentUnavailableView;
class DonutChart;
class QAction;
class QLabel;
class QStackedWidget;
class StatCard;
class StatsViewModel;

// The "Estadísticas" panel: four counts, the ring by status, the bars by category and, for
// administrators, the bars by user. It loads each time it is shown; that load runs to its end.
class StatsView : public QWidget
{
    Q_OBJECT

public:
    explicit StatsView(const ScreenContext &context, QWidget *parent = nullptr);

    StatsViewModel *model() const { return m_model; }
    QAction *reloadAction() const { return m_reload; }
    QWidget *currentContent() const;
    ContentUnavailableView *errorView() const { return m_error; }
    QList<StatCard *> cards() const { return m_cards; }
    DonutChart *statusChart() const { return m_statusChart; }
    BarChart *categoryChart() const { return m_categoryChart; }
    BarChart *userChart() const { return m_userChart; }
    // Whether a section is on show (the chart with its title).
    bool showsSection(QWidget *chart) const;

    // Bar colour of the users' chart, for the palette.
    static QColor teal(const QPalette &palette);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void reload();
    void refresh();
    bool isAdmin() const;

    ScreenContext m_context;
    StatsViewModel *m_model = nullptr;
    QAction *m_reload = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_busy = nullptr;
    ContentUnavailableView *m_error = nullptr;
    QWidget *m_sections = nullptr;
    QList<StatCard *> m_cards;
    DonutChart *m_statusChart = nullptr;
    BarChart *m_categoryChart = nullptr;
    BarChart *m_userChart = nullptr;
};
