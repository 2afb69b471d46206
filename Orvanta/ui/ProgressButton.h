#pragma once

#include <QPushButton>

class QProgressBar;

// A push button whose label becomes a small progress indicator while its work runs (and which
// cannot be pressed meanwhile). Prominent buttons are filled with the accent; destructive ones
// draw their label in red.
class ProgressButton : public QPushButton
{
    Q_OBJECT

public:
    enum class Role { plain, prominent, destructive };

    ProgressButton(const QString &text, Role role, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    bool isBusy() const { return m_busy; }
    // Busy: the indicator replaces the label and the button is disabled whatever setAvailable says.
    void setBusy(bool busy);
    // Whether the button may be pressed when it is not busy.
    void setAvailable(bool available);
    QProgressBar *indicator() const { return m_indicator; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void updateColors();

    QString m_label;
    Role m_role;
    bool m_busy = false;
    bool m_available = true;
    QProgressBar *m_indicator = nullptr;
};
