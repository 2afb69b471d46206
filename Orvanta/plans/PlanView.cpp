/*
 * Lays out the floor-plan screen and keeps its widgets a reflection of one PlanViewModel, which
 * holds the state. Controls call the model, the model emits change signals, and the refresh
 * methods read it back into the top bar and the page stack, so a click handler does not restyle
 * its own button. Live socket events go into the same model, and showEvent starts the loading,
 * which needs both settings and session from the context. The widgets must be built before the
 * first refresh, since the refresh methods use them unchecked.
 */
#include "plans/PlanView.h"

#include "plans/MapLibraryView.h"
#include "plans/PlanCanvas.h"
#include "plans/PlanControls.h"
#include "plans/PlanGeometry.h"
#include "plans/PlanUnavailableView.h"
#include "plans/PlanViewModel.h"
#include "ui/Icons.h"
#include "ui/PanelHeader.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared by the layout margins in the constructor and the outline in paintEvent; the two must
// agree or the content no longer sits inside the painted card.
constexpr int cardMargin = 12;
constexpr qreal cardRadius = 14;

QPushButton *makeButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setToolTip(toolTip);
    // Inside a dialog a push button is auto-default, so Enter could press it. This screen is also
    // shown in a sheet, where that would start a mode or open the library unasked.
    button->setAutoDefault(false);
    button->setFlat(true);
    return button;
}

// A mode button: its label and symbol say what pressing it does, tinted rose while its mode is on
// and purple while it is off.
void showMode(QPushButton *button, bool on, const QString &offText, const QString &offSymbol, const QString &onText)
{
    const QColor tint = readableTextColor(on ? themeRose() : themePurple(), button->palette());
    button->setText(on ? onText : offText);
    // makeButton gave the button a fixed accessible name, so it has to follow each change of text
    // or a screen reader would go on announcing the old action.
    button->setAccessibleName(button->text());
    // Both modes share the cancel symbol while on; only the off symbol tells the two buttons
    // apart.
    button->setIcon(symbolIcon(on ? QStringLiteral("xmark.circle") : offSymbol, tint));
    // The tint goes into the button's own palette for the text, while the icon gets it when drawn,
    // so both have to be set again whenever the mode or the theme changes.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, tint);
    button->setPalette(palette);
}

} // namespace

PlanView::PlanView(const ScreenContext &context, std::optional<qint64> initialMapID,
                   std::optional<qint64> highlightIssueID, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_initialMapID(initialMapID)
    , m_highlightIssueID(highlightIssueID)
    , m_model(new PlanViewModel(this))
{
    // The model is already set by the initialiser list at this point, as the canvas and the
    // connections below need it.
    setObjectName(QStringLiteral("PlanView"));
    WheelGuard::install(this);
    setWindowTitle(QStringLiteral("Plano"));
    setAccessibleName(QStringLiteral("Plano"));

    // The screen's title over the card, as every panel has it; the card is painted around m_card.
    m_header = new PanelHeader(QStringLiteral("Plano"), this);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("planCard"));
    auto *screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    screen->addWidget(m_header);
    screen->addWidget(makePlanDivider(this));
    screen->addWidget(m_card, 1);

    auto *outer = new QVBoxLayout(m_card);
    // The extra pixel leaves room for the one-pixel border, which paintEvent draws from 12 to 13
    // pixels inside the card widget; the content then starts at 13.
    outer->setContentsMargins(cardMargin + 1, cardMargin + 1, cardMargin + 1, cardMargin + 1);
    outer->setSpacing(0);
    auto *bar = new QWidget(m_card);
    bar->setObjectName(QStringLiteral("planTopBar"));
    buildTopBar(bar);
    outer->addWidget(bar);
    outer->addWidget(makePlanDivider(m_card));

    // All five pages are created once and stay in the stack, so switching to a message and back
    // keeps the same canvas object.
    m_content = new QStackedWidget(m_card);
    m_content->setObjectName(QStringLiteral("planContent"));
    m_loadingPage = new QWidget(m_content);
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(makePlanBusyIndicator(QSize(160, 10), m_loadingPage), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_noPlansPage = new PlanUnavailableView(QStringLiteral("map"), QStringLiteral("Sin planos"),
                                            QStringLiteral("Todavía no hay ningún plano disponible."), m_content);
    m_errorPage = new PlanUnavailableView(QStringLiteral("exclamationmark.triangle"),
                                          QStringLiteral("No se pudo cargar el plano"), {}, m_content);
    m_canvas = new PlanCanvas(m_model, m_context, m_content);
    m_choosePage = new PlanUnavailableView(QStringLiteral("map"), QStringLiteral("Elige un plano"), {}, m_content);
    for (QWidget *page : {m_loadingPage, static_cast<QWidget *>(m_noPlansPage), static_cast<QWidget *>(m_errorPage),
                          static_cast<QWidget *>(m_canvas), static_cast<QWidget *>(m_choosePage)})
        m_content->addWidget(page);
    outer->addWidget(m_content, 1);

    connect(m_canvas, &PlanCanvas::placeRequested, this, &PlanView::placeIssue);
    connect(m_model, &PlanViewModel::mapsChanged, this, &PlanView::refreshPlanChoice);
    connect(m_model, &PlanViewModel::selectedMapIDChanged, this, &PlanView::refreshPlanChoice);
    // The plan's name, its layer menu and the visibility of the mode buttons all come from the
    // detail, so one change refreshes all three.
    connect(m_model, &PlanViewModel::mapDetailChanged, this, [this] {
        refreshPlanChoice();
        refreshLayers();
        refreshModes();
    });
    // The model sets a new plan's detail before its visible layers. The menu may therefore first
    // be built against the previous plan's set, and this second rebuild puts the ticks right.
    connect(m_model, &PlanViewModel::visibleLayerIDsChanged, this, &PlanView::refreshLayers);
    connect(m_model, &PlanViewModel::isDrawingZoneChanged, this, &PlanView::refreshModes);
    connect(m_model, &PlanViewModel::isPlacingIssueChanged, this, &PlanView::refreshModes);
    connect(m_model, &PlanViewModel::isSavingZoneChanged, this, &PlanView::refreshModes);
    connect(m_model, &PlanViewModel::isLoadingPlanChanged, this, [this] {
        m_loadingPlan->setVisible(m_model->isLoadingPlan());
        refreshContent();
    });
    connect(m_model, &PlanViewModel::issuesChanged, this, &PlanView::refreshCount);
    // These are the inputs of content() that have no handler of their own for the page; the plan's
    // loading flag is handled just above. An input added to content() needs a connection here too,
    // or the page goes stale.
    for (auto signal : {&PlanViewModel::isLoadingMapsChanged, &PlanViewModel::mapsChanged,
                        &PlanViewModel::errorMessageChanged, &PlanViewModel::planImageChanged})
        connect(m_model, signal, this, &PlanView::refreshContent);

    if (SocketClient *socket = m_context.socket) {
        // The connection does not depend on the view being visible, so tasks stay current while
        // another screen covers this one.
        connect(socket, &SocketClient::eventReceived, this,
                [this](const SocketEvent &event) { m_model->apply(event.payload); });
    }

    // The model announces only changes, so its starting state has to be read once by hand.
    refreshPlanChoice();
    refreshLayers();
    refreshModes();
    refreshCount();
    refreshContent();
    refreshLook();
}

// The model was created in the initialiser list, ahead of the pages, and Qt deletes children in
// the order they were added. Left to the base class, the model would go first.
PlanView::~PlanView()
{
    // The canvas reads the model to the end: it goes before the model does.
    delete m_content;
}

void PlanView::buildTopBar(QWidget *bar)
{
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);

    m_nameLabel = new QLabel(bar);
    m_nameLabel->setObjectName(QStringLiteral("planName"));
    // Plan names are shown character for character; with automatic detection a name containing
    // tags would be rendered as rich text.
    m_nameLabel->setTextFormat(Qt::PlainText);
    QFont headline = textStyleFont(TextStyle::Headline);
    headline.setBold(true);
    m_nameLabel->setFont(headline);
    row->addWidget(m_nameLabel);
    m_picker = new QComboBox(bar);
    m_picker->setObjectName(QStringLiteral("planPicker"));
    m_picker->setAccessibleName(QStringLiteral("Plano"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(m_picker);
    // activated is emitted for a user's choice and not when refreshPlanChoice sets the index. The
    // index can be used on maps() directly because the picker is filled in that same order.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_model->maps().size())
            return;
        const qint64 id = m_model->maps().at(index).id;
        // Choosing the plan already shown does nothing, as selectMap would drop the image and
        // download everything again.
        if (m_model->selectedMapID() == id || !m_context.settings || !m_context.session)
            return;
        m_model->selectMap(id, *m_context.settings, *m_context.session);
    });

    m_layersButton = new QToolButton(bar);
    m_layersButton->setObjectName(QStringLiteral("layersButton"));
    m_layersButton->setText(QStringLiteral("Capas"));
    m_layersButton->setAccessibleName(QStringLiteral("Capas"));
    m_layersButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_layersButton->setPopupMode(QToolButton::InstantPopup);
    m_layersButton->setAutoRaise(true);
    // This menu object is kept for good; refreshLayers only empties and refills it.
    m_layersButton->setMenu(new QMenu(m_layersButton));
    row->addWidget(m_layersButton);

    m_zoneButton = makeButton(QStringLiteral("Dibujar zona"),
                              QStringLiteral("Arrastra sobre el plano para crear una zona rectangular."), bar);
    m_zoneButton->setObjectName(QStringLiteral("zoneButton"));
    // The click only flips the mode in the model. The button's new text and colour arrive through
    // refreshModes, which also updates the other button when its mode is switched off in turn.
    connect(m_zoneButton, &QPushButton::clicked, m_model, &PlanViewModel::toggleDrawingZone);
    row->addWidget(m_zoneButton);
    m_savingZone = makePlanBusyIndicator(QSize(36, 6), bar);
    row->addWidget(m_savingZone);
    m_placeButton = makeButton(QStringLiteral("Nueva tarea aquí"),
                               QStringLiteral("Toca el plano para crear una tarea justo en ese punto."), bar);
    m_placeButton->setObjectName(QStringLiteral("placeButton"));
    connect(m_placeButton, &QPushButton::clicked, m_model, &PlanViewModel::togglePlacingIssue);
    row->addWidget(m_placeButton);

    m_libraryButton = makeButton(QStringLiteral("Biblioteca"),
                                 QStringLiteral("Ver, archivar o borrar planos existentes; subir uno nuevo."), bar);
    m_libraryButton->setObjectName(QStringLiteral("libraryButton"));
    connect(m_libraryButton, &QPushButton::clicked, this, &PlanView::openLibrary);
    row->addWidget(m_libraryButton);

    row->addStretch(1);
    m_loadingPlan = makePlanBusyIndicator(QSize(36, 6), bar);
    // Only a change of the loading flag sets this indicator's visibility, so it has to start
    // hidden; the saving indicator gets its first state from refreshModes.
    m_loadingPlan->hide();
    row->addWidget(m_loadingPlan);
    m_countLabel = new QLabel(bar);
    m_countLabel->setObjectName(QStringLiteral("taskCount"));
    QFont caption = textStyleFont(TextStyle::Caption);
    caption.setWeight(QFont::DemiBold);
    m_countLabel->setFont(caption);
    row->addWidget(m_countLabel);
}

// State ---------------------------------------------------------------------------------------

PlanView::Content PlanView::content() const
{
    // The order of these tests decides the page. An empty list counts as loading while the list is
    // being fetched and as no plans afterwards, whatever else is set.
    if (m_model->isLoadingMaps() && m_model->maps().isEmpty())
        return Content::loading;
    if (m_model->maps().isEmpty())
        return Content::noPlans;
    // An error takes the page only while there is no image. With plans listed, a null image and a
    // message set, the result is error; with an image in place, the same message leaves the canvas
    // up.
    if (m_model->errorMessage() && m_model->planImage().isNull())
        return Content::error;
    if (m_model->isLoadingPlan() && m_model->planImage().isNull())
        return Content::loading;
    if (!m_model->planImage().isNull())
        return Content::canvas;
    // Reached when plans are listed but nothing is loading, failed or drawn, for instance between
    // the arrival of the list and the first selection.
    return Content::choosePlan;
}

QString PlanView::countText() const
{
    // The cast makes the argument match %lld on platforms where the list's size type is not long
    // long. Three issues give "3 tarea(s)".
    return QString::asprintf("%lld tarea(s)", static_cast<long long>(m_model->issues().size()));
}

void PlanView::refreshContent()
{
    switch (content()) {
    case Content::loading: m_content->setCurrentWidget(m_loadingPage); break;
    case Content::noPlans: m_content->setCurrentWidget(m_noPlansPage); break;
    case Content::error:
        // The text is set before the page is shown, so an earlier failure's description does not
        // appear first.
        m_errorPage->setDescription(m_model->errorMessage().value_or(QString()));
        m_content->setCurrentWidget(m_errorPage);
        break;
    case Content::canvas: m_content->setCurrentWidget(m_canvas); break;
    case Content::choosePlan: m_content->setCurrentWidget(m_choosePage); break;
    }
}

void PlanView::refreshPlanChoice()
{
    const QList<MapRef> &maps = m_model->maps();
    // A picker makes sense only with a choice: one plan shows its name as a label, two or more
    // show the picker, and the two are never visible together.
    const bool picking = maps.size() >= 2;
    m_picker->setVisible(picking);
    m_nameLabel->setVisible(!picking);
    m_nameLabel->setText(m_model->mapDetail() ? m_model->mapDetail()->name : QStringLiteral("Plano"));
    // Clearing and refilling moves the current index several times; blocking the signals keeps
    // those steps from being heard as changes.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    for (const MapRef &map : maps)
        m_picker->addItem(map.name, map.id);
    // findData returns -1 for a plan that is not in the list, which leaves the picker without a
    // selection. With plans 3 and 7 listed and 7 selected, the index becomes 1.
    m_picker->setCurrentIndex(m_model->selectedMapID() ? m_picker->findData(*m_model->selectedMapID()) : -1);
}

void PlanView::refreshLayers()
{
    const std::optional<MapDetail> &detail = m_model->mapDetail();
    // A plan without layers hides the button, as its menu would be empty.
    m_layersButton->setVisible(detail && !detail->layers.isEmpty());
    QMenu *menu = m_layersButton->menu();
    // Clearing comes before the early return, so the entries of a plan that is gone do not linger
    // in the menu.
    menu->clear();
    if (!detail)
        return;
    for (const MapLayer &layer : detail->layers) {
        QAction *action = menu->addAction(layer.name);
        action->setCheckable(true);
        action->setChecked(m_model->visibleLayerIDs().contains(layer.id));
        // The action fires long after this loop has ended, so the lambda keeps the id by value and
        // not a reference to the layer.
        const qint64 id = layer.id;
        connect(action, &QAction::triggered, m_model, [this, id] { m_model->toggleLayer(id); });
    }
}

void PlanView::refreshModes()
{
    // Drawing a zone and placing a task both need a loaded plan, so their buttons stay hidden
    // until the detail has arrived.
    const bool hasDetail = m_model->mapDetail().has_value();
    m_zoneButton->setVisible(hasDetail);
    m_placeButton->setVisible(hasDetail);
    m_savingZone->setVisible(hasDetail && m_model->isSavingZone());
    showMode(m_zoneButton, m_model->isDrawingZone(), QStringLiteral("Dibujar zona"), QStringLiteral("pencil"),
             QStringLiteral("Cancelar dibujo"));
    showMode(m_placeButton, m_model->isPlacingIssue(), QStringLiteral("Nueva tarea aquí"),
             QStringLiteral("mappin.and.ellipse"), QStringLiteral("Cancelar"));
}

void PlanView::refreshCount()
{
    m_countLabel->setText(countText());
    m_countLabel->setAccessibleName(countText());
}

void PlanView::refreshLook()
{
    m_layersButton->setIcon(symbolIcon(QStringLiteral("square.3.layers.3d"), palette()));
    m_libraryButton->setIcon(symbolIcon(QStringLiteral("books.vertical"), palette()));
    // A style sheet holds fixed colour values and does not follow the palette, so it is written
    // again on each palette change. A fill of 10, 20, 30 with alpha 40 becomes rgba(10, 20, 30,
    // 40).
    const QColor fill = subtleFill(palette());
    m_countLabel->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(%1, %2, %3, %4); border-radius: 9px;"
                                               " padding: 3px 8px; }")
                                    .arg(fill.red())
                                    .arg(fill.green())
                                    .arg(fill.blue())
                                    .arg(fill.alpha()));
    // The mode buttons' tints and icons are worked out from the palette as well.
    refreshModes();
}

// Actions -------------------------------------------------------------------------------------

void PlanView::placeIssue(QPointF fraction)
{
    const std::optional<qint64> mapID = m_model->selectedMapID();
    if (!mapID)
        return;
    // The fraction is relative to the plan, so it is converted with the coordinate space of the
    // image now shown.
    const QPointF point = PlanGeometry::planPoint(fraction, m_model->coordinateSpace());
    m_createMapID = mapID;
    // The editor's X is the vertical coordinate (the task's lat), its Y the horizontal one (lng).
    m_createX = PlanGeometry::coordinateText(point.y());
    // The axes are swapped on purpose: a plan point with x 30 and y 12 gives createX the text for
    // 12 and createY the text for 30.
    m_createY = PlanGeometry::coordinateText(point.x());
    // Placing is a one-shot mode. It ends before the editor opens, and also when there is no
    // screen registry to open one.
    m_model->setPlacingIssue(false);
    if (!m_context.screens)
        return;
    // The editor may report a saved task after this screen has closed, so the callback checks a
    // guarded pointer instead of holding the view.
    const QPointer<PlanViewModel> model = m_model;
    IssueEditorRequest request{IssueEditorMode::create(), m_createMapID, m_createX, m_createY,
                               [model](const Issue &saved) {
                                   // The task itself arrives through its live event.
                                   if (model)
                                       model->setHighlightedIssueID(saved.id);
                               }};
    m_editorSheet = m_context.screens->openIssueEditor(m_context, request, this);
}

void PlanView::openLibrary()
{
    const QPointer<PlanViewModel> model = m_model;
    // The closing handler gets its own copy of the context and a guarded model pointer, so it can
    // run without touching the view.
    const ScreenContext context = m_context;
    presentSheet(m_librarySheet, [&] {
        auto *library = new MapLibraryView(m_context);
        return openSheet(this, library,
                         {QStringLiteral("MapLibraryViewSheet"), QStringLiteral("Biblioteca de planos"),
                          QSize(520, 520), true, [model, context] {
                              // However the library closed, the plan list is fetched again.
                              if (model && context.settings && context.session)
                                  model->reload(*context.settings, *context.session);
                          }});
    });
}

// Events --------------------------------------------------------------------------------------

void PlanView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Returning here leaves m_appeared unset, so a later show with settings and session still
    // counts as the first.
    if (!m_context.settings || !m_context.session)
        return;
    // An event received before this view was connected is not sent again, so the latest one is
    // taken from the socket, on the first show only.
    if (!m_appeared && m_context.socket && m_context.socket->lastEvent())
        m_model->apply(m_context.socket->lastEvent()->payload);
    m_appeared = true;
    // Runs on every show, yet a repeat is cheap: with a list loaded and a plan selected, the model
    // fetches nothing. If the list came back empty, showing the screen again retries it.
    m_model->appear(m_initialMapID, m_highlightIssueID, *m_context.settings, *m_context.session);
}

void PlanView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The card's geometry is in this widget's coordinates, as it is a direct child. The half pixel
    // centres the one-pixel pen on whole pixels: for a card 400 wide at x 0, the path runs from
    // 12.5 to 387.5 and the border stays crisp.
    card.addRoundedRect(QRectF(m_card->geometry()).adjusted(cardMargin + 0.5, cardMargin + 0.5, -cardMargin - 0.5, -cardMargin - 0.5),
                        cardRadius, cardRadius);
    painter.fillPath(card, cardBackground(palette()));
    painter.setPen(QPen(cardBorder(palette()), 1));
    painter.drawPath(card);
}

void PlanView::changeEvent(QEvent *event)
{
    // Only this widget's own palette matters here. The palettes and style sheets that refreshLook
    // sets belong to child widgets, so they do not bring it back to this point.
    if (event->type() == QEvent::PaletteChange)
        refreshLook();
    QWidget::changeEvent(event);
}
