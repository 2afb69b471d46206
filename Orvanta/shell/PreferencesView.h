#pragma once

#include <QPointer>
#include <QWidget>

class AppSettings;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class UpdateChecker;

// The settings window: the installed version, the state of the update check with a button to check
// now and a download button for a newer release, and the choice of colour scheme. It keeps no state
// of its own: everything it shows follows the settings and the update checker, which outlive it.
class PreferencesView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int formWidth = 480;
    static constexpr int margin = 20;

    PreferencesView(AppSettings *settings, UpdateChecker *updateChecker, QWidget *parent = nullptr);
    ~PreferencesView() override;

    // Which status rows the update section shows, in the order they are tried.
    enum class UpdateStatus { NewerRelease, Failure, UpToDate, None };
    UpdateStatus updateStatus() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void checkNow();
    void refreshUpdateRows();
    void refreshAppearancePicker();
    void applyColours();

    QPointer<AppSettings> m_settings;
    QPointer<UpdateChecker> m_updateChecker;
    // Lives while the window is open; closing the window deletes it, which cancels the check
    // that opening it started.
    QPointer<QObject> m_openCheckScope;

    QLabel *m_installedVersion = nullptr;
    QWidget *m_releaseRow = nullptr;
    QLabel *m_releaseIcon = nullptr;
    QLabel *m_releaseText = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_upToDate = nullptr;
    QPushButton *m_checkButton = nullptr;
    QButtonGroup *m_themeGroup = nullptr;
};
