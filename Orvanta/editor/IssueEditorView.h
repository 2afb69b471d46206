#pragma once

#include "core/Attachment.h"
#include "ui/ScreenContext.h"
#include "ui/ScreenRegistry.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AttachmentField;
class IssueEditorViewModel;
class MapCoordinatePicker;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// The one sheet through which tasks are created and changed: the draft of its model as a form
// (data, classification, in create mode the position on the plan, attachments, in edit mode the
// resolution proof), with the model's problems and error in the footer, "Cancelar" and the save
// button. A plan image can be uploaded from the form without leaving it.
//
// Every control edits the model's draft; a list that arrives later refills its picker without
// touching the draft. The save and the plan upload run to their end even when the sheet has been
// closed meanwhile: a save the server accepted always reaches onSaved, and then the sheet closes
// itself if it is still open. onSaved is never called for "Cancelar", a failed save or a plan
// upload.
class IssueEditorView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize sheetSize{560, 640};

    IssueEditorView(const ScreenContext &context, const IssueEditorRequest &request, QWidget *parent = nullptr);
    ~IssueEditorView() override;

    // The editor in a window-modal sheet over `opener`, loading its lists as it opens.
    static QDialog *openSheet(const ScreenContext &context, const IssueEditorRequest &request, QWidget *opener);

    IssueEditorViewModel *model() const { return m_model; }

    // The save button (and Return): a no-op while a save runs.
    void save();
    // "Cancelar": closes the sheet, nothing else.
    void cancel();
    // "Subir plano nuevo…": the image dialog, then the name prompt.
    void chooseMapImage();
    // What the image dialog does with the picked file: reads it and asks for the plan's name.
    void importMapImage(const QString &path);
    QDialog *mapNamePrompt() const { return m_mapNamePrompt; }
    std::optional<Attachment> pendingMapImage() const { return m_pendingMapImage; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildDataSection();
    QWidget *buildClassificationSection();
    QWidget *buildPositionSection();
    QWidget *buildAttachmentSection(bool resolution);
    void addSection(QVBoxLayout *column, const QString &title, QWidget *content);
    void bindModel();

    void syncDraft();
    void refreshCategories();
    void refreshMaps();
    void refreshAssignees();
    void refreshMapUpload();
    void refreshFooter();
    void refreshSaveButton();
    void updateColors();

    void uploadPendingMap(const QString &name);
    QCoro::Task<> runSave();
    QCoro::Task<> runMapUpload(QString name, Attachment image);

    ScreenContext m_context;
    std::function<void(const Issue &)> m_onSaved;
    IssueEditorViewModel *m_model = nullptr;
    bool m_isCreate = true;
    bool m_referenceDataRequested = false;
    std::optional<Attachment> m_pendingMapImage;
    QString m_mapNameInput;
    QPointer<QDialog> m_mapNamePrompt;

    QLabel *m_headerTitle = nullptr;
    QProgressBar *m_referenceBusy = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_category = nullptr;
    QPushButton *m_existingCategories = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QFormLayout *m_classification = nullptr;
    QComboBox *m_status = nullptr;
    QComboBox *m_priority = nullptr;
    QCheckBox *m_hasDueDate = nullptr;
    QDateEdit *m_dueDate = nullptr;
    QComboBox *m_mapPicker = nullptr;
    QSpinBox *m_mapStepper = nullptr;
    QPushButton *m_uploadMap = nullptr;
    QProgressBar *m_mapUploadBusy = nullptr;
    QLabel *m_mapUploadError = nullptr;
    QComboBox *m_assignee = nullptr;
    MapCoordinatePicker *m_positionPicker = nullptr;
    QLineEdit *m_x = nullptr;
    QLineEdit *m_y = nullptr;
    AttachmentField *m_photo = nullptr;
    AttachmentField *m_document = nullptr;
    AttachmentField *m_resolutionPhoto = nullptr;
    AttachmentField *m_resolutionDocument = nullptr;
    QWidget *m_problems = nullptr;
    QVBoxLayout *m_problemsLayout = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_saveBusy = nullptr;
};
