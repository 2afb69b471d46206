/*
 * Builds the task screen and ties it to its view model. Edits in the filter bar are stored in the
 * view model at once, while a commit, the reload button or the retry button starts a load; the
 * view model's signals then pick one of four stacked pages, refill the bar and update the "N de M"
 * footer. Scrolling, inserted rows, resets, resizes and showing the screen lead to rowsShown(),
 * which works out the rows in view, trims the thumbnails to them and asks for the next page at the
 * end. Colours derived from the palette are made again whenever it changes.
 */
#include "tasks/IssueListView.h"

#include "core/AppSettings.h"
#include "core/SessionStore.h"
#include "live/SocketClient.h"
#include "tasks/IssueFilterBar.h"
#include "tasks/IssueListModel.h"
#include "tasks/IssueListViewModel.h"
#include "tasks/IssueRowView.h"
#include "tasks/ThumbnailCache.h"
#include "ui/Icons.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QCoroTask>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QShowEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int symbolSize = 44;
constexpr int footerPadding = 6;
constexpr int spinnerIntervalMs = 80;

// The "content unavailable" presentation: a large symbol, a title, a description and an optional
// action, centred.
QWidget *unavailablePage(const QString &title, const QString &description, QLabel **symbol, QLabel **descriptionLabel,
                         QPushButton **action, QWidget *parent)
{
    // The symbol label is handed back without its picture, which refreshIcons() draws because it
    // depends on the palette. descriptionLabel and action may be null; with a null action the page
    // has no button.
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(8);
    layout->addStretch(1);
    *symbol = new QLabel(page);
    (*symbol)->setAlignment(Qt::AlignCenter);
    layout->addWidget(*symbol);
    auto *heading = new QLabel(title, page);
    heading->setObjectName(QStringLiteral("title"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(textStyleFont(TextStyle::Title3));
    QFont bold = heading->font();
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *text = new QLabel(description, page);
    text->setObjectName(QStringLiteral("description"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // The error page shows the view model's error text here; plain text keeps any markup in it
    // from being interpreted.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    if (descriptionLabel)
        *descriptionLabel = text;
    if (action) {
        *action = new QPushButton(page);
        (*action)->setAutoDefault(false);
        layout->addWidget(*action, 0, Qt::AlignCenter);
    }
    layout->addStretch(1);
    return page;
}

} // namespace

// The list, with room after its last row for the "N de M" capsule that stands over its bottom, so
// scrolled to the end the capsule covers no row.
class IssueListWidget : public QListView
{
public:
    using QListView::QListView;

    void setEndSpace(int space)
    {
        if (space == m_endSpace)
            return;
        m_endSpace = space;
        updateGeometries();
    }

protected:
    void updateGeometries() override
    {
        // The base class sets the scroll range from the rows alone, so the extra room has to be
        // added after it on every pass. With rows 1000 high, a viewport of 600 and an end space of
        // 38, the range ends at 438 instead of 400. A list of 100 gives a negative end, which
        // becomes 0, so short lists don't scroll.
        QListView::updateGeometries();
        if (m_endSpace > 0) {
            const int end = contentsSize().height() + m_endSpace - viewport()->height();
            verticalScrollBar()->setRange(0, std::max(0, end));
        }
    }

private:
    int m_endSpace = 0;
};

// The order matters: widgets first, then the connections that use them, then three refreshes that
// draw the starting state, since the signals only report later changes.
IssueListView::IssueListView(const ScreenContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(new IssueListViewModel(this, this))
    , m_thumbnails(new ThumbnailCache(this, QSize(IssueRowView::thumbnailSize, IssueRowView::thumbnailSize), 4, this))
{
    setObjectName(QStringLiteral("IssueListView"));
    setAccessibleName(QStringLiteral("Tareas"));

    // Title and the screen's two actions.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 8, 0);
    auto *title = new QLabel(QStringLiteral("Tareas"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = textStyleFont(TextStyle::Title2);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    // The buttons show only an icon, so the text serves as tooltip and accessible name. The icon
    // itself comes from refreshIcons().
    const auto action = [this, header](const QString &text) {
        auto *button = new QToolButton(this);
        button->setText(text);
        button->setAccessibleName(text);
        button->setToolTip(text);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        header->addWidget(button);
        return button;
    };
    m_create = action(QStringLiteral("Nueva tarea"));
    m_create->setObjectName(QStringLiteral("createIssue"));
    m_reload = action(QStringLiteral("Recargar"));
    m_reload->setObjectName(QStringLiteral("reload"));

    m_filterBar = new IssueFilterBar(this);
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setObjectName(QStringLiteral("divider"));

    m_content = new QStackedWidget(this);
    m_loadingPage = new QWidget(m_content);
    {
        auto *layout = new QVBoxLayout(m_loadingPage);
        layout->addStretch(1);
        auto *busy = new QProgressBar(m_loadingPage);
        // An empty range turns the bar into a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(160, 8);
        busy->setAccessibleName(QStringLiteral("Cargando"));
        layout->addWidget(busy, 0, Qt::AlignCenter);
        layout->addStretch(1);
    }
    QLabel *symbol = nullptr;
    m_errorPage = unavailablePage(QStringLiteral("No se pudieron cargar las tareas"), QString(), &symbol, &m_errorText,
                                  &m_retry, m_content);
    // Stored before the next unavailablePage() call overwrites the shared symbol pointer.
    m_symbols.append({symbol, QStringLiteral("exclamationmark.triangle")});
    m_retry->setText(QStringLiteral("Reintentar"));
    m_retry->setAccessibleName(QStringLiteral("Reintentar"));
    m_retry->setObjectName(QStringLiteral("retry"));
    m_emptyPage = unavailablePage(QStringLiteral("Sin resultados"), QStringLiteral("Ninguna tarea coincide con los filtros."),
                                  &symbol, nullptr, nullptr, m_content);
    m_symbols.append({symbol, QStringLiteral("tray")});

    m_listPage = new QWidget(m_content);
    auto *listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new IssueListWidget(m_listPage);
    m_list->setObjectName(QStringLiteral("issueList"));
    m_list->setAccessibleName(QStringLiteral("Tareas"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one item and use that size for the rest, so the delegate must give
    // every row the same height, the loading row included.
    m_list->setUniformItemSizes(true);
    // With pixel scrolling the scroll bar counts in pixels, which the range computed in
    // IssueListWidget relies on.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(20);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    // The cards draw their own background on the window's.
    QPalette clear = m_list->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(clear);
    m_rows = new IssueRowView(context.settings, m_thumbnails, m_list);
    m_list->setItemDelegate(m_rows);
    m_list->setModel(m_model->issues());
    m_list->installEventFilter(this);
    listLayout->addWidget(m_list);
    // The footer is in no layout, because it floats over the list; placeFooter() sizes and moves
    // it by hand.
    m_footer = new QLabel(m_listPage);
    m_footer->setObjectName(QStringLiteral("footer"));
    m_footer->setFont(textStyleFont(TextStyle::Caption));
    m_footer->setAlignment(Qt::AlignCenter);
    // Clicks on the capsule reach the row beneath it.
    m_footer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_listPage->installEventFilter(this);

    m_content->addWidget(m_loadingPage);
    m_content->addWidget(m_errorPage);
    m_content->addWidget(m_listPage);
    m_content->addWidget(m_emptyPage);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(m_filterBar);
    layout->addWidget(m_divider);
    layout->addWidget(m_content, 1);

    m_spinner = new QTimer(this);
    m_spinner->setInterval(spinnerIntervalMs);
    // Each tick advances the delegate's step and repaints just the loading row, whose index equals
    // the number of tasks.
    connect(m_spinner, &QTimer::timeout, this, [this, step = 0]() mutable {
        m_rows->setSpinnerStep(++step);
        const int row = m_model->count();
        if (m_model->issues()->showsLoadingRow())
            m_list->update(m_model->issues()->index(row));
    });

    // The view model's state on screen.
    connect(m_model, &IssueListViewModel::isLoadingChanged, this, [this] {
        m_reload->setEnabled(!m_model->isLoading());
        refreshState();
    });
    connect(m_model, &IssueListViewModel::errorMessageChanged, this, [this] {
        // The text is set before the page is chosen, so the error page never appears with an
        // earlier message.
        m_errorText->setText(m_model->errorText());
        refreshState();
    });
    connect(m_model, &IssueListViewModel::issuesChanged, this, [this] {
        refreshState();
        refreshFooter();
    });
    connect(m_model, &IssueListViewModel::totalChanged, this, &IssueListView::refreshFooter);
    connect(m_model, &IssueListViewModel::isLoadingMoreChanged, this, [this] {
        if (m_model->isLoadingMore())
            m_spinner->start();
        else
            m_spinner->stop();
    });
    connect(m_model, &IssueListViewModel::filterChanged, this, [this] { m_filterBar->setFilter(m_model->filter()); });
    connect(m_model, &IssueListViewModel::categoriesChanged, this,
            [this] { m_filterBar->setCategories(m_model->categories()); });
    connect(m_model, &IssueListViewModel::assigneesChanged, this,
            [this] { m_filterBar->setAssignees(m_model->assignees()); });
    connect(m_model, &IssueListViewModel::mapsChanged, this, [this] { m_filterBar->setMaps(m_model->maps()); });

    // Input.
    connect(m_filterBar, &IssueFilterBar::filterEdited, m_model, &IssueListViewModel::setFilter);
    connect(m_filterBar, &IssueFilterBar::committed, this, &IssueListView::reload);
    connect(m_create, &QToolButton::clicked, this, &IssueListView::openCreateSheet);
    connect(m_reload, &QToolButton::clicked, this, &IssueListView::reload);
    connect(m_retry, &QPushButton::clicked, this, &IssueListView::reload);
    connect(m_list, &QListView::clicked, this, &IssueListView::openRow);

    // Rows coming into view.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &IssueListView::rowsShown);
    // Queued, so that rowsShown() runs after the model change has finished. It reads the list's
    // geometry and may ask for another page, neither of which belongs inside an insertion or a
    // reset.
    connect(m_model->issues(), &QAbstractItemModel::rowsInserted, this, &IssueListView::rowsShown, Qt::QueuedConnection);
    connect(m_model->issues(), &QAbstractItemModel::modelReset, this, &IssueListView::rowsShown, Qt::QueuedConnection);
    connect(m_thumbnails, &ThumbnailCache::thumbnailReady, m_list->viewport(), qOverload<>(&QWidget::update));

    // Live events, every one in order, while the screen exists (also under a pushed detail).
    if (m_context.socket) {
        // The view is the connection's context object, so delivery ends when the view is
        // destroyed.
        connect(m_context.socket, &SocketClient::eventReceived, this,
                [this](const SocketEvent &event) { m_model->apply(event.payload); });
    }

    refreshState();
    refreshFooter();
    refreshIcons();
}

IssueListView::~IssueListView() = default;

QListView *IssueListView::listView() const
{
    return m_list;
}

// Listed tasks win over everything: reloading with 20 rows on screen, or failing to, keeps those
// rows. With none listed, loading is tested before the error, so a retry shows the loading page
// even while an earlier message is still set.
IssueListView::State IssueListView::state() const
{
    const bool listed = m_model->count() > 0;
    if (m_model->isLoading() && !listed)
        return State::loading;
    if (m_model->errorMessage() && !listed)
        return State::error;
    if (listed)
        return State::list;
    return State::empty;
}

QString IssueListView::footerText() const
{
    // isVisibleTo() asks whether the footer would show if its page did, so the answer doesn't
    // depend on the window being on screen.
    return m_footer->isVisibleTo(m_listPage) && state() == State::list ? m_footer->text() : QString();
}

void IssueListView::refreshState()
{
    switch (state()) {
    case State::loading: m_content->setCurrentWidget(m_loadingPage); break;
    case State::error: m_content->setCurrentWidget(m_errorPage); break;
    case State::list: m_content->setCurrentWidget(m_listPage); break;
    case State::empty: m_content->setCurrentWidget(m_emptyPage); break;
    }
}

void IssueListView::refreshFooter()
{
    const qint64 total = m_model->total();
    // A total below 1 hides the capsule; otherwise it reads, for example, "20 de 57".
    m_footer->setVisible(total >= 1);
    m_footer->setText(QStringLiteral("%1 de %2").arg(m_model->count()).arg(total));
    // Comes last because the capsule's size follows from its text, and the list's end space from
    // its visibility.
    placeFooter();
}

void IssueListView::placeFooter()
{
    // A text of 60 by 14 gives a capsule of 60 + 12 + 12 = 84 by 14 + 12 = 26, centred and 6 above
    // the bottom edge. The list then gets 26 + 12 = 38 of end space, leaving 6 free above the
    // capsule as well as below. A hidden footer takes the space back to 0.
    const QSize text = m_footer->fontMetrics().size(0, m_footer->text());
    const QSize size(text.width() + 2 * footerPadding + 12, text.height() + 2 * footerPadding);
    m_footer->resize(size);
    m_footer->move((m_listPage->width() - size.width()) / 2, m_listPage->height() - size.height() - footerPadding);
    m_footer->raise();
    m_list->setEndSpace(m_footer->isVisibleTo(m_listPage) ? size.height() + 2 * footerPadding : 0);
}

// Pixmaps, explicit palette entries and the style sheet keep the colours they were made with, so
// all of them are rebuilt here, once at construction and again on each palette change.
void IssueListView::refreshIcons()
{
    const QPalette &colors = palette();
    QPalette line = m_divider->palette();
    line.setColor(QPalette::WindowText, cardBorder(colors));
    m_divider->setPalette(line);
    m_create->setIcon(symbolIcon(QStringLiteral("plus"), colors));
    m_reload->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), colors));
    for (const auto &[label, name] : std::as_const(m_symbols))
        label->setPixmap(symbolIcon(name, secondaryTextColor(colors)).pixmap(symbolSize, symbolSize));
    for (QWidget *page : {m_errorPage, m_emptyPage}) {
        if (auto *text = page->findChild<QLabel *>(QStringLiteral("description"))) {
            QPalette dimmed = text->palette();
            dimmed.setColor(QPalette::WindowText, secondaryTextColor(colors));
            text->setPalette(dimmed);
        }
    }
    // A capsule of a translucent fill behind the footer's text, on whatever rows pass under it.
    QColor fill = colors.color(QPalette::Window);
    // Opaque enough to read the text over a row, while the row still shows through.
    fill.setAlphaF(0.85f);
    const QColor border = cardBorder(colors);
    // Each arg() fills the lowest-numbered marker left, so the calls must stay in the order of the
    // numbers. %10 is read as one marker, not as %1 followed by a zero.
    m_footer->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, %4); color: %5; border: 1px solid "
                                           "rgba(%6, %7, %8, %9); border-radius: %10px; }")
                                .arg(fill.red())
                                .arg(fill.green())
                                .arg(fill.blue())
                                .arg(fill.alpha())
                                .arg(secondaryTextColor(colors).name(QColor::HexArgb))
                                .arg(border.red())
                                .arg(border.green())
                                .arg(border.blue())
                                .arg(border.alpha())
                                .arg(m_footer->sizeHint().height() / 2));
}

void IssueListView::openCreateSheet()
{
    if (!m_context.screens)
        return;
    // The editor may report a saved task after this screen is gone, so the callback holds a
    // guarded pointer and then does nothing. Otherwise the task goes straight into the view model,
    // without a reload.
    const QPointer<IssueListView> self(this);
    IssueEditorRequest request{IssueEditorMode::create(), std::nullopt, std::nullopt, std::nullopt,
                               [self](const Issue &saved) {
                                   if (self)
                                       self->m_model->insert(saved);
                               }};
    presentSheet(m_createSheet, [&] { return m_context.screens->openIssueEditor(m_context, request, this); });
}

void IssueListView::reload()
{
    if (!m_context.settings || !m_context.session)
        return;
    // Runs to its end even if the screen goes; the model checks that it is still there.
    [](QPointer<IssueListViewModel> model, QPointer<AppSettings> settings, QPointer<SessionStore> session) -> QCoro::Task<> {
        // The three guarded pointers are parameters rather than captures: a coroutine copies its
        // parameters into its own frame, while the lambda object dies at the end of the statement
        // and would take captures with it.
        if (model && settings && session)
            co_await model->load(*settings, *session);
    }(m_model, m_context.settings, m_context.session);
}

void IssueListView::openRow(const QModelIndex &index)
{
    // The loading row has no id and yields an invalid value, so activating it opens nothing.
    const QVariant id = index.data(IssueListModel::IssueIDRole);
    if (id.isValid())
        m_context.openIssue(id.toLongLong());
}

void IssueListView::rowsShown()
{
    // A list that is not on screen has no rows in view, whatever its geometry says.
    if (state() != State::list || !m_list->isVisible())
        return;
    const QRect area = m_list->viewport()->rect();
    const QModelIndex first = m_list->indexAt(area.topLeft());
    QModelIndex last = m_list->indexAt(QPoint(area.left(), area.bottom()));
    IssueListModel *issues = m_model->issues();
    // Nothing lies under the bottom corner when the rows end above it, in a short list or in the
    // end space. The last row then counts as the end, the loading row included.
    if (!last.isValid())
        last = issues->index(issues->rowCount() - 1);
    if (!first.isValid())
        return;

    QSet<QUrl> shown;
    for (int row = first.row(); row <= last.row(); ++row) {
        // Null for the loading row, which has no thumbnail.
        if (const Issue *issue = issues->issueAt(row)) {
            if (const std::optional<QUrl> url = IssueRowView::content(*issue, m_context.settings).thumbnailURL)
                shown.insert(*url);
        }
    }
    m_thumbnails->keepOnly(shown);

    // Maps the loading row back to the last task: with 20 tasks, a last visible row of 20 becomes
    // 19.
    const Issue *lastIssue = issues->issueAt(std::min(last.row(), issues->count() - 1));
    // The end is not in view, for example row 15 of 20 tasks. Forgetting the remembered id lets
    // the next arrival at the end ask again.
    if (!lastIssue || last.row() < issues->count() - 1) {
        m_lastRowInView.reset();
        return;
    }
    // Still in view since it came (a failed page's spinner row went, the list clamped): no new ask.
    if (m_lastRowInView == lastIssue->id)
        return;
    // Remembering the id limits the asking to once per arrival, though scrolling calls this method
    // over and over. An appended page brings a new last id, so reaching that one asks afresh.
    m_lastRowInView = lastIssue->id;
    if (m_context.settings && m_context.session)
        (void)m_model->loadMoreIfNeeded(*lastIssue, *m_context.settings, *m_context.session);
}

void IssueListView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) // the window restored, not the screen shown
        return;
    // Every time the screen comes on screen: the lists still empty, and the first page when
    // nothing is listed (coming back from a task sends nothing).
    if (m_context.settings && m_context.session)
        (void)m_model->bootstrap(*m_context.settings, *m_context.session);
    // Coming back to the screen brings its rows into view again.
    m_lastRowInView.reset();
    // Put off until control returns to the event loop, so the list can be laid out before its rows
    // are looked up by position. The timer is bound to the view and doesn't fire if the view is
    // gone.
    QTimer::singleShot(0, this, &IssueListView::rowsShown);
}

void IssueListView::changeEvent(QEvent *event)
{
    // refreshIcons() changes palettes and styles of child widgets, not of the view itself, so it
    // doesn't trigger this event again.
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
    QWidget::changeEvent(event);
}

bool IssueListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_listPage && event->type() == QEvent::Resize) {
        // The page already has its new size here, so the footer can be placed at once. The list is
        // laid out only when the page handles the event, after this filter, hence the delay for
        // rowsShown().
        placeFooter();
        QTimer::singleShot(0, this, &IssueListView::rowsShown);
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Return and the keypad's Enter open the current row as a click does. Without a current
        // row the key goes on to the list.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_list->currentIndex().isValid()) {
            openRow(m_list->currentIndex());
            // Consumes the key, so the list doesn't handle it a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
