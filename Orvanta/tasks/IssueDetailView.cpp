/*
 * Shows one task as a page that is a spinner, an error with a retry button or the full content,
 * chosen in state() from what the model holds. Data comes in through the model, by a load or by
 * live socket events; its change signals then rebuild or refresh the parts of the page, and
 * widgets don't write to one another's data. The task sections and the history are thrown away and
 * built anew on a change, while the comments section keeps its widgets so that typed text
 * survives. Comments go out through a coroutine that must allow for the view or the composer being
 * gone when it resumes. Attachments go through the preview object, whose signals open sheets or an
 * alert, and serial numbers tie a closing sheet to the content it showed.
 */
#include "tasks/IssueDetailView.h"

#include "core/DateHelpers.h"
#include "core/Issue.h"
#include "core/IssueLog.h"
#include "live/SocketEvent.h"
#include "tasks/AttachmentPreview.h"
#include "tasks/AttachmentPreviewWindow.h"
#include "tasks/CommentComposer.h"
#include "tasks/CommentTree.h"
#include "tasks/IssueDetailViewModel.h"
#include "tasks/MarkdownDocumentView.h"
#include "tasks/MediaTile.h"
#include "ui/Icons.h"
#include "ui/IssueLabels.h"
#include "ui/ScreenRegistry.h"
#include "ui/Sheet.h"
#include "ui/TagPill.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int sectionSpacing = 22;
constexpr int columnPadding = 24;

// Plain text keeps a title or description with `<b>` in it from being read as markup. The
// accessible name is taken from the text once, here: code that calls setText() later has to renew
// it too, as updateState() and updateComments() do.
QLabel *makeLabel(const QString &text, TextStyle style, const QFont &base, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(style, base));
    label->setAccessibleName(text);
    return label;
}

QLabel *makeHeading(const QString &text, const QFont &base, QWidget *parent)
{
    QLabel *label = makeLabel(text, TextStyle::Title3, base, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The role, not a colour taken now: the text follows the palette when the appearance changes.
void setSecondary(QWidget *widget)
{
    widget->setForegroundRole(QPalette::PlaceholderText);
}

void makeSelectable(QLabel *label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}

// Margins are zero so that the distance between sections comes from the spacing of the layout
// around them, not from a sum of both.
QVBoxLayout *sectionLayout(QWidget *section, int spacing)
{
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return layout;
}

// Empties the layout but leaves the layout itself in place for the next build. Widgets are hidden
// at once, since deleteLater() leaves them alive until the event loop runs and they would
// otherwise still be painted under the new ones. The delay matters too: a rebuild can start from a
// signal while one of these widgets is still handling an event.
void clearLayout(QLayout *layout)
{
    // takeAt(0) moves the rest up by one, so index 0 is right on each turn, and null ends the
    // loop. The item taken belongs to this function from here on.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            // Widgets in a nested layout are children of the surrounding widget, not of the
            // layout, so deleting the layout alone would leave them on screen.
            clearLayout(inner);
        }
        // For a nested layout the item is the layout object itself, so this frees it; for a widget
        // it frees just the wrapper, and the widget goes by its deleteLater().
        delete item;
    }
}

// The two marks belong in pairs. A right-to-left title between them finds its own direction and
// can't reorder what stands beside it; an unclosed isolate would reach on to the end of the
// paragraph.
constexpr QChar firstStrongIsolate(0x2068);
constexpr QChar popDirectionalIsolate(0x2069);

// Replaces one character by one space, so the length stays the same: "a\r\nb" becomes "a", two
// spaces, "b". The argument is a copy, and the caller's string keeps its line breaks.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator || c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85))
            c = QLatin1Char(' ');
    }
    return text;
}

// A sheet whose task is gone stays open, empty: what it showed or edited no longer exists.
void emptySheet(QDialog *sheet)
{
    if (!sheet)
        return;
    // Direct children are enough, as deeper ones are deleted with their parents. The list is a
    // snapshot, and deletion waits for the event loop, so a child may be in the middle of handling
    // an event.
    for (QWidget *content : sheet->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        content->hide();
        content->deleteLater();
    }
}

QProgressBar *makeSpinner(const QSize &size, QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    // A range of 0 to 0 is how QProgressBar is told to show a moving busy bar instead of a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(size);
    spinner->setAccessibleName(QStringLiteral("Cargando"));
    return spinner;
}

} // namespace

// A title on one line, elided to the width it gets, its direction isolated from the bar's.
class IssueTitleLabel : public QLabel
{
public:
    explicit IssueTitleLabel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    // Keeps the full line in m_title, as the text() of the label is just the part that fits. The
    // accessible name gets the title as given, so a screen reader reads it uncut and without
    // direction marks.
    void setTitle(const QString &title)
    {
        m_title = oneLine(title);
        setAccessibleName(title);
        fit();
    }
    // Measured on the whole title, not on the elided text. With the label's own hint, a title once
    // cut to "Revis…" would ask for no more than that width and would not grow back when the
    // window does.
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_title), QLabel::sizeHint().height()};
    }
    // A width of zero lets the layout squeeze the title below its text; without it a long title
    // would set a minimum width for the whole window.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // The new text can't start a loop of resizes by its width: both width hints are independent of
    // the elided text.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
    // The base class goes first so that fontMetrics() already describes the new font when the
    // title is measured again.
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fit();
    }

private:
    void fit()
    {
        // Elided inside the isolate, so the closing mark is never cut away.
        setText(firstStrongIsolate + fontMetrics().elidedText(m_title, Qt::ElideRight, contentsRect().width())
                + popDirectionalIsolate);
    }

    // The title on one line but not shortened; fit() cuts from this each time, so narrowing and
    // widening again loses nothing.
    QString m_title;
};

// Builds the widgets, connects the signals and fills in the first contents, but loads nothing:
// that waits for the first showEvent(). The model and the preview are children of the view and end
// with it, which is why callbacks that can come later hold them, or the view, by QPointer.
IssueDetailView::IssueDetailView(const ScreenContext &context, qint64 issueID, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_issueID(issueID)
    , m_model(new IssueDetailViewModel(this))
    , m_preview(new AttachmentPreview(this))
{
    setObjectName(QStringLiteral("IssueDetailView"));

    // The bar: the navigation title, "Editar" and "Recargar".
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(columnPadding, 10, 16, 6);
    // Set here: inside the screen's layout of spacing 0 the buttons would touch.
    bar->setSpacing(barSpacing());
    m_title = new IssueTitleLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(textStyleFont(TextStyle::Headline));
    // An explicit minimum overrides the zero width of minimumSizeHint(), so some of the title
    // stays readable beside the buttons.
    m_title->setMinimumWidth(80);
    bar->addWidget(m_title, 1);
    m_edit = new QPushButton(QStringLiteral("Editar"), this);
    m_edit->setAccessibleName(QStringLiteral("Editar"));
    // In a dialog, Qt makes push buttons auto-default, and Enter could then press one while
    // another field has the focus. The other push buttons of the view turn it off for the same
    // reason.
    m_edit->setAutoDefault(false);
    connect(m_edit, &QPushButton::clicked, this, &IssueDetailView::openEditor);
    bar->addWidget(m_edit);
    m_reload = new QPushButton(QStringLiteral("Recargar"), this);
    m_reload->setAccessibleName(QStringLiteral("Recargar"));
    m_reload->setAutoDefault(false);
    connect(m_reload, &QPushButton::clicked, this, &IssueDetailView::reload);
    bar->addWidget(m_reload);

    // The order in which pages are added is their index: 0 spinner, 1 error, 2 content.
    // updateState() relies on these numbers, so a page put in between has to be matched there.
    m_pages = new QStackedWidget(this);

    // State 1 and 4: the spinner.
    auto *spinnerPage = new QWidget(m_pages);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    m_spinner = makeSpinner(QSize(160, 8), spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_pages->addWidget(spinnerPage);

    // State 2: the task could not be opened.
    auto *errorPage = new QWidget(m_pages);
    errorPage->setObjectName(QStringLiteral("errorPage"));
    auto *errorLayout = new QVBoxLayout(errorPage);
    errorLayout->setSpacing(10);
    errorLayout->addStretch(1);
    auto *errorIcon = new QLabel(errorPage);
    errorIcon->setObjectName(QStringLiteral("errorIcon"));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignHCenter);
    QLabel *errorTitle = makeLabel(QStringLiteral("No se pudo abrir la tarea"), TextStyle::Title2, font(), errorPage);
    QFont bold = errorTitle->font();
    bold.setWeight(QFont::Bold);
    errorTitle->setFont(bold);
    errorLayout->addWidget(errorTitle, 0, Qt::AlignHCenter);
    m_errorText = makeLabel(QString(), TextStyle::Body, font(), errorPage);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignHCenter);
    // Limits the length of the wrapped lines, so that a long message forms a block under the title
    // rather than one line across a wide window.
    m_errorText->setMaximumWidth(480);
    errorLayout->addWidget(m_errorText, 0, Qt::AlignHCenter);
    m_retry = new QPushButton(QStringLiteral("Reintentar"), errorPage);
    m_retry->setAccessibleName(QStringLiteral("Reintentar"));
    m_retry->setAutoDefault(false);
    connect(m_retry, &QPushButton::clicked, this, &IssueDetailView::reload);
    errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_pages->addWidget(errorPage);

    // State 3: the column, at the leading edge of the full width.
    auto *scroll = new QScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("content"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the canvas follow the width of the viewport, which lets the labels wrap; otherwise it
    // would keep its own size and scroll sideways.
    scroll->setWidgetResizable(true);
    auto *canvas = new QWidget(scroll);
    auto *canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(canvas);
    m_column->setObjectName(QStringLiteral("column"));
    m_column->setMaximumWidth(maximumColumnWidth);
    // The column has the stretch and takes the width up to its maximum; beyond that the empty
    // stretch after it takes the rest. This keeps the column at the leading edge instead of
    // centred.
    canvasLayout->addWidget(m_column, 1, Qt::AlignTop);
    canvasLayout->addStretch(0);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    column->setSpacing(sectionSpacing);
    // The task sections and the history each have a container of their own, so that clearing one
    // for a rebuild leaves the other, and the comments below, untouched.
    m_issueSections = new QWidget(m_column);
    sectionLayout(m_issueSections, sectionSpacing);
    column->addWidget(m_issueSections);
    m_history = new QWidget(m_column);
    m_history->setObjectName(QStringLiteral("history"));
    sectionLayout(m_history, 8);
    column->addWidget(m_history);

    // The comments section keeps its widgets (and the text typed in them) across reloads.
    auto *comments = new QWidget(m_column);
    comments->setObjectName(QStringLiteral("comments"));
    QVBoxLayout *commentsLayout = sectionLayout(comments, 10);
    commentsLayout->addWidget(makeHeading(QStringLiteral("Comentarios"), font(), comments));
    m_noComments = makeLabel(QStringLiteral("Sin comentarios. Sé el primero en comentar."), TextStyle::Callout,
                             font(), comments);
    commentsLayout->addWidget(m_noComments);
    m_tree = new CommentTree(comments);
    commentsLayout->addWidget(m_tree);
    m_commentErrorRow = new QWidget(comments);
    auto *errorRow = new QHBoxLayout(m_commentErrorRow);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(4);
    m_commentErrorIcon = new QLabel(m_commentErrorRow);
    errorRow->addWidget(m_commentErrorIcon, 0, Qt::AlignTop);
    m_commentError = makeLabel(QString(), TextStyle::Caption, font(), m_commentErrorRow);
    m_commentError->setObjectName(QStringLiteral("commentError"));
    m_commentError->setWordWrap(true);
    errorRow->addWidget(m_commentError, 1);
    commentsLayout->addWidget(m_commentErrorRow);
    m_replyMovedNote = makeLabel(replyMovedText, TextStyle::Caption, font(), comments);
    m_replyMovedNote->setObjectName(QStringLiteral("replyMovedNote"));
    m_replyMovedNote->setWordWrap(true);
    m_replyMovedNote->hide();
    commentsLayout->addWidget(m_replyMovedNote);
    m_topComposer = new CommentComposer(QStringLiteral("Escribe un comentario…"), QStringLiteral("Comentar"), false,
                                        comments);
    m_topComposer->setObjectName(QStringLiteral("topComposer"));
    commentsLayout->addSpacing(4);
    commentsLayout->addWidget(m_topComposer);
    column->addWidget(comments);
    // Takes the spare height when the content is shorter than the page, so the sections stay
    // together at the top.
    column->addStretch(1);
    scroll->setWidget(canvas);
    m_pages->addWidget(scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);

    // The tree asks, and the view decides: a click on reply changes nothing until setReplyingTo()
    // passes the id back to the tree, which keeps the two in agreement.
    connect(m_tree, &CommentTree::startReply, this, [this](const Comment &comment) { setReplyingTo(comment.id); });
    connect(m_tree, &CommentTree::cancelReply, this, [this] { setReplyingTo(std::nullopt); });
    connect(m_tree, &CommentTree::replyTargetRemoved, this, &IssueDetailView::keepRemovedReply);
    // The task returned is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without a holder. Its parameters are values, so the text outlives the reference this signal
    // passes.
    connect(m_tree, &CommentTree::submitReply, this,
            [this](qint64 parentID, const QString &text) { submitComment(text, parentID); });
    connect(m_topComposer, &CommentComposer::submitted, this,
            [this](const QString &text) { submitComment(text, std::nullopt); });

    // A task that has gone takes the contents of its open editor and plan sheets with it, before
    // the page itself is refreshed. updateBar() belongs here too, because the title and the edit
    // button depend on whether there is a task.
    connect(m_model, &IssueDetailViewModel::issueChanged, this, [this] {
        if (!m_model->issue()) {
            emptySheet(m_editorSheet);
            emptySheet(m_planSheet);
        }
        rebuildIssueSections();
        updateBar();
        updateState();
    });
    // Both are needed: the bar disables the reload button during a load, and the page may change
    // between spinner, error and content when loading starts or ends.
    connect(m_model, &IssueDetailViewModel::isLoadingChanged, this, [this] {
        updateBar();
        updateState();
    });
    connect(m_model, &IssueDetailViewModel::errorMessageChanged, this, &IssueDetailView::updateState);
    connect(m_model, &IssueDetailViewModel::logsChanged, this, &IssueDetailView::rebuildHistory);
    connect(m_model, &IssueDetailViewModel::commentsChanged, this, &IssueDetailView::updateComments);
    connect(m_model, &IssueDetailViewModel::commentErrorChanged, this, &IssueDetailView::updateComments);
    connect(m_model, &IssueDetailViewModel::isPostingCommentChanged, this, &IssueDetailView::updatePosting);

    connect(m_preview, &AttachmentPreview::downloadingPreviewURLChanged, this, &IssueDetailView::updateDownloads);
    connect(m_preview, &AttachmentPreview::previewFileChanged, this, &IssueDetailView::presentPreviewFile);
    connect(m_preview, &AttachmentPreview::markdownTextChanged, this, &IssueDetailView::presentMarkdown);
    connect(m_preview, &AttachmentPreview::previewLoadErrorChanged, this, &IssueDetailView::presentPreviewError);

    // The socket is optional; without one the view changes by its own loads and edits alone. The
    // view is the context object, so the connection ends with it.
    if (m_context.socket) {
        connect(m_context.socket, &SocketClient::eventReceived, this,
                [this](const SocketEvent &event) { offer(event.payload); });
    }

    // The signals tell of later changes, so the starting look has to be set by hand. It leaves the
    // view with a title, an empty history and the right page before it is first shown.
    applyColours();
    rebuildHistory();
    updateComments();
    updatePosting();
    updateBar();
    updateState();
}

IssueDetailView::~IssueDetailView() = default;

// A task already held wins over the rest: a reload, or a reload that fails, leaves the content on
// screen. Without a task, loading comes before an error, so a retry shows the spinner even if the
// last message is still set. With no task, no load and no error, as before the first show, it is
// the spinner as well.
IssueDetailView::State IssueDetailView::state() const
{
    if (m_model->isLoading() && !m_model->issue())
        return State::spinner;
    if (m_model->errorMessage() && !m_model->issue())
        return State::error;
    if (m_model->issue())
        return State::content;
    return State::spinner;
}

// Until there is a task the id stands in for its name: for id 42 the bar and the window read
// "Tarea 42".
QString IssueDetailView::title() const
{
    if (const std::optional<Issue> &issue = m_model->issue())
        return issue->title;
    return QStringLiteral("Tarea %1").arg(m_issueID);
}

void IssueDetailView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it comes back into sight, such as after a switch of
    // pages. The flag keeps those from starting a new load.
    if (m_shown)
        return;
    m_shown = true;
    // The screen's own load ends with it; then the latest live event is offered once.
    if (m_context.settings)
        m_model->load(m_issueID, *m_context.settings, m_context.session, IssueDetailViewModel::LoadOrigin::screen);
    // The connection made in the constructor reports events from then on; this takes in one that
    // arrived before the view existed.
    if (m_context.socket && m_context.socket->lastEvent())
        offer(m_context.socket->lastEvent()->payload);
}

// Setting palettes on the child labels sends the palette event to them and not to this view, so
// the calls below don't lead back here.
void IssueDetailView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    // Colours set on labels come from the palette: a light/dark switch rebuilds them.
    applyColours();
    rebuildIssueSections();
    rebuildHistory();
    updateComments();
}

void IssueDetailView::applyColours()
{
    // This icon has no member of its own and is found by its object name, so the name here and the
    // one in the constructor must stay the same.
    if (auto *icon = findChild<QLabel *>(QStringLiteral("errorIcon")))
        icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"), secondaryTextColor(palette())).pixmap(48, 48));
    m_edit->setIcon(symbolIcon(QStringLiteral("square.and.pencil"), palette()));
    m_reload->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), palette()));
    setSecondary(m_errorText);
    setSecondary(m_noComments);
    setSecondary(m_replyMovedNote);
    // Starts from the label's own palette and replaces one role, the one QLabel draws its text
    // with. A colour set this way no longer follows the application's palette, so it has to be set
    // again after each palette change.
    QPalette red = m_commentError->palette();
    red.setColor(QPalette::WindowText, systemRed(palette()));
    m_commentError->setPalette(red);
    // The icon is as high as a line of the message, so it lines up with the first line when the
    // text wraps.
    const int side = QFontMetrics(m_commentError->font()).height();
    m_commentErrorIcon->setPixmap(
        symbolIcon(QStringLiteral("exclamationmark.triangle"), systemRed(palette())).pixmap(side, side));
}

// Serves both the reload button and the retry button. Unlike the first load in showEvent() it
// names no origin, so the model's default origin applies.
void IssueDetailView::reload()
{
    if (m_context.settings)
        m_model->load(m_issueID, *m_context.settings, m_context.session);
}

void IssueDetailView::offer(const IssueRealtimeEvent &event)
{
    if (m_context.settings)
        m_model->apply(event, *m_context.settings, m_context.session);
}

// Sends one comment, as a reply when parentID is set. The composer is freed whatever the outcome,
// but its text is cleared only after success, so a failed comment is still there to send again.
QCoro::Task<> IssueDetailView::submitComment(QString text, std::optional<qint64> parentID)
{
    // Both pointers are taken before the wait. During it the view may be closed, or the tree may
    // drop the reply composer, and a plain pointer would then dangle.
    const QPointer<IssueDetailView> self(this);
    // Chosen now and not after the wait: by then another reply may be open, and its text is not
    // the one that was sent.
    const QPointer<CommentComposer> from = parentID ? m_tree->replyComposer() : m_topComposer;
    if (!m_context.settings) {
        // Leaving without this would keep the composer in its sending state, although nothing was
        // sent.
        if (from)
            from->finishSending();
        co_return;
    }
    const bool posted = co_await m_model->postComment(text, parentID, *m_context.settings, m_context.session);
    // Comes before the check of the view, as it depends on the composer alone. Members of the view
    // may be touched only after the next test.
    if (from)
        from->finishSending();
    if (!self || !posted)
        co_return;
    if (from)
        from->clear();
    setReplyingTo(std::nullopt);
}

// Takes over the draft of a reply whose comment was removed. With "Hola" already in the composer
// and "Gracias" as the draft, the composer then holds "Hola", an empty line and "Gracias"; an
// empty composer gets the draft alone. A draft of nothing but blanks is not moved, and no note is
// shown for it.
void IssueDetailView::keepRemovedReply(const QString &draft, bool wasTyping)
{
    // The reply can no longer be posted under its comment; what was typed goes on in the comment
    // composer (after what is there) rather than vanish with the composer.
    const bool moved = !CommentComposer::trimmedText(draft).isEmpty();
    if (moved) {
        const QString there = m_topComposer->text();
        m_topComposer->setText(there.isEmpty() ? draft : there + QStringLiteral("\n\n") + draft);
        m_replyMovedNote->show();
    }
    if (wasTyping || moved) {
        // textCursor() returns a copy, so moving it has no effect until it is set back. At the end
        // of the text, further typing continues the draft.
        QTextCursor end = m_topComposer->field()->textCursor();
        end.movePosition(QTextCursor::End);
        m_topComposer->field()->setTextCursor(end);
    }
    // The focus moves only if it was in the lost reply; somebody working elsewhere in the page
    // keeps their place.
    if (wasTyping)
        m_topComposer->field()->setFocus();
}

// The one place where the reply target changes, so that the view's copy and the tree's stay equal.
// Passing nullopt closes the reply. The note about a moved draft goes away here, as it concerns
// the reply before this one.
void IssueDetailView::setReplyingTo(std::optional<qint64> commentID)
{
    m_replyMovedNote->hide();
    m_replyingTo = commentID;
    m_tree->setReplyingTo(commentID);
    // Whether the top composer is busy depends on m_replyingTo, so a change of target during a
    // post has to be worked out again.
    updatePosting();
}

void IssueDetailView::openEditor()
{
    const std::optional<Issue> &issue = m_model->issue();
    if (!issue || !m_context.screens)
        return;
    const QPointer<IssueDetailView> self(this);
    // The callback belongs to the editor's request and may be called after this view is gone,
    // hence the guarded pointer. A saved task goes to the model, and the page follows through the
    // model's signals.
    const auto onSaved = [self](const Issue &saved) {
        if (self && self->m_context.settings)
            self->m_model->apply(saved, *self->m_context.settings, self->m_context.session);
    };
    // The sheet is remembered so that its contents can be removed if the task disappears while it
    // is open.
    m_editorSheet = m_context.screens->openIssueEditor(
        m_context, IssueEditorRequest{IssueEditorMode::edit(*issue), {}, {}, {}, onSaved}, this);
}

void IssueDetailView::openPlan()
{
    const std::optional<Issue> &issue = m_model->issue();
    if (!issue || !m_context.screens)
        return;
    m_planSheet = m_context.screens->openPlanSheet(m_context, issue->mapID, issue->id, this);
}

// Copies the error text only on the way to the error page. A failed reload with a task on screen
// therefore shows nothing of it here.
void IssueDetailView::updateState()
{
    switch (state()) {
    case State::spinner: m_pages->setCurrentIndex(0); break;
    case State::error:
        m_errorText->setText(m_model->errorMessage().value_or(QString()));
        m_errorText->setAccessibleName(m_errorText->text());
        m_pages->setCurrentIndex(1);
        break;
    case State::content: m_pages->setCurrentIndex(2); break;
    }
}

void IssueDetailView::updateBar()
{
    m_title->setTitle(title());
    setWindowTitle(title());
    // Without a task there is nothing to edit, so the button is hidden rather than disabled.
    m_edit->setVisible(m_model->issue().has_value());
    // Keeps a second load from being started here during the first. The retry button needs no such
    // step: while a load runs without a task, the spinner page covers it.
    m_reload->setEnabled(!m_model->isLoading());
}

// Gives at most two items, the picture first and the document second. With both paths the
// thumbnail is shown and the photo opens on a click; with just one, that path serves for both. For
// a photo "a.jpg" and no thumbnail, "a.jpg" is shown and opened.
QList<IssueDetailView::MediaItem> IssueDetailView::mediaItems(const AppSettings &settings,
                                                                const std::optional<QString> &photoURL,
                                                                const std::optional<QString> &thumbURL,
                                                                const std::optional<QString> &textURL)
{
    QList<MediaItem> items;
    // Only an absent path falls back to the other one; an empty one resolves to nothing.
    const std::optional<QString> displayPath = thumbURL ? thumbURL : photoURL;
    const std::optional<QString> previewPath = photoURL ? photoURL : thumbURL;
    if (displayPath) {
        const std::optional<QUrl> display = settings.resolveURL(*displayPath);
        const std::optional<QUrl> preview = previewPath ? settings.resolveURL(*previewPath) : std::nullopt;
        // A picture needs both addresses. If either can't be resolved the item is left out, rather
        // than shown as a tile that opens nothing or a button without a picture.
        if (display && preview)
            items.append({*display, *preview, false});
    }
    if (textURL) {
        // A document has no picture, so its address fills both places and the flag tells
        // makeMediaRow() to build a button instead of a tile.
        if (const std::optional<QUrl> text = settings.resolveURL(*textURL))
            items.append({*text, *text, true});
    }
    return items;
}

// The order of the list is the order on screen. A due date that is present but empty counts as
// missing and shows the dash; for the other fields only an absent value does.
QList<QPair<QString, QString>> IssueDetailView::detailRows(const Issue &issue)
{
    const QString none = QStringLiteral("—");
    return {
        {QStringLiteral("Categoría"), issue.category},
        {QStringLiteral("Autor"), issue.createdByUsername.value_or(none)},
        {QStringLiteral("Asignada a"), issue.assignedToUsername.value_or(QStringLiteral("Sin asignar"))},
        {QStringLiteral("Creada"), displayDate(issue.createdAt)},
        {QStringLiteral("Fecha límite"), issue.dueDate && !issue.dueDate->isEmpty() ? *issue.dueDate : none},
        {QStringLiteral("Plano"), issue.mapID ? QStringLiteral("#%1").arg(*issue.mapID) : none},
    };
}

// One decimal is kept: 12.34 and 7 give "x: 12.3 · y: 7.0". asprintf() writes a decimal point
// whatever the user's locale is.
QString IssueDetailView::locationText(double lat, double lng)
{
    return QString::asprintf("x: %.1f · y: %.1f", lat, lng);
}

QString IssueDetailView::displayTitle(const QString &title)
{
    return firstStrongIsolate + oneLine(title) + popDirectionalIsolate;
}

// Asks the style for the gap between two push buttons. A negative answer means the style has no
// such value, and its general horizontal layout spacing is used instead.
int IssueDetailView::barSpacing() const
{
    const int spacing = style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
    return spacing >= 0 ? spacing : style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
}

// "abierta" and "cerrada" give "abierta → cerrada". With a new value alone, that value is the
// text; with an old value alone, or neither, the text is empty.
QString IssueDetailView::changeText(const IssueLog &log)
{
    if (log.oldValue && log.newValue)
        return *log.oldValue + QStringLiteral(" → ") + *log.newValue;
    return log.newValue.value_or(QString());
}

// Builds the sections from scratch, so there is no old widget to bring up to date, and a part the
// task lacks is simply not made. Without a task the container stays empty.
void IssueDetailView::rebuildIssueSections()
{
    clearLayout(m_issueSections->layout());
    // The old tiles and buttons live on until the event loop deletes them, so their pointers are
    // not null yet. Left in the lists, they would still be updated along with the new ones.
    m_tiles.clear();
    m_documentButtons.clear();
    const std::optional<Issue> &loaded = m_model->issue();
    if (!loaded)
        return;
    const Issue &issue = *loaded;
    QLayout *sections = m_issueSections->layout();

    // Header.
    auto *header = new QWidget(m_issueSections);
    header->setObjectName(QStringLiteral("header"));
    QVBoxLayout *headerLayout = sectionLayout(header, 8);
    QLabel *title = makeLabel(displayTitle(issue.title), TextStyle::Title2, font(), header);
    // makeLabel() has just used the display form as the accessible name; this puts back the title
    // without the direction marks and with its own line breaks.
    title->setAccessibleName(issue.title);
    title->setObjectName(QStringLiteral("issueTitle"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setWordWrap(true);
    headerLayout->addWidget(title);
    auto *pills = new QHBoxLayout;
    pills->setSpacing(8);
    pills->addWidget(new TagPill(label(issue.status), color(issue.status), header));
    pills->addWidget(new TagPill(QStringLiteral("Prioridad: ") + label(issue.priority), color(issue.priority), header));
    // The stretch takes the remaining width, so the pills keep their own size at the leading edge.
    pills->addStretch(1);
    headerLayout->addLayout(pills);
    QLabel *description = makeLabel(issue.description, TextStyle::Body, font(), header);
    description->setObjectName(QStringLiteral("description"));
    description->setWordWrap(true);
    makeSelectable(description);
    setSecondary(description);
    headerLayout->addWidget(description);
    sections->addWidget(header);

    // Details.
    auto *details = new QWidget(m_issueSections);
    details->setObjectName(QStringLiteral("details"));
    QVBoxLayout *detailsLayout = sectionLayout(details, 8);
    detailsLayout->addWidget(makeHeading(QStringLiteral("Detalles"), font(), details));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    int row = 0;
    for (const auto &[name, value] : detailRows(issue)) {
        QLabel *nameLabel = makeLabel(name, TextStyle::Callout, font(), details);
        setSecondary(nameLabel);
        QLabel *valueLabel = makeLabel(value, TextStyle::Callout, font(), details);
        valueLabel->setObjectName(QStringLiteral("detailValue"));
        makeSelectable(valueLabel);
        grid->addWidget(nameLabel, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(valueLabel, row, 1, Qt::AlignLeft | Qt::AlignTop);
        ++row;
    }
    // The column of values takes the spare width, which leaves the names as narrow as their
    // longest text and the values right beside them.
    grid->setColumnStretch(1, 1);
    detailsLayout->addLayout(grid);
    sections->addWidget(details);

    // Media.
    if (QWidget *media = makeMediaSection(issue))
        sections->addWidget(media);

    // Location, when the task has both coordinates.
    if (issue.lat && issue.lng) {
        auto *location = new QWidget(m_issueSections);
        location->setObjectName(QStringLiteral("location"));
        QVBoxLayout *locationLayout = sectionLayout(location, 6);
        locationLayout->addWidget(makeHeading(QStringLiteral("Ubicación en el plano"), font(), location));
        QLabel *where = makeLabel(locationText(*issue.lat, *issue.lng), TextStyle::Callout, font(), location);
        where->setObjectName(QStringLiteral("locationText"));
        setSecondary(where);
        locationLayout->addWidget(where);
        // Coordinates can be shown without a plan, but the button needs one to open, so a task
        // with a position and no mapID gets the text alone.
        if (issue.mapID) {
            auto *open = new QToolButton(location);
            open->setObjectName(QStringLiteral("showPlan"));
            open->setText(QStringLiteral("Ver en el plano"));
            open->setAccessibleName(open->text());
            open->setAutoRaise(true);
            open->setCursor(Qt::PointingHandCursor);
            // A fixed colour, which goes stale when the appearance changes; changeEvent() rebuilds
            // this section and so takes it from the new palette.
            QPalette link = open->palette();
            link.setColor(QPalette::ButtonText, accentTextColor(palette()));
            open->setPalette(link);
            connect(open, &QToolButton::clicked, this, &IssueDetailView::openPlan);
            locationLayout->addWidget(open);
        }
        sections->addWidget(location);
    }
    // New tiles and buttons start out idle. A download begun before the rebuild may still be
    // running, and this shows it on them again.
    updateDownloads();
}

// Returns null when there is nothing to show, so that the caller adds neither a heading nor a gap.
QWidget *IssueDetailView::makeMediaSection(const Issue &issue)
{
    if (!m_context.settings)
        return nullptr;
    const QList<MediaItem> original = mediaItems(*m_context.settings, issue.photoURL, issue.thumbURL, issue.textURL);
    const QList<MediaItem> resolution =
        mediaItems(*m_context.settings, issue.resolutionPhotoURL, issue.resolutionThumbURL, issue.resolutionTextURL);
    if (original.isEmpty() && resolution.isEmpty())
        return nullptr;
    auto *media = new QWidget(m_issueSections);
    media->setObjectName(QStringLiteral("media"));
    QVBoxLayout *layout = sectionLayout(media, 12);
    layout->addWidget(makeHeading(QStringLiteral("Evidencia"), font(), media));
    // A group without items leaves no trace: with attachments on the resolution alone, the section
    // has the one title "Resolución". The lambda holds references to locals and must not outlive
    // this call.
    const auto group = [&](const QString &name, const QList<MediaItem> &items) {
        if (items.isEmpty())
            return;
        QLabel *title = makeLabel(name, TextStyle::Subheadline, font(), media);
        QFont semibold = title->font();
        semibold.setWeight(QFont::DemiBold);
        title->setFont(semibold);
        layout->addWidget(title);
        layout->addWidget(makeMediaRow(items, media));
    };
    group(QStringLiteral("Original"), original);
    group(QStringLiteral("Resolución"), resolution);
    return media;
}

// Besides building the row it enters its tiles and buttons in the lists updateDownloads() goes
// through, so a rebuild has to clear those lists beforehand.
QWidget *IssueDetailView::makeMediaRow(const QList<MediaItem> &items, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (const MediaItem &item : items) {
        // Copied because the click handler below outlives the list of items, which ends with
        // makeMediaSection().
        const QUrl previewURL = item.previewURL;
        const auto open = [this, previewURL] { m_preview->openPreview(previewURL); };
        if (item.isDocument) {
            auto *button = new QPushButton(QStringLiteral("Ver documento"), row);
            button->setObjectName(QStringLiteral("documentTile"));
            button->setAccessibleName(QStringLiteral("Ver documento"));
            button->setIcon(symbolIcon(QStringLiteral("doc.text"), palette()));
            button->setAutoDefault(false);
            button->setToolTip(previewURL.fileName());
            // The bar lies inside the button, centred by a layout of its own, and stays hidden
            // until updateDownloads() finds a download of this address.
            QProgressBar *spinner = makeSpinner(QSize(40, 6), button);
            auto *spinnerLayout = new QHBoxLayout(button);
            spinnerLayout->setContentsMargins(0, 0, 0, 0);
            spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
            spinner->hide();
            connect(button, &QPushButton::clicked, this, open);
            layout->addWidget(button, 0, Qt::AlignVCenter);
            m_documentButtons.append({button, previewURL});
        } else {
            auto *tile = new MediaTile(item.displayURL, previewURL, row);
            connect(tile, &MediaTile::clicked, this, open);
            layout->addWidget(tile, 0, Qt::AlignVCenter);
            m_tiles.append(tile);
        }
    }
    layout->addStretch(1);
    return row;
}

// Goes through the whole set on each change instead of tracking which download started or ended,
// so it can be called at any time with the same result. Two items with the same address show the
// same state.
void IssueDetailView::updateDownloads()
{
    for (const QPointer<MediaTile> &tile : std::as_const(m_tiles)) {
        if (tile)
            tile->setDownloading(m_preview->isDownloading(tile->previewURL()));
    }
    for (const auto &[button, url] : std::as_const(m_documentButtons)) {
        if (!button)
            continue;
        const bool downloading = m_preview->isDownloading(url);
        // A disabled button can't ask for the same document again while it is on its way.
        button->setEnabled(!downloading);
        button->setText(downloading ? QString() : QStringLiteral("Ver documento"));
        button->setIcon(downloading ? QIcon() : symbolIcon(QStringLiteral("doc.text"), palette()));
        // Without text and icon the button would shrink to almost nothing; 120 pixels leave room
        // for the bar of 40. Zero gives the width back to the button's own hint.
        button->setMinimumWidth(downloading ? 120 : 0);
        if (auto *spinner = button->findChild<QProgressBar *>())
            spinner->setVisible(downloading);
    }
}

// The heading is made on each run because clearLayout() takes it away with the rows. An empty log
// gets one line of text in place of the grid.
void IssueDetailView::rebuildHistory()
{
    clearLayout(m_history->layout());
    QLayout *layout = m_history->layout();
    layout->addWidget(makeHeading(QStringLiteral("Historial"), font(), m_history));
    const QList<IssueLog> &logs = m_model->logs();
    if (logs.isEmpty()) {
        QLabel *empty = makeLabel(QStringLiteral("Sin cambios registrados."), TextStyle::Callout, font(), m_history);
        empty->setObjectName(QStringLiteral("noHistory"));
        setSecondary(empty);
        layout->addWidget(empty);
        return;
    }
    auto *rows = new QWidget(m_history);
    rows->setObjectName(QStringLiteral("historyRows"));
    auto *grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 130);
    int row = 0;
    for (const IssueLog &log : logs) {
        QLabel *date = makeLabel(displayDate(log.createdAt), TextStyle::Caption, font(), rows);
        setSecondary(date);
        // The fixed width, equal to the column's minimum, keeps the actions in one line below each
        // other however long the dates are.
        date->setFixedWidth(130);
        QLabel *action = makeLabel(IssueLog::label(log.action), TextStyle::Callout, font(), rows);
        action->setObjectName(QStringLiteral("historyAction"));
        QFont medium = action->font();
        medium.setWeight(QFont::Medium);
        action->setFont(medium);
        QLabel *change = makeLabel(changeText(log), TextStyle::Callout, font(), rows);
        change->setObjectName(QStringLiteral("historyChange"));
        change->setWordWrap(true);
        setSecondary(change);
        grid->addWidget(date, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(action, row, 1, Qt::AlignLeft | Qt::AlignTop);
        // Only a top alignment: the wrapped text takes the column's width and the height it needs there.
        grid->addWidget(change, row, 2, Qt::AlignTop);
        ++row;
    }
    // Gives the spare width to the description of the change, the one text in the row that wraps.
    grid->setColumnStretch(2, 1);
    layout->addWidget(rows);
}

// Serves the signals for the comments and for their error, so it refreshes both. The row is hidden
// as a whole, as hiding the text alone would leave the warning icon behind.
void IssueDetailView::updateComments()
{
    const bool empty = m_model->comments().isEmpty();
    // The comments first: the tree keeps the focus where it is, which hiding it would move on.
    m_tree->setComments(m_model->comments());
    m_noComments->setVisible(empty);
    m_tree->setVisible(!empty);
    const std::optional<QString> &error = m_model->commentError();
    m_commentError->setText(error.value_or(QString()));
    m_commentError->setAccessibleName(m_commentError->text());
    m_commentErrorRow->setVisible(error.has_value());
}

// While a reply is open, a running post marks the tree and leaves the top composer free. Once the
// reply is closed, a post still running makes the top composer busy.
void IssueDetailView::updatePosting()
{
    const bool posting = m_model->isPostingComment();
    m_tree->setPosting(posting);
    // The top composer is busy only while no reply composer is open.
    m_topComposer->setBusy(posting && !m_replyingTo);
}

void IssueDetailView::presentPreviewFile()
{
    if (!m_preview->previewFile())
        return;
    // Copied first: closing the sheet shown before may clear the preview's fields.
    const QString file = *m_preview->previewFile();
    const QString name = m_preview->previewName();
    // Identifies the file this sheet is for. If the sheet for 3 closes when the preview is already
    // at 4, the numbers differ and the newer file is kept.
    const quint64 serial = m_preview->previewFileSerial();
    // The old sheet closes before the new one is stored, because m_previewSheet has room for one.
    if (m_previewSheet)
        m_previewSheet->close();
    auto *window = new AttachmentPreviewWindow(file, name);
    // The callback may be called after the view and its preview are gone, so it checks the pointer
    // before the serial.
    const QPointer<AttachmentPreview> preview(m_preview);
    m_previewSheet = openSheet(this, window,
                               {QStringLiteral("AttachmentPreviewSheet"), name, QSize(720, 560), false,
                                [preview, serial] {
                                    // A later preview may have replaced this one meanwhile.
                                    if (preview && preview->previewFileSerial() == serial)
                                        preview->clearPreviewFile();
                                }});
    connect(window, &AttachmentPreviewWindow::closeRequested, window, [window] { dismissSheet(window); });
}

// Works as presentPreviewFile() does, with a serial of its own, so a document and a file can be
// open side by side and closing one doesn't clear the other.
void IssueDetailView::presentMarkdown()
{
    if (!m_preview->markdownText())
        return;
    // Copied first: closing the sheet shown before may clear the preview's fields.
    const QString text = *m_preview->markdownText();
    const QString title = m_preview->markdownTitle().value_or(QStringLiteral("Documento"));
    const quint64 serial = m_preview->markdownSerial();
    if (m_markdownSheet)
        m_markdownSheet->close();
    auto *viewer = new MarkdownDocumentView(title, text);
    const QPointer<AttachmentPreview> preview(m_preview);
    m_markdownSheet = openSheet(this, viewer,
                                {QStringLiteral("MarkdownDocumentViewSheet"), title, QSize(620, 560), false,
                                 [preview, serial] {
                                     if (preview && preview->markdownSerial() == serial)
                                         preview->clearMarkdown();
                                 }});
    // The sheet opens at 620 by 560 and can be made smaller, but not below a size at which the
    // text is still readable.
    m_markdownSheet->setMinimumSize(480, 400);
    connect(viewer, &MarkdownDocumentView::closeRequested, viewer, [viewer] { dismissSheet(viewer); });
}

// One alert serves for a series of failures: if another comes while it is open, the text is
// replaced instead of a second box being stacked on the first.
void IssueDetailView::presentPreviewError()
{
    const std::optional<QString> &error = m_preview->previewLoadError();
    if (!error)
        return;
    if (!m_previewAlert) {
        m_previewAlert = new QMessageBox(this);
        m_previewAlert->setObjectName(QStringLiteral("previewAlert"));
        m_previewAlert->setWindowModality(Qt::WindowModal);
        // The box frees itself on closing; with the view as its parent it would otherwise stay in
        // memory until the view ends.
        m_previewAlert->setAttribute(Qt::WA_DeleteOnClose);
        m_previewAlert->setIcon(QMessageBox::Warning);
        m_previewAlert->setText(QStringLiteral("No se pudo abrir el archivo"));
        m_previewAlert->setWindowTitle(QStringLiteral("No se pudo abrir el archivo"));
        QPushButton *ok = m_previewAlert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        ok->setAccessibleName(QStringLiteral("OK"));
        // Ties Escape to the one button, so the keyboard closes the box in the same way as a
        // click.
        m_previewAlert->setEscapeButton(ok);
        const QPointer<AttachmentPreview> preview(m_preview);
        // finished comes however the box is closed, so the error is cleared by the button and by
        // Escape alike.
        connect(m_previewAlert, &QMessageBox::finished, this, [preview] {
            if (preview)
                preview->clearPreviewLoadError();
        });
        m_previewAlert->setInformativeText(*error);
        // open() returns at once and blocks only the window it belongs to. exec() would run a
        // nested event loop here, inside the preview's signal.
        m_previewAlert->open();
    } else {
        m_previewAlert->setInformativeText(*error);
    }
}
