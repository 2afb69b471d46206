#pragma once

#include "ui/ScreenContext.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class AttachmentPreview;
class CommentComposer;
class CommentTree;
class IssueDetailViewModel;
class IssueTitleLabel;
class MediaTile;
class QDialog;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
struct Issue;
struct IssueLog;
struct IssueRealtimeEvent;

// The screen of one task, opened by its id: a spinner while the first load runs, "No se pudo abrir
// la tarea" with "Reintentar" when it fails (or the task was deleted), and otherwise one scrolling
// column, at most 760 wide, with the header, details, media, position on the plan, history and
// threaded comments. Its bar opens the editor ("Editar") and reloads ("Recargar"); live events of
// this task keep it current. Attachments open in the app's own previews.
class IssueDetailView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint64 issueID READ issueID CONSTANT)

public:
    enum class State { spinner, error, content };

    // One tile of the media section: a photo (its thumbnail shown) or a text document.
    struct MediaItem
    {
        QUrl displayURL;
        QUrl previewURL;
        bool isDocument = false;
        bool operator==(const MediaItem &) const = default;
    };

    static constexpr int maximumColumnWidth = 760;
    // Shown when a reload left out the comment being answered and what was typed moved on.
    static inline const QString replyMovedText =
        QStringLiteral("El comentario al que respondías se ha eliminado; tu respuesta ha pasado al cuadro de comentario.");

    IssueDetailView(const ScreenContext &context, qint64 issueID, QWidget *parent = nullptr);
    ~IssueDetailView() override;

    qint64 issueID() const { return m_issueID; }
    IssueDetailViewModel *model() const { return m_model; }
    AttachmentPreview *preview() const { return m_preview; }
    State state() const;
    // The navigation title: the task's title once loaded, else "Tarea " and the id.
    QString title() const;
    std::optional<qint64> replyingTo() const { return m_replyingTo; }

    QPushButton *editButton() const { return m_edit; }
    QPushButton *reloadButton() const { return m_reload; }
    QPushButton *retryButton() const { return m_retry; }
    CommentComposer *topComposer() const { return m_topComposer; }
    CommentTree *commentTree() const { return m_tree; }
    QWidget *column() const { return m_column; }

    // Starts a load that runs to its end ("Recargar", "Reintentar").
    void reload();
    // Posts a comment or a reply; on success clears the composer it came from and closes the
    // reply composer; on failure changes nothing here (the text stays where it was typed).
    QCoro::Task<> submitComment(QString text, std::optional<qint64> parentID);

    // The tiles of one group: the photo (thumbnail first for display, photo first for preview)
    // and the document, each only when its paths resolve.
    static QList<MediaItem> mediaItems(const AppSettings &settings, const std::optional<QString> &photoURL,
                                       const std::optional<QString> &thumbURL, const std::optional<QString> &textURL);
    // The label and value texts of the details grid, in order.
    static QList<QPair<QString, QString>> detailRows(const Issue &issue);
    // "x: 12.3 · y: 7.0"
    static QString locationText(double lat, double lng);
    // A title as the screen shows it: on one line (line breaks as spaces) and in a directional
    // isolate, so neither its breaks nor its direction marks reach the text around it.
    static QString displayTitle(const QString &title);
    // The space the platform puts between the bar's buttons.
    int barSpacing() const;
    // The change of a history entry: "old → new", the new value alone, or nothing.
    static QString changeText(const IssueLog &log);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColours();
    void offer(const IssueRealtimeEvent &event);
    void openEditor();
    void openPlan();
    void updateState();
    void updateBar();
    void rebuildIssueSections();
    void rebuildHistory();
    void updateComments();
    void updatePosting();
    void updateDownloads();
    void setReplyingTo(std::optional<qint64> commentID);
    void keepRemovedReply(const QString &draft, bool wasTyping);
    void presentPreviewFile();
    void presentMarkdown();
    void presentPreviewError();
    QWidget *makeMediaSection(const Issue &issue);
    QWidget *makeMediaRow(const QList<MediaItem> &items, QWidget *parent);

    ScreenContext m_context;
    const qint64 m_issueID;
    IssueDetailViewModel *m_model = nullptr;
    AttachmentPreview *m_preview = nullptr;
    std::optional<qint64> m_replyingTo;
    bool m_shown = false;

    IssueTitleLabel *m_title = nullptr;
    QPushButton *m_edit = nullptr;
    QPushButton *m_reload = nullptr;
    QStackedWidget *m_pages = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_issueSections = nullptr;
    QWidget *m_history = nullptr;
    QLabel *m_noComments = nullptr;
    CommentTree *m_tree = nullptr;
    QWidget *m_commentErrorRow = nullptr;
    QLabel *m_commentErrorIcon = nullptr;
    QLabel *m_commentError = nullptr;
    QLabel *m_replyMovedNote = nullptr;
    CommentComposer *m_topComposer = nullptr;

    QList<QPointer<MediaTile>> m_tiles;
    QList<QPair<QPointer<QPushButton>, QUrl>> m_documentButtons;
    QPointer<QDialog> m_editorSheet;
    QPointer<QDialog> m_planSheet;
    QPointer<QDialog> m_previewSheet;
    QPointer<QDialog> m_markdownSheet;
    QPointer<QMessageBox> m_previewAlert;
};
