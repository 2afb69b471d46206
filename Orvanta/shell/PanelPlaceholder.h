#pragma once

#include <QString>
#include <QWidget>

class QDialog;
class QLabel;
struct SocketEvent;

// Stands in for a screen whose subsystem is not built yet: the panel's title, a short line saying
// the screen is on its way, and optional detail lines (the task id of a detail, the user a form is
// for). The screen's own name is the widget's objectName, so the screen that replaces it is easy
// to find.
class PanelPlaceholder : public QWidget
{
    Q_OBJECT

public:
    PanelPlaceholder(const QString &screenName, const QString &title, QWidget *parent = nullptr);

    QString screenName() const { return objectName(); }
    QString title() const;
    QString details() const;
    void setDetails(const QStringList &lines);

    // A sheet (window-modal dialog, deleted when closed) holding a placeholder and a "Cerrar"
    // button. Open it with open().
    // One line telling what a live event said, for the stand-in of the task list.
    static QString liveEventLine(const SocketEvent &event);

    static QDialog *sheet(const QString &screenName, const QString &title, const QStringList &details,
                          QWidget *parent);

private:
    QLabel *m_title = nullptr;
    QLabel *m_pending = nullptr;
    QLabel *m_details = nullptr;
};
