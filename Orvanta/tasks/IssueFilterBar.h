#pragma once

#include "core/IssueFilter.h"
#include "core/MapRef.h"
#include "core/UserRef.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <QVariant>

#include <tuple>
#include <utility>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

// The strip of controls above the task list. It edits the list's filter in place (every control
// writes at once, reported by filterEdited) and says when to apply it (committed):
// - the search field on Return, every time;
// - after any change of the status, category, order or scope values, whoever made it, but not
//   when the bar is first shown, nor when a picker's options are refilled;
// - while the "Más filtros" popover is shown, after any change of the advanced signature (dates,
//   assignee, plan), but not when it opens or closes.
// A bar narrower than its controls wraps them onto more rows; none is dropped or cut.
class IssueFilterBar : public QWidget
{
    Q_OBJECT

public:
    explicit IssueFilterBar(QWidget *parent = nullptr);

    const IssueFilter &filter() const { return m_filter; }
    // The list's filter changed (the binding's other direction).
    void setFilter(const IssueFilter &filter);
    void setCategories(const QStringList &categories);
    void setAssignees(const QList<UserRef> &assignees);
    void setMaps(const QList<MapRef> &maps);

    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool show);
    // Removes plan, assignee and both dates in one write; the popover stays open.
    void clearAdvancedFilters();

    // Dates, assignee and plan as one text: "yyyy-MM-dd" days and decimal ids joined by "|",
    // "-" for a missing value.
    static QString advancedSignature(const IssueFilter &filter);
    static QString label(IssueFilter::Order order);
    static QString label(IssueFilter::Scope scope);

    static inline const QString searchPlaceholder = QStringLiteral("Buscar título, descripción o autor…");

    // The controls, for tests.
    QLineEdit *searchField() const { return m_search; }
    QComboBox *statusPicker() const { return m_status; }
    QComboBox *categoryPicker() const { return m_category; }
    QComboBox *orderPicker() const { return m_order; }
    QComboBox *scopePicker() const { return m_scope; }
    QToolButton *moreFiltersButton() const { return m_more; }
    QFrame *advancedPopover() const { return m_popover; }
    QCheckBox *fromToggle() const { return m_fromToggle; }
    QDateEdit *fromPicker() const { return m_fromPicker; }
    QCheckBox *toToggle() const { return m_toToggle; }
    QDateEdit *toPicker() const { return m_toPicker; }
    QComboBox *assigneePicker() const { return m_assignee; }
    QComboBox *mapPicker() const { return m_map; }
    QCheckBox *mapToggle() const { return m_mapToggle; }
    QSpinBox *mapStepper() const { return m_mapStepper; }
    QPushButton *clearAdvancedButton() const { return m_clear; }

    QSize sizeHint() const override;

signals:
    void filterEdited(const IssueFilter &filter);
    void committed();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using PickerValues = std::tuple<std::optional<IssueStatus>, std::optional<QString>, IssueFilter::Order,
                                    IssueFilter::Scope>;
    static PickerValues pickerValues(const IssueFilter &filter);

    void buildPopover();
    void refill(QComboBox *combo, const QString &none, const QList<std::pair<QString, QVariant>> &options);
    // A control's write: store, show, report, then commit when an observed value changed.
    void write(const IssueFilter &filter);
    void observe();
    void refresh();
    void refreshIcons();
    void placePopover();
    void fitSearchField();

    IssueFilter m_filter;
    QStringList m_categories;
    QList<UserRef> m_assignees;
    QList<MapRef> m_maps;
    bool m_showAdvanced = false;
    PickerValues m_seenPickers;
    QString m_seenSignature;
    bool m_refreshing = false;

    QLineEdit *m_search = nullptr;
    QComboBox *m_status = nullptr;
    QComboBox *m_category = nullptr;
    QComboBox *m_order = nullptr;
    QComboBox *m_scope = nullptr;
    QToolButton *m_more = nullptr;
    QFrame *m_popover = nullptr;
    QCheckBox *m_fromToggle = nullptr;
    QDateEdit *m_fromPicker = nullptr;
    QCheckBox *m_toToggle = nullptr;
    QDateEdit *m_toPicker = nullptr;
    QComboBox *m_assignee = nullptr;
    QComboBox *m_map = nullptr;
    QCheckBox *m_mapToggle = nullptr;
    QSpinBox *m_mapStepper = nullptr;
    QPushButton *m_clear = nullptr;
};
