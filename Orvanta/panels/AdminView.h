#pragma once

#include "ui/ScreenContext.h"

#include <QPointer>
#include <QWidget>

class ContentUnavailableView;
class PanelHeader;
class QButtonGroup;
class QPushButton;
class QVBoxLayout;

// The "Administración" panel: for the role "admin" only, a segmented switch between the user
// accounts and the runtime settings; anyone else sees "Acceso restringido". Switching tabs builds
// the chosen screen anew (it loads again) and drops the other with its state.
class AdminView : public QWidget
{
    Q_OBJECT

public:
    enum class Tab { users, settings };

    explicit AdminView(const ScreenContext &context, QWidget *parent = nullptr);

    static QString title(Tab tab);
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    // The screen of the selected tab, or null while access is restricted.
    QWidget *currentScreen() const { return m_screen; }
    bool isRestricted() const { return m_restricted != nullptr; }
    QPushButton *segment(Tab tab) const;

private:
    void rebuild();
    void showTab();
    bool isAdmin() const;

    ScreenContext m_context;
    Tab m_tab = Tab::users;
    PanelHeader *m_header = nullptr;
    QVBoxLayout *m_body = nullptr;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_restricted; // the notice for anyone else
    QButtonGroup *m_segments = nullptr;
    QVBoxLayout *m_screenSlot = nullptr;
    QPointer<QWidget> m_screen;
};
