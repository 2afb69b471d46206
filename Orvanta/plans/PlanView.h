#pragma once

#include "ui/ScreenContext.h"

#include <QPointF>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class PlanCanvas;
class PlanUnavailableView;
class PlanViewModel;
class PanelHeader;
class QComboBox;

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The floor-plan screen: a card with a top bar (plan name or picker, "Capas", the zone-drawing and
// task-placing modes, "Biblioteca", the task count) above the plan canvas or a state message.
// Shown as the "Plano" panel and, from a task's detail, in a sheet with that task highlighted;
// a pin opens its task on the stack the screen is shown in. It keeps its tasks current from the
// live channel, also while a task pushed over it is shown.
class PlanView : public QWidget
{
    Q_OBJECT

public:
    enum class Content { loading, noPlans, error, canvas, choosePlan };

    PlanView(const ScreenContext &context, std::optional<qint64> initialMapID = std::nullopt,
             std::optional<qint64> highlightIssueID = std::nullopt, QWidget *parent = nullptr);
    ~PlanView() override;

    PlanViewModel *model() const { return m_model; }
    PlanCanvas *canvas() const { return m_canvas; }
    Content content() const;
    QString countText() const;

    // The place-task handler: a click on the plan (a fraction) becomes the new task's plan and
    // X (vertical) and Y (horizontal) texts, and the task editor opens with them.
    void placeIssue(QPointF fraction);
    std::optional<qint64> createMapID() const { return m_createMapID; }
    QString createX() const { return m_createX; }
    QString createY() const { return m_createY; }

    void openLibrary();
    QDialog *librarySheet() const { return m_librarySheet; }

    // The title over the card, and the top bar's controls.
    PanelHeader *header() const { return m_header; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QComboBox *picker() const { return m_picker; }
    QToolButton *layersButton() const { return m_layersButton; }
    QPushButton *zoneButton() const { return m_zoneButton; }
    QPushButton *placeButton() const { return m_placeButton; }
    QPushButton *libraryButton() const { return m_libraryButton; }
    QLabel *countLabel() const { return m_countLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildTopBar(QWidget *bar);
    void refreshPlanChoice();
    void refreshLayers();
    void refreshModes();
    void refreshCount();
    void refreshContent();
    void refreshLook();

    ScreenContext m_context;
    std::optional<qint64> m_initialMapID;
    std::optional<qint64> m_highlightIssueID;
    PlanViewModel *m_model = nullptr;

    std::optional<qint64> m_createMapID;
    QString m_createX;
    QString m_createY;
    QPointer<QDialog> m_librarySheet;
    QPointer<QDialog> m_editorSheet;
    bool m_appeared = false;

    PanelHeader *m_header = nullptr;
    QWidget *m_card = nullptr;
    QLabel *m_nameLabel = nullptr;
    QComboBox *m_picker = nullptr;
    QToolButton *m_layersButton = nullptr;
    QPushButton *m_zoneButton = nullptr;
    QProgressBar *m_savingZone = nullptr;
    QPushButton *m_placeButton = nullptr;
    QPushButton *m_libraryButton = nullptr;
    QProgressBar *m_loadingPlan = nullptr;
    QLabel *m_countLabel = nullptr;

    QStackedWidget *m_content = nullptr;
    QWidget *m_loadingPage = nullptr;
    PlanUnavailableView *m_noPlansPage = nullptr;
    PlanUnavailableView *m_errorPage = nullptr;
    PlanCanvas *m_canvas = nullptr;
    PlanUnavailableView *m_choosePage = nullptr;
};
