/*
 * Shows one local file under a header with its name and a close button, as a picture, a PDF, text
 * or a plain information page, chosen from the extension alone. The constructor builds the whole
 * layout at once; a PDF is loaded there and then, while pictures and text are read off the GUI
 * thread and filled in later. A picture starts as a loading view that loadImage() swaps for a
 * zoomable canvas or a failure view. The window holds the image, the PDF document and the text
 * source that its child views draw from, so these must stay in place while the views use them.
 */
#include "tasks/AttachmentPreviewWindow.h"

#include "core/MultipartForm.h"
#include "ui/RemoteImageLoader.h"
#include "tasks/DocumentReading.h"
#include "tasks/TextColumn.h"
#include "ui/ContentUnavailableView.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr qreal minimumZoom = 0.05;
constexpr qreal maximumZoom = 8;
constexpr qreal zoomStep = 1.25;

QToolButton *zoomButton(const QString &symbol, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, parent->palette()));
    button->setToolTip(name);
    // The button has an icon and no text, so the name is also what a screen reader announces.
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    return button;
}

// Paints the image at the canvas's size; only the exposed part is drawn, so zooming in makes no
// enlarged copy of the picture.
class ImageCanvas : public QWidget
{
public:
    ImageCanvas(const QImage &image, QWidget *parent)
        : QWidget(parent)
        , m_image(image)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The target is the whole widget, not the exposed part: the painter's clip limits the
        // work. The aspect ratio holds because setZoom() sizes the canvas in proportion to the
        // image.
        painter.drawImage(QRectF(rect()), m_image);
    }

private:
    // A reference, so the image must outlive the canvas; binding a temporary here would leave it
    // dangling. The window passes its own m_image.
    const QImage &m_image;
};

} // namespace

// Expects the extension without its dot, in any case: "JPG" gives image, while an empty or unknown
// one falls through to other. The file's bytes are not looked at.
AttachmentPreviewWindow::Kind AttachmentPreviewWindow::kindForExtension(const QString &extension)
{
    const QString ext = extension.toLower();
    static const QStringList images{u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"webp"_s, u"bmp"_s};
    static const QStringList texts{u"txt"_s, u"text"_s, u"log"_s, u"csv"_s, u"md"_s, u"markdown"_s};
    if (images.contains(ext))
        return Kind::image;
    if (ext == u"pdf"_s)
        return Kind::pdf;
    if (texts.contains(ext))
        return Kind::text;
    return Kind::other;
}

// Exactly one of the four kinds applies, so content is set by the time it joins the layout.
AttachmentPreviewWindow::AttachmentPreviewWindow(const QString &path, const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
{
    setObjectName(QStringLiteral("AttachmentPreviewWindow"));
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    auto *title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(textStyleFont(TextStyle::Headline));
    // Measured with the font set just before, so the order matters. A name wider than 420 pixels
    // loses its middle, which keeps the extension visible; the tooltip and accessible name carry
    // it whole.
    title->setText(title->fontMetrics().elidedText(name, Qt::ElideMiddle, 420));
    title->setToolTip(name);
    title->setAccessibleName(name);
    header->addWidget(title, 1);

    m_kind = kindForExtension(QFileInfo(path).suffix());
    QWidget *content = nullptr;
    if (m_kind == Kind::image) {
        // Kept because the zoom buttons join the header later, once the picture has decoded.
        m_header = header;
        content = makeLoadingView();
    }
    if (m_kind == Kind::pdf) {
        m_pdf = new QPdfDocument(this);
        // Loading from a path finishes within the call, so the result already decides between the
        // pages and the failure view.
        if (m_pdf->load(path) == QPdfDocument::Error::None) {
            content = makePdfView();
        } else {
            m_failure = pdfFailureText;
            content = makeFailureView(m_failure);
        }
    }
    if (m_kind == Kind::text)
        content = makeTextView(path);
    if (m_kind == Kind::other)
        content = makeInfoView(path);

    auto *close = new QPushButton(QStringLiteral("Cerrar"), this);
    close->setAccessibleName(QStringLiteral("Cerrar"));
    close->setAutoDefault(false);
    // The button closes nothing itself; whoever listens to the signal decides what happens.
    connect(close, &QPushButton::clicked, this, &AttachmentPreviewWindow::closeRequested);
    header->addWidget(close);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider);
    layout->addWidget(content, 1);
    setMinimumSize(480, 400);
    // Started once the layout it replaces the loading view in exists: a decode may end at once.
    if (m_kind == Kind::image)
        loadImage(path, imageBound());
}

AttachmentPreviewWindow::~AttachmentPreviewWindow()
{
    *m_imageCancelled = true;
    // The column lets go of its source before the source goes.
    delete m_textColumn;
}

// Path and bound are taken by value because the coroutine outlives the caller's arguments once it
// suspends.
QCoro::Task<> AttachmentPreviewWindow::loadImage(QString path, QSize bound)
{
    // The window may be deleted during the wait. The coroutine still resumes then, and must not
    // touch a member.
    const QPointer<AttachmentPreviewWindow> self(this);
    QImage image;
    try {
        // Read, measured and decoded off the GUI thread, through the same bounded decode as every
        // downloaded picture; it stops when the window goes.
        image = co_await loadPictureFile(path, bound, m_imageCancelled);
    } catch (const std::exception &) {
        // A thrown error becomes a null image, so it takes the same failure path as a picture that
        // yields nothing.
        image = QImage();
    }
    if (!self)
        co_return;
    QWidget *content = nullptr;
    // Stored before the view is built: makeImageView() reads its size and the canvas refers to
    // this member.
    m_image = std::move(image);
    if (m_image.isNull()) {
        m_failure = imageFailureText;
        content = makeFailureView(m_failure);
    } else {
        QToolButton *out = zoomButton(QStringLiteral("minus.magnifyingglass"), QStringLiteral("Alejar"), this);
        QToolButton *in = zoomButton(QStringLiteral("plus.magnifyingglass"), QStringLiteral("Acercar"), this);
        connect(out, &QToolButton::clicked, this, [this] { setZoom(m_zoom / zoomStep); });
        connect(in, &QToolButton::clicked, this, [this] { setZoom(m_zoom * zoomStep); });
        // Before the close button, as the title's neighbours.
        m_header->insertWidget(1, out);
        // The header now runs title 0, zoom out 1, zoom in 2, close 3.
        m_header->insertWidget(2, in);
        content = makeImageView();
    }
    // replaceWidget() hands back the old layout item and leaves the old widget alive, so both need
    // deleting.
    delete layout()->replaceWidget(m_loadingView, content);
    delete m_loadingView;
    m_loadingView = nullptr;
    m_imageLoading = false;
    // Sent after a failure too, and last, so a listener finds the final view and state.
    emit imageLoaded();
}

QWidget *AttachmentPreviewWindow::makeLoadingView()
{
    m_loadingView = new QWidget(this);
    m_loadingView->setObjectName(QStringLiteral("AttachmentPreviewLoading"));
    auto *layout = new QVBoxLayout(m_loadingView);
    auto *busy = new QProgressBar(m_loadingView);
    // An empty range makes the bar a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    busy->setAccessibleName(QStringLiteral("Cargando"));
    layout->addStretch(1);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    m_imageLoading = true;
    return m_loadingView;
}

// The screen's usable area in physical pixels: 1920 by 1040 at a ratio of 2 gives 3840 by 2080.
// Without a screen a fixed size stands in, and neither side drops below 1.
QSize AttachmentPreviewWindow::imageBound() const
{
    const QScreen *shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown)
        return {4096, 4096};
    return (QSizeF(shown->availableSize()) * shown->devicePixelRatio()).toSize().expandedTo(QSize(1, 1));
}

// Needs a non-null m_image, since the fit divides by its width and height.
QWidget *AttachmentPreviewWindow::makeImageView()
{
    m_imageCanvas = new ImageCanvas(m_image, this);
    m_imageCanvas->setAccessibleName(m_name);
    m_imageArea = new QScrollArea(this);
    m_imageArea->setObjectName(QStringLiteral("AttachmentPreviewImage"));
    m_imageArea->setFrameShape(QFrame::NoFrame);
    m_imageArea->setAlignment(Qt::AlignCenter);
    m_imageArea->setWidget(m_imageCanvas);
    // The canvas leaves wheel events unhandled, so they pass up to the viewport, where
    // eventFilter() catches them before the area scrolls.
    m_imageArea->viewport()->installEventFilter(this);
    // Starts fitted to the window's usual size, never enlarged.
    const QSize room = sizeHint() - QSize(40, 100);
    // With room for 900 by 600, a 3000 by 1500 image starts at min(1, 0.3, 0.4) = 0.3 and a 200 by
    // 100 one at 1. setZoom() still applies its lower limit.
    setZoom(std::min({1.0, qreal(room.width()) / m_image.width(), qreal(room.height()) / m_image.height()}));
    return m_imageArea;
}

QWidget *AttachmentPreviewWindow::makeFailureView(const QString &text)
{
    auto *view = new ContentUnavailableView(text, QStringLiteral("exclamationmark.triangle"), this);
    view->setObjectName(QStringLiteral("AttachmentPreviewFailure"));
    view->setDescription(m_name);
    return view;
}

void AttachmentPreviewWindow::setZoom(qreal zoom)
{
    // Without an image there is no canvas to resize.
    if (m_image.isNull())
        return;
    m_zoom = std::clamp(zoom, minimumZoom, maximumZoom);
    // A very flat image could round to nothing: 1000 by 4 at 0.05 is 50 by 0, raised to 50 by 1.
    m_imageCanvas->resize((QSizeF(m_image.size()) * m_zoom).toSize().expandedTo(QSize(1, 1)));
    m_imageCanvas->update();
}

bool AttachmentPreviewWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Control and the wheel zoom the image; the wheel alone scrolls it.
    if (m_imageArea && watched == m_imageArea->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // A purely sideways turn has no vertical delta and leaves the zoom alone.
            if (wheel->angleDelta().y() != 0)
                setZoom(wheel->angleDelta().y() > 0 ? m_zoom * zoomStep : m_zoom / zoomStep);
            // Swallowed even when the zoom did not change, so the area does not scroll while
            // Control is held.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *AttachmentPreviewWindow::makePdfView()
{
    auto *view = new QPdfView(this);
    view->setObjectName(QStringLiteral("AttachmentPreviewPdf"));
    view->setAccessibleName(m_name);
    // The view does not take ownership; the document stays a child of the window.
    view->setDocument(m_pdf);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    return view;
}

QLabel *AttachmentPreviewWindow::makeTextLimitNotice(QWidget *parent)
{
    auto *notice = new QLabel(textLimitNotice, parent);
    notice->setObjectName(QStringLiteral("TextLimitNotice"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setFont(textStyleFont(TextStyle::Callout, parent->font()));
    notice->setAccessibleName(textLimitNotice);
    notice->setContentsMargins(16, 8, 16, 8);
    QPalette colours = notice->palette();
    colours.setColor(QPalette::WindowText, secondaryTextColor(colours));
    notice->setPalette(colours);
    return notice;
}

namespace {

// Also sets how often a running read can notice that it should stop: after each piece.
constexpr qint64 previewPieceBytes = 256 * 1024;

// The file's first textLimitBytes as text, read a piece at a time until the window goes. Runs off
// the GUI thread.
QString readPreviewText(const QString &path, const DocumentReading::Stop &stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Bytes that are not UTF-8 show as replacement characters instead of failing the preview.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text;
    for (qint64 left = AttachmentPreviewWindow::textLimitBytes; left > 0;) {
        const QByteArray bytes = file.read(std::min(left, previewPieceBytes));
        // End of file and a read error both end here, keeping the text read so far.
        if (bytes.isEmpty())
            break;
        left -= bytes.size();
        // The decoder carries state between pieces, so a character whose bytes straddle two reads
        // still decodes whole.
        text += decoder.decode(bytes);
        if (!stop.piece())
            return {};
    }
    return text;
}

} // namespace

QWidget *AttachmentPreviewWindow::makeTextView(const QString &path)
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A file of exactly the limit is shown complete and gets no notice.
    if (QFileInfo(path).size() > textLimitBytes)
        layout->addWidget(makeTextLimitNotice(page));
    // The text is read and decoded away from the window; the column then lays out only what is
    // near its view, whatever the length and shape of the lines.
    m_textColumn = new TextColumn(page);
    m_textColumn->setObjectName(QStringLiteral("AttachmentPreviewText"));
    m_textColumn->setAccessibleName(m_name);
    layout->addWidget(m_textColumn, 1);
    m_textReading = std::make_unique<DocumentReading>();
    auto *reading = new QFutureWatcher<QString>(this);
    connect(reading, &QFutureWatcherBase::finished, this, [this, reading] {
        // Deletion waits for the event loop, so the result can still be read below.
        reading->deleteLater();
        // The column gets a bare pointer; the window owns the source and must keep it while the
        // column uses it.
        m_textSource = std::make_unique<PlainTextSource>(reading->result(), m_textColumn->font());
        m_textColumn->setSource(m_textSource.get());
        m_textRendered = true;
        emit textRendered();
    });
    // The future is set after connecting, so a read that ends at once is not missed. The path is
    // captured by value because the work runs on after this function returns.
    reading->setFuture(m_textReading->read<QString>([path](const DocumentReading::Stop &stop) {
        return readPreviewText(path, stop);
    }));
    return page;
}

QWidget *AttachmentPreviewWindow::makeInfoView(const QString &path)
{
    const QFileInfo info(path);
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("AttachmentPreviewInfo"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    auto *icon = new QLabel(page);
    icon->setPixmap(symbolIcon(QStringLiteral("doc"), palette()).pixmap(48, 48));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    // The shown name is the one given to the window, while the type is worked out from the name of
    // the file on disk; the contents are not read.
    const QStringList lines{m_name, MultipartForm::mimeType(info.fileName()),
                            QLocale().formattedDataSize(info.size())};
    for (const QString &line : lines) {
        auto *label = new QLabel(line, page);
        // Markup in a file name appears literally instead of being rendered.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAccessibleName(line);
        if (line == m_name)
            label->setFont(textStyleFont(TextStyle::Headline));
        layout->addWidget(label);
    }
    layout->addStretch(1);
    // Matches the stretch at the end, so the block sits centred vertically.
    layout->insertStretch(0, 1);
    return page;
}
