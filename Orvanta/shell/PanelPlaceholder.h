#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QDialog;
class QLabel;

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
    static QDialog *sheet(const QString &screenName, const QString &title, const QStringList &details,
                          QWidget *parent);
    // Opens such a sheet into `slot`, which empties itself when the sheet is closed; a sheet
    // already open there is brought to the front instead.
    static void openSheet(QPointer<QDialog> &slot, const QString &screenName, const QString &title,
                          const QStringList &details, QWidget *parent);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateColors();

    QLabel *m_title = nullptr;
    QLabel *m_pending = nullptr;
    QLabel *m_details = nullptr;
};
