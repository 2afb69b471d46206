/*
 * Builds the library's widgets and ties them to a view model that holds the state. User actions go
 * from the header, the check box or a row's painted buttons to the view model, whose coroutines
 * talk to the server; its change signals come back here and choose the page, turn the busy marks,
 * fetch thumbnails or open the error alert. An upload runs through pickFile, filePicked and
 * upload, with the image waiting in m_pendingImage between the last two. Dialogs and server calls
 * finish later, so the callbacks given to them hold guarded pointers instead of trusting that the
 * view still exists.
 */
#include "plans/MapLibraryView.h"

#include "core/AppSettings.h"
#include "core/SessionStore.h"
#include "ui/RemoteImageLoader.h"
#include "plans/MapLibraryListModel.h"
#include "plans/MapLibraryRowDelegate.h"
#include "plans/MapLibraryViewModel.h"
#include "plans/PlanAlert.h"
#include "plans/PlanControls.h"
#include "plans/PlanUnavailableView.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVariantAnimation>
#include <QVBoxLayout>

// No load starts here; showEvent does that. The list model, the delegate and the pages must exist
// before the connections and the first refresh at the end, because those slots use them.
MapLibraryView::MapLibraryView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new MapLibraryViewModel(this))
{
    setObjectName(QStringLiteral("MapLibraryView"));
    setAccessibleName(QStringLiteral("Biblioteca de planos"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    // The page's own layout packs its rows tight; the header's buttons keep the style's spacing.
    header->setSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this));
    auto *title = new QLabel(QStringLiteral("Biblioteca de planos"), this);
    QFont headline = textStyleFont(TextStyle::Headline);
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    m_busy = makePlanBusyIndicator(QSize(36, 6), this);
    header->addWidget(m_busy);
    m_upload = new QPushButton(QStringLiteral("Subir plano nuevo…"), this);
    m_upload->setAccessibleName(m_upload->text());
    // Push buttons in a dialog are auto-default unless told otherwise, so Return could press one
    // unasked.
    m_upload->setAutoDefault(false);
    header->addWidget(m_upload);
    auto *close = new QPushButton(QStringLiteral("Cerrar"), this);
    close->setAccessibleName(close->text());
    close->setAutoDefault(false);
    header->addWidget(close);
    layout->addLayout(header);
    layout->addWidget(makePlanDivider(this));

    m_archived = new QCheckBox(QStringLiteral("Ver planos archivados"), this);
    m_archived->setAccessibleName(m_archived->text());
    auto *checkRow = new QHBoxLayout;
    checkRow->setContentsMargins(16, 10, 16, 0);
    checkRow->addWidget(m_archived);
    layout->addLayout(checkRow);

    m_content = new QStackedWidget(this);
    m_loadingPage = new QWidget(m_content);
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(makePlanBusyIndicator(QSize(160, 10), m_loadingPage), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_emptyPage = new PlanUnavailableView(QStringLiteral("map"), QStringLiteral("Sin planos"),
                                          QStringLiteral("Todavía no hay ningún plano disponible."), m_content);
    m_listPage = new QWidget(m_content);
    auto *listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(16, 16, 16, 8);
    m_list = new QListView(m_listPage);
    listLayout->addWidget(m_list);
    m_list->setObjectName(QStringLiteral("mapLibraryList"));
    m_list->setAccessibleName(QStringLiteral("Planos"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The view measures one row and uses its size for the rest, so plan and layer rows must stay
    // equally tall.
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    // With tracking on, mouse moves arrive even when no button is held, so the delegate can follow
    // the pointer over a row.
    m_list->setMouseTracking(true);
    m_listModel = new MapLibraryListModel(m_model, m_context.session, this);
    // The resolver is kept by the list model and runs later, so it holds a guarded pointer to
    // settings this view does not own.
    const QPointer<AppSettings> settings = m_context.settings;
    m_listModel->setThumbnailResolver([settings](const LibraryMap &map) {
        // The thumbnail when the plan has one (an unusable one is not replaced by the full image).
        if (!settings)
            return QString();
        // A plan without thumbURL falls back to fileURL. An address that does not resolve becomes
        // an empty string, which loadThumbnails skips.
        const std::optional<QUrl> url = settings->resolveURL(map.thumbURL.value_or(map.fileURL));
        return url ? url->toString() : QString();
    });
    m_delegate = new MapLibraryRowDelegate(m_list);
    m_list->setModel(m_listModel);
    // setItemDelegate takes no ownership; the delegate is freed with the list because the list is
    // its parent.
    m_list->setItemDelegate(m_delegate);
    for (QWidget *page : {m_loadingPage, static_cast<QWidget *>(m_emptyPage), m_listPage})
        m_content->addWidget(page);
    layout->addWidget(m_content, 1);

    connect(close, &QPushButton::clicked, this, [this] { dismissSheet(this); });
    connect(m_upload, &QPushButton::clicked, this, &MapLibraryView::pickFile);
    connect(m_archived, &QCheckBox::toggled, this, [this](bool on) {
        // The flag goes first because load reads it when it builds the request.
        m_model->setIncludeArchived(on);
        if (m_context.settings && m_context.session)
            m_model->load(*m_context.settings, *m_context.session);
    });
    connect(m_delegate, &MapLibraryRowDelegate::archiveClicked, this, [this](const QModelIndex &index) {
        // The clicked row is turned into its plan at once and passed by value, so later changes to
        // the list cannot redirect the request to another plan.
        if (m_context.settings && m_context.session)
            m_model->toggleArchive(m_listModel->row(index.row()).map, *m_context.settings, *m_context.session);
    });
    connect(m_delegate, &MapLibraryRowDelegate::deleteClicked, this,
            [this](const QModelIndex &index) { confirmDeletion(m_listModel->row(index.row()).map); });
    connect(m_model, &MapLibraryViewModel::itemsChanged, this, [this] {
        refreshContent();
        loadThumbnails();
    });
    // The page must be refreshed here too: an empty library answers with an empty list, which
    // equals the initial items and emits no itemsChanged. The end of loading is then what replaces
    // the loading page with the empty one.
    connect(m_model, &MapLibraryViewModel::isLoadingChanged, this, [this] {
        refreshContent();
        refreshBusy();
    });
    connect(m_model, &MapLibraryViewModel::isUploadingChanged, this, &MapLibraryView::refreshBusy);
    m_busyTurn = new QVariantAnimation(this);
    // One turn takes 900 ms at an even pace, so the mark stands at 90 degrees after 225 ms; the
    // loop count of -1 repeats it until stop().
    m_busyTurn->setStartValue(0);
    m_busyTurn->setEndValue(360);
    m_busyTurn->setDuration(900);
    m_busyTurn->setLoopCount(-1);
    connect(m_busyTurn, &QVariantAnimation::valueChanged, this, &MapLibraryView::turnBusyMark);
    connect(m_model, &MapLibraryViewModel::busyMapIDChanged, this, [this] {
        if (m_model->busyMapID())
            m_busyTurn->start();
        else
            m_busyTurn->stop();
    });
    // Both kinds of failure share one slot and one alert.
    connect(m_model, &MapLibraryViewModel::errorMessageChanged, this, &MapLibraryView::showError);
    connect(m_model, &MapLibraryViewModel::uploadErrorChanged, this, &MapLibraryView::showError);
    // No signal has been emitted yet, so the first state is applied by hand: the empty page and a
    // hidden busy bar, until showEvent starts the load.
    refreshContent();
    refreshBusy();
}

// The loading page is for a load with nothing to show yet. A reload over existing items keeps the
// list in place, with the header's bar as the sign of work, so the user does not lose the scroll
// position to a page change.
MapLibraryView::Content MapLibraryView::content() const
{
    if (m_model->isLoading() && m_model->items().isEmpty())
        return Content::loading;
    if (m_model->rows().isEmpty())
        return Content::empty;
    return Content::list;
}

void MapLibraryView::refreshContent()
{
    switch (content()) {
    case Content::loading: m_content->setCurrentWidget(m_loadingPage); break;
    case Content::empty: m_content->setCurrentWidget(m_emptyPage); break;
    case Content::list: m_content->setCurrentWidget(m_listPage); break;
    }
}

void MapLibraryView::refreshBusy()
{
    m_busy->setVisible(m_model->isLoading() || m_model->isUploading());
}

// Runs at each animation step. The angle belongs to the delegate, which paints all rows, but the
// repaint is limited to the busy row's delete button area to keep a step cheap.
void MapLibraryView::turnBusyMark(const QVariant &degrees)
{
    m_delegate->setBusyAngle(degrees.toInt());
    const std::optional<qint64> busy = m_model->busyMapID();
    // The row is looked up by plan id at each step because its position can change while the
    // request runs. Without a busy plan the loop does not start.
    for (int i = 0; busy && i < m_listModel->rowCount(); ++i) {
        if (m_listModel->row(i).map.id == *busy)
            m_list->viewport()->update(MapLibraryRowDelegate::deleteButtonRect(m_list->visualRect(m_listModel->index(i))));
    }
}

void MapLibraryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_loaded is set after this check, so a show without settings or session does not use up the
    // first load. Once a load has started, later shows do not repeat it.
    if (m_loaded || !m_context.settings || !m_context.session)
        return;
    m_loaded = true;
    m_model->load(*m_context.settings, *m_context.session);
}

// Called on every change of the items, so it must be cheap to repeat: rows without an address and
// addresses already requested are passed over.
void MapLibraryView::loadThumbnails()
{
    for (int i = 0; i < m_listModel->rowCount(); ++i) {
        const QString address = m_listModel->thumbnailAddress(i);
        if (address.isEmpty() || m_thumbnailsRequested.contains(address))
            continue;
        // Recorded before the request starts, so two rows sharing an address cause one download. A
        // failed address stays recorded and is not tried again by this view.
        m_thumbnailsRequested.insert(address);
        loadThumbnail(address);
    }
}

// The address is taken by value because the coroutine outlives the call; a reference to the
// caller's local string would dangle after the first suspension.
QCoro::Task<> MapLibraryView::loadThumbnail(QString address)
{
    const QPointer<MapLibraryView> self(this);
    try {
        // The size is asked for in device pixels: 56 by 38 becomes 112 by 76 on a screen with a
        // ratio of 2, which keeps the thumbnail sharp.
        const RemoteImage image = co_await loadRemoteImage(QUrl(address), this,
                                                           MapLibraryRowDelegate::thumbnailSize * devicePixelRatioF(),
                                                           remoteImageMaxBytes, ImageFit::crop);
        // The view may have been destroyed during the wait, and the list model with it, so self is
        // tested before any member is touched.
        if (self)
            m_listModel->setThumbnail(address, image.image);
    } catch (...) {
        // The placeholder stays.
    }
}

// Upload ---------------------------------------------------------------------------------------

void MapLibraryView::pickFile()
{
    // open() returns at once and the choice arrives through fileSelected; cancelling emits nothing
    // there. The dialog frees itself on closing.
    auto *dialog = new QFileDialog(this, QStringLiteral("Subir plano nuevo"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Imágenes de plano (*.jpg *.jpeg *.png *.webp)"));
    connect(dialog, &QFileDialog::fileSelected, this, &MapLibraryView::filePicked);
    dialog->open();
}

void MapLibraryView::filePicked(const QString &path)
{
    if (path.isEmpty())
        return;
    // On failure the view model sets uploadError, and that signal leads to showError.
    std::optional<Attachment> file = m_model->readPickedFile(path);
    if (!file)
        return; // the error alert shows why
    m_pendingImage = std::move(file);
    // Only the last suffix is dropped: "planta.baja.png" suggests "planta.baja".
    m_nameInput = QFileInfo(path).completeBaseName();
    const QPointer<MapLibraryView> self(this);
    PlanAlert prompt;
    prompt.objectName = QStringLiteral("MapNamePrompt");
    prompt.title = QStringLiteral("Nombre del plano");
    prompt.field = PlanAlert::Field{QStringLiteral("Nombre"), m_nameInput};
    // Cancelling drops the waiting image. PlanAlert runs the cancel action for Escape and the
    // window's close as well, so those ways out drop it too.
    prompt.buttons = {
        {QStringLiteral("Cancelar"), PlanAlert::Role::cancel, [self](const QString &) {
             if (self)
                 self->m_pendingImage.reset();
         }},
        {QStringLiteral("Subir"), PlanAlert::Role::normal, [self](const QString &name) {
             if (self)
                 self->upload(name);
         }},
    };
    m_namePrompt = prompt.open(this);
}

// The second half of an upload, run by the name prompt. Without a waiting image it does nothing.
void MapLibraryView::upload(const QString &typedName)
{
    m_nameInput = typedName;
    if (!m_pendingImage || !m_context.settings || !m_context.session)
        return;
    const QString trimmed = typedName.trimmed();
    // The image is copied out and the pending one cleared before the upload starts, so a repeated
    // call cannot send it twice.
    const Attachment file = *m_pendingImage;
    m_pendingImage.reset();
    // Surrounding spaces are cut, so "  Planta 1 " is sent as "Planta 1", and a name of spaces
    // alone becomes "Nuevo plano". The returned task is not kept; the coroutine runs on without
    // it.
    m_model->uploadMap(trimmed.isEmpty() ? QStringLiteral("Nuevo plano") : trimmed, file, *m_context.settings,
                       *m_context.session);
}

// Alerts ---------------------------------------------------------------------------------------

void MapLibraryView::showError()
{
    // Clearing a message emits the change signal too, so this slot also runs when there is nothing
    // to tell.
    if (!m_model->errorMessage() && !m_model->uploadError())
        return; // an open alert keeps the failure it tells until it is dismissed
    // With both failures set, errorMessage is the one shown.
    const QString message = m_model->errorMessage().value_or(m_model->uploadError().value_or(QString()));
    // A failure arriving while the alert is open replaces its text, so alerts do not pile up.
    if (m_errorAlert) {
        PlanAlert::setMessage(m_errorAlert, message);
        return;
    }
    const QPointer<MapLibraryViewModel> model = m_model;
    const QPointer<MapLibraryView> self(this);
    PlanAlert alert;
    alert.objectName = QStringLiteral("MapLibraryErrorAlert");
    alert.title = QStringLiteral("No se pudo completar la operación");
    alert.message = message;
    alert.buttons = {{QStringLiteral("OK"), PlanAlert::Role::cancel, {}}};
    // Both messages are reset because their setters stay silent on an equal value: the same
    // failure happening twice would otherwise emit nothing the second time and open no alert.
    alert.onDismissed = [model, self] {
        if (self)
            self->m_errorAlert.clear(); // the next failure gets an alert of its own
        if (model) {
            model->setErrorMessage(std::nullopt);
            model->setUploadError(std::nullopt);
        }
    };
    m_errorAlert = alert.open(this);
}

// Opens the question and returns at once; the deletion starts from the destructive button's
// action.
QDialog *MapLibraryView::confirmDeletion(const LibraryMap &map)
{
    const QPointer<MapLibraryViewModel> model = m_model;
    // The context and the plan are copied into the action. The list may reload while the question
    // is open, and the plan deleted must be the one named on the button.
    const ScreenContext context = m_context;
    PlanAlert confirmation;
    confirmation.objectName = QStringLiteral("MapDeleteConfirmation");
    confirmation.title = QStringLiteral("¿Borrar este plano?");
    confirmation.message =
        QStringLiteral("Las tareas que lo usaban perderán la referencia al plano. Esta acción no se puede deshacer.");
    confirmation.buttons = {
        {QStringLiteral("Borrar \"%1\"").arg(map.name), PlanAlert::Role::destructive,
         [model, context, map](const QString &) {
             if (model && context.settings && context.session)
                 model->remove(map, *context.settings, *context.session);
         }},
        {QStringLiteral("Cancelar"), PlanAlert::Role::cancel, {}},
    };
    return confirmation.open(this);
}
