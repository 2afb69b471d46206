#pragma once

#include "core/Attachment.h"
#include "core/Issue.h"
#include "core/IssueDraft.h"
#include "core/IssueEditorMode.h"
#include "core/MapRef.h"
#include "core/UserRef.h"
#include "ui/ScreenWork.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AppSettings;
class SessionStore;
struct APIError;

// The state of the task editor sheet: its mode, the draft it edits, the lists its pickers offer
// (categories, assignable users, root plans) and the outcome of its three server operations.
//
// Loading the lists is the sheet's own work and ends with it. Saving and uploading a plan are
// started by a button and run to their end even when the sheet (and this model) went first; they
// report here only while the model still exists, and submit() hands the saved task back anyway.
// Confined to the GUI thread.
class IssueEditorViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList categories READ categories NOTIFY categoriesChanged)
    Q_PROPERTY(bool isLoadingReferenceData READ isLoadingReferenceData NOTIFY isLoadingReferenceDataChanged)
    Q_PROPERTY(bool isUploadingMap READ isUploadingMap NOTIFY isUploadingMapChanged)
    Q_PROPERTY(QString mapUploadError READ mapUploadErrorText NOTIFY mapUploadErrorChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(QStringList problems READ problems NOTIFY problemsChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY errorMessageChanged)

public:
    static inline const QString noChangesText = QStringLiteral("No has hecho ningún cambio.");
    static inline const QString uploadRefusedText = QStringLiteral(
        "El archivo supera el límite de 8 MB o su formato no está permitido (imágenes: JPG, PNG, WebP, GIF; "
        "documentos: PDF, TXT, MD).");
    static inline const QString forbiddenText = QStringLiteral(
        "No puedes editar esta tarea: no eres su autor, ni la persona asignada, ni administrador.");

    // In create mode the presets replace the new draft's plan and position texts; edit mode
    // starts from the task as loaded and ignores them.
    explicit IssueEditorViewModel(IssueEditorMode mode, std::optional<qint64> mapID = std::nullopt,
                                  std::optional<QString> x = std::nullopt, std::optional<QString> y = std::nullopt,
                                  QObject *parent = nullptr);

    const IssueEditorMode &mode() const { return m_mode; }
    const IssueDraft &draft() const { return m_draft; }
    void setDraft(const IssueDraft &draft);
    // Changes one part of the draft: `change` edits a copy, which replaces the draft when it differs.
    void updateDraft(const std::function<void(IssueDraft &)> &change);

    QStringList categories() const { return m_categories; }
    QList<UserRef> assignees() const { return m_assignees; }
    QList<MapRef> maps() const { return m_maps; }
    bool isLoadingReferenceData() const { return m_isLoadingReferenceData; }
    bool isUploadingMap() const { return m_isUploadingMap; }
    std::optional<QString> mapUploadError() const { return m_mapUploadError; }
    QString mapUploadErrorText() const { return m_mapUploadError.value_or(QString()); }
    // The sheet writes here too, when a picked plan image cannot be read.
    void setMapUploadError(const std::optional<QString> &error);
    bool isSubmitting() const { return m_isSubmitting; }
    QStringList problems() const { return m_problems; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }

    // The three lists, requested together, stored in the order categories, users, plans; a failed
    // request leaves its list empty and shows nothing. Does nothing once any list holds data.
    QCoro::Task<> loadReferenceData(AppSettings *settings, SessionStore *session);
    // Checks, then creates the task or sends the edit form; the saved task, or nothing when
    // nothing was saved (the reason is in problems() and errorMessage()). Never throws.
    QCoro::Task<std::optional<Issue>> submit(AppSettings *settings, SessionStore *session);
    // Uploads a plan image; a new plan comes first in maps() and becomes the draft's plan.
    // Never throws: a failure goes to mapUploadError().
    QCoro::Task<> uploadMap(QString name, Attachment file, AppSettings *settings, SessionStore *session);

    // The text shown for a failed save or plan upload.
    static QString errorText(const APIError &error);

signals:
    void draftChanged();
    void categoriesChanged();
    void assigneesChanged();
    void mapsChanged();
    void isLoadingReferenceDataChanged();
    void isUploadingMapChanged();
    void mapUploadErrorChanged();
    void isSubmittingChanged();
    void problemsChanged();
    void errorMessageChanged();

private:
    void setCategories(const QStringList &categories);
    void setAssignees(const QList<UserRef> &assignees);
    void setMaps(const QList<MapRef> &maps);
    void setLoadingReferenceData(bool loading);
    void setUploadingMap(bool uploading);
    void setSubmitting(bool submitting);
    void setProblems(const QStringList &problems);
    void setErrorMessage(const std::optional<QString> &message);

    const IssueEditorMode m_mode;
    IssueDraft m_draft;
    QStringList m_categories;
    QList<UserRef> m_assignees;
    QList<MapRef> m_maps;
    bool m_isLoadingReferenceData = false;
    bool m_isUploadingMap = false;
    std::optional<QString> m_mapUploadError;
    bool m_isSubmitting = false;
    QStringList m_problems;
    std::optional<QString> m_errorMessage;
    ScreenWork m_referenceWork{this};
};
