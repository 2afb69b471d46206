#pragma once

#include "core/Attachment.h"
#include "core/LibraryMap.h"
#include "ui/ScreenContext.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class MapLibraryListModel;
class MapLibraryRowDelegate;
class MapLibraryViewModel;
class PlanUnavailableView;
class QCheckBox;

class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVariantAnimation;

// The plan library, shown as a sheet from the plan screen: every plan with its layers under it,
// archived ones on request, with upload (a picked image and a name), archive or restore, and
// deletion after a confirmation. Work the user started goes on when the sheet closes.
class MapLibraryView : public QWidget
{
    Q_OBJECT

public:
    enum class Content { loading, empty, list };

    explicit MapLibraryView(const ScreenContext &context, QWidget *parent = nullptr);

    MapLibraryViewModel *model() const { return m_model; }
    MapLibraryListModel *listModel() const { return m_listModel; }
    QListView *listView() const { return m_list; }
    MapLibraryRowDelegate *rowDelegate() const { return m_delegate; }
    QCheckBox *archivedCheckBox() const { return m_archived; }
    QPushButton *uploadButton() const { return m_upload; }
    Content content() const;

    // The file importer's outcome: the picked file is read and the name prompt opens, or the
    // error alert says why it could not be read.
    void filePicked(const QString &path);
    // The deletion confirmation for a plan, and the name prompt for the picked image.
    QDialog *confirmDeletion(const LibraryMap &map);
    QDialog *namePrompt() const { return m_namePrompt; }
    QDialog *errorAlert() const { return m_errorAlert; }
    std::optional<Attachment> pendingImage() const { return m_pendingImage; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void pickFile();
    void upload(const QString &typedName);
    void refreshContent();
    void refreshBusy();
    void turnBusyMark(const QVariant &degrees);
    void showError();
    void loadThumbnails();
    QCoro::Task<> loadThumbnail(QString address);

    ScreenContext m_context;
    MapLibraryViewModel *m_model = nullptr;
    MapLibraryListModel *m_listModel = nullptr;
    MapLibraryRowDelegate *m_delegate = nullptr;
    bool m_loaded = false;
    std::optional<Attachment> m_pendingImage;
    QString m_nameInput;
    QPointer<QDialog> m_namePrompt;
    QPointer<QDialog> m_errorAlert;
    QSet<QString> m_thumbnailsRequested;

    QVariantAnimation *m_busyTurn = nullptr; // turns a busy row's mark
    QProgressBar *m_busy = nullptr;
    QPushButton *m_upload = nullptr;
    QCheckBox *m_archived = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_loadingPage = nullptr;
    PlanUnavailableView *m_emptyPage = nullptr;
    QWidget *m_listPage = nullptr;
    QListView *m_list = nullptr;
};
