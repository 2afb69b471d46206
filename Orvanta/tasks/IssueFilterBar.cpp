/*
 * Shows an issue filter as a wrapping row of controls plus a popover of advanced ones, and turns
 * what the user does in them into a new filter. m_filter is the single state: a control's handler
 * copies it, changes one field and calls write, which stores it, shows it again through refresh,
 * emits filterEdited and lets observe decide whether to emit committed. setFilter takes the same
 * path without filterEdited. While refresh or refill sets the controls, m_refreshing makes their
 * handlers return, so showing a filter is not mistaken for an edit. Typing in the search field
 * commits nothing until Return is pressed.
 */
#include "tasks/IssueFilterBar.h"

#include "core/DateHelpers.h"
#include "ui/DayPicker.h"
#include "ui/Icons.h"
#include "ui/IssueLabels.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int barPadding = 8;
constexpr int barSpacing = 10;
constexpr int searchWidth = 240;
constexpr QSize popoverSize(340, 320);
// Upper end of the plan stepper. refresh clamps a larger id for display and leaves the filter as
// it is.
constexpr int mapStepperMaximum = 9999;

// Lays its items out left to right and starts a new row when the next one does not fit, so a
// narrow bar grows a row instead of cutting or dropping a control. Rows keep their items
// centred vertically.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent)
        : QLayout(parent)
    {
    }
    ~FlowLayout() override
    {
        // takeAt returns null once the list is empty, which ends the loop. The layout owns its
        // items, while the widgets in them belong to their parent widget.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // QLayout asks for rising indexes until it gets null, so an index past the end must give null;
    // QList::value does that.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the same code that places the items, so the height announced for a width
    // matches the rows that setGeometry then makes.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        // The base class stores the rectangle, which geometry() later returns.
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // One row holding everything.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        int width = 0;
        int height = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            // Spacing goes between items and not before the first. Widths of 240 and 100 with a
            // spacing of 10 give 350, and margins of 8 on both sides make it 366.
            width += (width > 0 ? spacing() : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
    }
    QSize minimumSize() const override
    {
        const QMargins margins = contentsMargins();
        QSize size;
        // The largest minimum in each direction is enough, because a narrow bar can put every item
        // on a row of its own.
        for (QLayoutItem *item : m_items) {
            if (!item->isEmpty())
                size = size.expandedTo(item->minimumSize());
        }
        return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }

private:
    // Places the items in `rect` (when `apply`) and returns the height they take.
    int arrange(const QRect &rect, bool apply) const
    {
        // Works in two passes: the items are first split into rows by width, then each row is
        // given its height and its items their positions. The height of a row is not known until
        // its last item is.
        const QRect area = rect.marginsRemoved(contentsMargins());
        QList<QList<QLayoutItem *>> rows(1);
        int rowWidth = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            // An item wider than the bar is cut to the bar's width, so it fills a row instead of
            // sticking out.
            const int width = std::min(item->sizeHint().width(), area.width());
            // With an area 360 wide and a spacing of 10, items of 240 and 120 need 370, so the
            // second starts a new row; one of 100 then joins it, since 120 + 10 + 100 is 230. The
            // first item of a row is never moved on, because rowWidth is still 0.
            if (rowWidth > 0 && rowWidth + spacing() + width > area.width()) {
                rows.append(QList<QLayoutItem *>());
                rowWidth = 0;
            }
            rowWidth += (rowWidth > 0 ? spacing() : 0) + width;
            rows.last().append(item);
        }
        int y = area.top();
        for (const QList<QLayoutItem *> &row : rows) {
            if (row.isEmpty())
                continue;
            int height = 0;
            for (QLayoutItem *item : row)
                height = std::max(height, item->sizeHint().height());
            int x = area.left();
            for (QLayoutItem *item : row) {
                // The same cut as in the first pass; with another width here the items would not
                // fit the rows chosen for them.
                const QSize hint(std::min(item->sizeHint().width(), area.width()), item->sizeHint().height());
                // Half of the spare height goes above the item: one 24 high in a row of 30 sits 3
                // lower than the row's top.
                if (apply)
                    item->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
                x += hint.width() + spacing();
            }
            y += height + spacing();
        }
        // Takes off the spacing added after the last row and adds the margins. Two rows of 30 with
        // a spacing of 10 and margins of 8 move y by 80, so the height is 80 - 10 + 16 = 86.
        return y - spacing() - area.top() + contentsMargins().top() + contentsMargins().bottom();
    }

    QList<QLayoutItem *> m_items;
};

// The one name serves as object name, accessible name and tooltip; labelled reads the accessible
// name back for the visible label. The size policy lets the width follow the options, which can be
// replaced later.
QComboBox *picker(const QString &name, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setAccessibleName(name);
    combo->setToolTip(name);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

// The picker's label before it, as the desktop's pickers show it.
QWidget *labelled(QComboBox *combo, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *text = new QLabel(combo->accessibleName(), box);
    text->setObjectName(QStringLiteral("pickerLabel"));
    text->setBuddy(combo);
    layout->addWidget(text);
    layout->addWidget(combo);
    combo->setParent(box);
    return box;
}

QDateEdit *datePicker(const QString &name, QWidget *parent)
{
    QDateEdit *edit = makeDayPicker(name, parent);
    edit->setObjectName(name);
    // Typed digits change the date once, when the editing ends, not at every keystroke.
    edit->setKeyboardTracking(false);
    return edit;
}

// Selects the entry whose data is `value`; none when no entry carries it.
void select(QComboBox *combo, const QVariant &value)
{
    combo->setCurrentIndex(combo->findData(value));
}

} // namespace

IssueFilterBar::IssueFilterBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("IssueFilterBar"));
    WheelGuard::install(this);
    auto *layout = new FlowLayout(this);
    layout->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    layout->setSpacing(barSpacing);
    // The bar never widens the window: when it is narrow it wraps onto more rows.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // Ignored keeps the width of the size hint, one row with everything in it, from being asked of
    // the parent. The height-for-width flag lets the parent's layout give the bar more height when
    // it wraps.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(searchPlaceholder);
    m_search->setAccessibleName(searchPlaceholder);
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);

    m_status = picker(QStringLiteral("Estado"), this);
    // The data of this entry is the value that refresh looks up for a filter without a status.
    m_status->addItem(QStringLiteral("Todos"), QString());
    // The leading :: is needed because the label members of this class hide the free function of
    // that name.
    for (IssueStatus status : allIssueStatuses())
        m_status->addItem(::label(status), wireValue(status));
    layout->addWidget(labelled(m_status, this));

    m_category = picker(QStringLiteral("Categoría"), this);
    layout->addWidget(labelled(m_category, this));

    m_order = picker(QStringLiteral("Orden"), this);
    for (IssueFilter::Order order : IssueFilter::allOrders())
        m_order->addItem(label(order), IssueFilter::rawValue(order));
    layout->addWidget(labelled(m_order, this));

    m_scope = picker(QStringLiteral("Ámbito"), this);
    for (IssueFilter::Scope scope : IssueFilter::allScopes())
        m_scope->addItem(label(scope), IssueFilter::rawValue(scope));
    layout->addWidget(labelled(m_scope, this));

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreFilters"));
    m_more->setText(QStringLiteral("Más filtros"));
    m_more->setAccessibleName(QStringLiteral("Más filtros"));
    m_more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_more->setAutoRaise(true);
    layout->addWidget(m_more);

    // Must come before the refills below: they end in refresh, which also sets the popover's
    // controls.
    buildPopover();

    // Any change of the text is an edit (a screen reader sets it without typing), except the bar
    // showing a filter it was given.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_refreshing)
            return;
        // Starting from a copy of m_filter keeps the other fields as they are; the handlers below
        // do the same.
        IssueFilter next = m_filter;
        next.query = text;
        write(next);
    });
    // observe does not look at the query, so Return is what commits a typed text, even an
    // unchanged one.
    connect(m_search, &QLineEdit::returnPressed, this, &IssueFilterBar::committed);
    connect(m_status, &QComboBox::currentIndexChanged, this, [this] {
        if (m_refreshing)
            return;
        IssueFilter next = m_filter;
        next.status = issueStatusFromWire(m_status->currentData().toString());
        write(next);
    });
    // Index 0 is the entry without a restriction, which carries no data, so the index decides and
    // not the data. An index of -1 means nothing is selected and is not a choice of the user.
    connect(m_category, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_refreshing || index < 0)
            return;
        IssueFilter next = m_filter;
        next.category = index == 0 ? std::nullopt : std::optional<QString>(m_category->currentData().toString());
        write(next);
    });
    connect(m_order, &QComboBox::currentIndexChanged, this, [this] {
        if (m_refreshing)
            return;
        IssueFilter next = m_filter;
        // Data that names no known order falls back to the newest first.
        next.order = IssueFilter::orderFromRaw(m_order->currentData().toString()).value_or(IssueFilter::Order::new_);
        write(next);
    });
    connect(m_scope, &QComboBox::currentIndexChanged, this, [this] {
        if (m_refreshing)
            return;
        IssueFilter next = m_filter;
        next.scope = IssueFilter::scopeFromRaw(m_scope->currentData().toString()).value_or(IssueFilter::Scope::all);
        write(next);
    });
    connect(m_more, &QToolButton::clicked, this, [this] { setShowAdvanced(!m_showAdvanced); });

    // The starting filter counts as already seen, so the first call of observe reports a real
    // change and not the initial state.
    m_seenPickers = pickerValues(m_filter);
    m_seenSignature = advancedSignature(m_filter);
    // Gives the three pickers their unrestricted entry at index 0, so they can be used before any
    // options arrive. Each call also shows the filter again.
    refill(m_category, QStringLiteral("Todas"), {});
    refill(m_assignee, QStringLiteral("Cualquiera"), {});
    refill(m_map, QStringLiteral("Cualquiera"), {});
    refreshIcons();
    fitSearchField();
}

void IssueFilterBar::buildPopover()
{
    m_popover = new QFrame(this, Qt::Popup);
    m_popover->setObjectName(QStringLiteral("advancedPopover"));
    m_popover->setAccessibleName(QStringLiteral("Más filtros"));
    m_popover->setFrameShape(QFrame::StyledPanel);
    m_popover->setFixedSize(popoverSize);
    // A click on "Más filtros" that closes the popover must not open it again.
    m_popover->setAttribute(Qt::WA_NoMouseReplay);
    // A popup closes itself on a click outside, without going through setShowAdvanced; eventFilter
    // learns of it here.
    m_popover->installEventFilter(this);
    auto *layout = new QVBoxLayout(m_popover);

    auto *dates = new QGroupBox(QStringLiteral("Rango de fechas de creación"), m_popover);
    // The toggle takes the label's place in the row, so the date beside it can be hidden while the
    // toggle stays.
    auto *dateRows = new QFormLayout(dates);
    m_fromToggle = new QCheckBox(QStringLiteral("Desde"), dates);
    m_fromToggle->setAccessibleName(QStringLiteral("Desde"));
    m_fromPicker = datePicker(QStringLiteral("Desde"), dates);
    dateRows->addRow(m_fromToggle, m_fromPicker);
    m_toToggle = new QCheckBox(QStringLiteral("Hasta"), dates);
    m_toToggle->setAccessibleName(QStringLiteral("Hasta"));
    m_toPicker = datePicker(QStringLiteral("Hasta"), dates);
    dateRows->addRow(m_toToggle, m_toPicker);
    layout->addWidget(dates);

    auto *people = new QGroupBox(QStringLiteral("Asignación y plano"), m_popover);
    auto *peopleRows = new QFormLayout(people);
    m_assignee = picker(QStringLiteral("Asignada a"), people);
    peopleRows->addRow(QStringLiteral("Asignada a"), m_assignee);
    m_map = picker(QStringLiteral("Plano"), people);
    peopleRows->addRow(QStringLiteral("Plano"), m_map);
    m_mapToggle = new QCheckBox(QStringLiteral("Filtrar por plano"), people);
    m_mapToggle->setAccessibleName(QStringLiteral("Filtrar por plano"));
    m_mapStepper = new QSpinBox(people);
    m_mapStepper->setAccessibleName(QStringLiteral("Plano #"));
    m_mapStepper->setPrefix(QStringLiteral("Plano #"));
    m_mapStepper->setRange(1, mapStepperMaximum);
    // As with the dates, a typed number counts when the editing ends: typing 125 does not filter
    // by plan 1 and then 12 on the way.
    m_mapStepper->setKeyboardTracking(false);
    peopleRows->addRow(m_mapToggle, m_mapStepper);
    layout->addWidget(people);

    m_clear = new QPushButton(QStringLiteral("Limpiar filtros avanzados"), m_popover);
    m_clear->setAccessibleName(QStringLiteral("Limpiar filtros avanzados"));
    m_clear->setAutoDefault(false);
    layout->addWidget(m_clear, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // The pointer to member lets one piece of code serve both ends of the range.
    const auto dateToggle = [this](QCheckBox *toggle, std::optional<QDate> IssueFilter::*field) {
        connect(toggle, &QCheckBox::toggled, this, [this, field](bool on) {
            if (m_refreshing)
                return;
            IssueFilter next = m_filter;
            // Switching off removes the date. Switching on fills in a date if there is none, since
            // the filter holds no "on" state apart from the date itself.
            if (!on)
                next.*field = std::nullopt;
            else if (!(next.*field))
                next.*field = QDate::currentDate(); // the day the user sees is the day sent
            write(next);
        });
    };
    dateToggle(m_fromToggle, &IssueFilter::fromDate);
    dateToggle(m_toToggle, &IssueFilter::toDate);
    const auto datePicked = [this](QDateEdit *edit, std::optional<QDate> IssueFilter::*field) {
        connect(edit, &QDateEdit::dateChanged, this, [this, field](QDate day) {
            // The toggle alone creates a date. A change in the picker while the filter has none is
            // ignored, so it cannot switch that end of the range on.
            if (m_refreshing || !(m_filter.*field))
                return;
            IssueFilter next = m_filter;
            next.*field = day;
            write(next);
        });
    };
    datePicked(m_fromPicker, &IssueFilter::fromDate);
    datePicked(m_toPicker, &IssueFilter::toDate);
    connect(m_assignee, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_refreshing || index < 0)
            return;
        IssueFilter next = m_filter;
        // Index 0 is "Cualquiera" and has no data; reading it as a number would filter by user 0.
        next.assignedTo = index == 0 ? std::nullopt : std::optional<qint64>(m_assignee->currentData().toLongLong());
        write(next);
    });
    connect(m_map, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_refreshing || index < 0)
            return;
        IssueFilter next = m_filter;
        next.mapID = index == 0 ? std::nullopt : std::optional<qint64>(m_map->currentData().toLongLong());
        write(next);
    });
    connect(m_mapToggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_refreshing)
            return;
        IssueFilter next = m_filter;
        // Switching on starts at plan 1, the lowest number the stepper allows; an id already set
        // is kept.
        if (!on)
            next.mapID = std::nullopt;
        else if (!next.mapID)
            next.mapID = 1;
        write(next);
    });
    connect(m_mapStepper, &QSpinBox::valueChanged, this, [this](int value) {
        // The stepper counts while its toggle is on and no plans are known. Once there are plans,
        // m_map is the control that sets the id.
        if (m_refreshing || !m_filter.mapID || !m_maps.isEmpty())
            return;
        IssueFilter next = m_filter;
        next.mapID = value;
        write(next);
    });
    connect(m_clear, &QPushButton::clicked, this, &IssueFilterBar::clearAdvancedFilters);
}

QString IssueFilterBar::label(IssueFilter::Order order)
{
    switch (order) {
    case IssueFilter::Order::new_: return QStringLiteral("Más recientes");
    case IssueFilter::Order::old: return QStringLiteral("Más antiguas");
    case IssueFilter::Order::priority: return QStringLiteral("Prioridad");
    case IssueFilter::Order::dueDate: return QStringLiteral("Fecha límite");
    case IssueFilter::Order::status: return QStringLiteral("Estado");
    case IssueFilter::Order::cat: return QStringLiteral("Categoría");
    }
    // Reached for a value outside the enumerators. The switch has no default, so a compiler can
    // warn about a new order without a label.
    return {};
}

QString IssueFilterBar::label(IssueFilter::Scope scope)
{
    switch (scope) {
    case IssueFilter::Scope::all: return QStringLiteral("Todas");
    case IssueFilter::Scope::assignedToMe: return QStringLiteral("Asignadas a mí");
    case IssueFilter::Scope::createdByMe: return QStringLiteral("Creadas por mí");
    }
    return {};
}

QString IssueFilterBar::advancedSignature(const IssueFilter &filter)
{
    // Every field keeps its place, with a dash where it is unset, so different fields cannot be
    // confused: user 7 alone gives "-|-|7|-" and plan 7 alone gives "-|-|-|7".
    const QString missing = QStringLiteral("-");
    const auto day = [&](const std::optional<QDate> &date) { return date ? formatDay(*date) : missing; };
    const auto id = [&](const std::optional<qint64> &value) { return value ? QString::number(*value) : missing; };
    return QStringList{day(filter.fromDate), day(filter.toDate), id(filter.assignedTo), id(filter.mapID)}.join(
        QLatin1Char('|'));
}

IssueFilterBar::PickerValues IssueFilterBar::pickerValues(const IssueFilter &filter)
{
    // The search text is left out, so typing does not look like a picker change to observe. The
    // values must stay in the order of the PickerValues fields.
    return {filter.status, filter.category, filter.order, filter.scope};
}

void IssueFilterBar::setFilter(const IssueFilter &filter)
{
    // Stops the echo when the receiver of filterEdited hands the same filter back: write has
    // stored it before the signal, so nothing is shown or reported again.
    if (filter == m_filter)
        return;
    m_filter = filter;
    refresh();
    observe();
}

void IssueFilterBar::write(const IssueFilter &filter)
{
    if (filter == m_filter)
        return;
    // Stored and shown before the signal, so a slot that reads the bar or calls setFilter meets
    // the new state. observe comes last, so filterEdited reaches its receivers before the
    // committed of the same edit.
    m_filter = filter;
    refresh();
    emit filterEdited(m_filter);
    observe();
}

void IssueFilterBar::observe()
{
    // Both comparisons run and share one flag, so a filter that changes a picker and an advanced
    // field at once emits committed once.
    bool commit = false;
    if (const PickerValues values = pickerValues(m_filter); values != m_seenPickers) {
        m_seenPickers = values;
        commit = true;
    }
    if (const QString signature = advancedSignature(m_filter); signature != m_seenSignature) {
        // Remembered even while the popover is closed; otherwise a change made then would be
        // reported by a later, unrelated one.
        m_seenSignature = signature;
        // The popover's content observes the signature only while it is shown.
        commit = commit || m_showAdvanced;
    }
    if (commit)
        emit committed();
}

void IssueFilterBar::setShowAdvanced(bool show)
{
    if (show == m_showAdvanced)
        return;
    // Set before hide(), so that eventFilter finds it false and does not treat this closing as one
    // by the user's click outside.
    m_showAdvanced = show;
    // Opening and closing both start from the current values, so neither of them commits anything
    // by itself.
    m_seenSignature = advancedSignature(m_filter);
    if (show) {
        // Placed before it is shown, so it does not first appear somewhere else.
        placePopover();
        m_popover->show();
        placePopover(); // a window system may move a popup as it shows it
    } else {
        m_popover->hide();
    }
}

void IssueFilterBar::clearAdvancedFilters()
{
    // The four fields go in one write, so filterEdited is emitted once. The search text and the
    // pickers in the bar keep their values.
    IssueFilter next = m_filter;
    next.mapID.reset();
    next.assignedTo.reset();
    next.fromDate.reset();
    next.toDate.reset();
    write(next);
}

// A refill of a picker's options writes nothing: the selection is shown again from the filter.
void IssueFilterBar::refill(QComboBox *combo, const QString &none, const QList<std::pair<QString, QVariant>> &options)
{
    // Must be set before clear(): emptying the picker and adding its first entry both move the
    // current index, and the handler would write that into the filter. refresh clears the flag at
    // its end.
    m_refreshing = true;
    combo->clear();
    // This entry has to stay first and without data, as the handlers and refresh take index 0 to
    // mean no restriction.
    combo->addItem(none);
    for (const auto &[text, value] : options)
        combo->addItem(text, value);
    refresh();
}

void IssueFilterBar::setCategories(const QStringList &categories)
{
    // An unchanged list is not filled in again, which would empty and rebuild the picker for
    // nothing.
    if (categories == m_categories)
        return;
    m_categories = categories;
    QList<std::pair<QString, QVariant>> options;
    for (const QString &category : categories)
        options.append({category, category});
    refill(m_category, QStringLiteral("Todas"), options);
}

void IssueFilterBar::setAssignees(const QList<UserRef> &assignees)
{
    if (assignees == m_assignees)
        return;
    m_assignees = assignees;
    QList<std::pair<QString, QVariant>> options;
    // The name is what the user sees and the id is what goes into the filter, so two users with
    // the same name remain separate choices.
    for (const UserRef &user : assignees)
        options.append({user.username, user.id});
    refill(m_assignee, QStringLiteral("Cualquiera"), options);
}

void IssueFilterBar::setMaps(const QList<MapRef> &maps)
{
    if (maps == m_maps)
        return;
    // Must be stored before refill, because refresh looks at m_maps to decide between the list of
    // plans and the stepper.
    m_maps = maps;
    QList<std::pair<QString, QVariant>> options;
    for (const MapRef &map : maps)
        options.append({map.name, map.id});
    refill(m_map, QStringLiteral("Cualquiera"), options);
}

// Shows the filter and the choices in the controls; writes nothing back.
void IssueFilterBar::refresh()
{
    // Set here too, because setFilter and write come in without it; the setters below would
    // otherwise run the handlers of their controls.
    m_refreshing = true;
    // setText moves the cursor to the end of the field, so the text is left alone when it already
    // matches. Otherwise each letter typed in the middle of a word would send the cursor away.
    if (m_search->text() != m_filter.query)
        m_search->setText(m_filter.query);
    select(m_status, m_filter.status ? wireValue(*m_filter.status) : QString());
    // A category that is not among the options leaves the picker blank, while the filter keeps it.
    // It shows again once setCategories brings it.
    if (m_filter.category)
        select(m_category, *m_filter.category);
    else
        m_category->setCurrentIndex(0);
    select(m_order, IssueFilter::rawValue(m_filter.order));
    select(m_scope, IssueFilter::rawValue(m_filter.scope));

    m_fromToggle->setChecked(m_filter.fromDate.has_value());
    // Without a date the picker is hidden and keeps its last day; that day is not part of the
    // filter.
    m_fromPicker->setVisible(m_filter.fromDate.has_value());
    if (m_filter.fromDate)
        m_fromPicker->setDate(*m_filter.fromDate);
    m_toToggle->setChecked(m_filter.toDate.has_value());
    m_toPicker->setVisible(m_filter.toDate.has_value());
    if (m_filter.toDate)
        m_toPicker->setDate(*m_filter.toDate);

    if (m_filter.assignedTo)
        select(m_assignee, *m_filter.assignedTo);
    else
        m_assignee->setCurrentIndex(0);

    // Without plans to choose from, the plan is a number typed with a stepper.
    const bool stepper = m_maps.isEmpty();
    // A plan missing from the list leaves the picker blank and stays in the filter, as with the
    // category.
    if (m_filter.mapID)
        select(m_map, *m_filter.mapID);
    else
        m_map->setCurrentIndex(0);
    // The form layout is not kept as a member, so it is found through the group box that holds the
    // picker. Hiding the whole row takes its label away too.
    if (auto *rows = qobject_cast<QFormLayout *>(m_map->parentWidget()->layout())) {
        rows->setRowVisible(m_map, !stepper);
        rows->setRowVisible(m_mapToggle, stepper);
    }
    m_mapToggle->setChecked(m_filter.mapID.has_value());
    // Must follow setRowVisible, which shows the toggle and the stepper together; this hides the
    // stepper again while no plan is set.
    m_mapStepper->setVisible(stepper && m_filter.mapID.has_value());
    // Clamped while still 64 bits wide, so a large id is not mangled by the conversion to int.
    // Plan 12000 shows as 9999 and no plan as 1, and neither is written to the filter.
    m_mapStepper->setValue(int(std::clamp<qint64>(m_filter.mapID.value_or(1), 1, mapStepperMaximum)));
    m_mapStepper->setAccessibleName(m_mapStepper->text()); // its label: "Plano #" and the plan

    m_clear->setVisible(m_filter.hasAdvancedFilters());
    // Edits count again from here on. Any return added above this line would leave the bar
    // ignoring the user.
    m_refreshing = false;
    refreshIcons();
}

void IssueFilterBar::refreshIcons()
{
    // The filled symbol tells the user that advanced filters are in force while the popover is
    // closed. Icon and text colour are both made from the palette, so they have to be made again
    // when it changes.
    m_more->setIcon(symbolIcon(m_filter.hasAdvancedFilters() ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                                              : QStringLiteral("line.3.horizontal.decrease.circle"),
                               palette()));
    m_clear->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(destructiveButtonTextColor(palette()).name()));
}

QSize IssueFilterBar::sizeHint() const
{
    return layout()->sizeHint();
}

// The field is as wide as its placeholder needs, and never narrower than the bar's usual width.
void IssueFilterBar::fitSearchField()
{
    const QFontMetrics metrics(m_search->font());
    // The frame and margins the field draws around its text, and room for the clear button.
    const int chrome = m_search->sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'))
        + 2 * style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_search);
    // With 63 around the text, a placeholder 200 wide gives a field of 263; one of 150 would need
    // 213 and gets the usual 240.
    m_search->setFixedWidth(std::max(searchWidth, metrics.horizontalAdvance(searchPlaceholder) + chrome));
}

// Below the button, centred on it, moved back inside the window where it would stick out.
void IssueFilterBar::placePopover()
{
    // For a button 100 wide and 30 high at (500, 40) on the screen this is (550, 70), so a popover
    // 340 wide starts at x 380 and y 74.
    const QPoint below = m_more->mapToGlobal(QPoint(m_more->width() / 2, m_more->height()));
    QRect place(QPoint(below.x() - m_popover->width() / 2, below.y() + 4), m_popover->size());
    const QWidget *frame = window();
    const QRect inside(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    // The right edge is fitted before the left and the bottom before the top. In a window smaller
    // than the popover the later step wins, so its top left corner stays inside.
    place.moveRight(std::min(place.right(), inside.right()));
    place.moveLeft(std::max(place.left(), inside.left()));
    place.moveBottom(std::min(place.bottom(), inside.bottom()));
    place.moveTop(std::max(place.top(), inside.top()));
    m_popover->move(place.topLeft());
}

void IssueFilterBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshIcons();
    // Both can change the width of the placeholder and the space around it, from which the fixed
    // width of the field is worked out.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitSearchField();
    QWidget::changeEvent(event);
}

bool IssueFilterBar::eventFilter(QObject *watched, QEvent *event)
{
    // A click outside closes the popover.
    if (watched == m_popover && event->type() == QEvent::Hide && m_showAdvanced) {
        // Reached when the popover was closed other than by setShowAdvanced, which clears the flag
        // first. Without this the flag would stay true, and the next click on the button would
        // close a popover that is already hidden.
        m_showAdvanced = false;
        // The same fresh start that setShowAdvanced makes, so closing commits nothing.
        m_seenSignature = advancedSignature(m_filter);
    }
    // The event is passed on, so the popover still handles its own hiding.
    return QWidget::eventFilter(watched, event);
}
