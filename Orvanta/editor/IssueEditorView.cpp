/*
 * Builds the sheet in which a task is created or edited and keeps it in step with its view model.
 * The controls write into the model's draft through updateDraft(); the model's signals come back
 * to syncDraft() and the refresh functions, and syncDraft() blocks the controls' signals while it
 * shows values, which ends the loop. The constructor makes the controls first, then bindModel()
 * connects and fills them, then updateColors() paints them. Reference data is requested on the
 * first show; saving and uploading a plan run as coroutines that check whether the view still
 * exists.
 */
#include "editor/IssueEditorView.h"

#include "editor/IssueEditorViewModel.h"
#include "editor/MapCoordinatePicker.h"
#include "ui/AttachmentField.h"
#include "ui/CardStyle.h"
#include "ui/DayPicker.h"
#include "ui/Icons.h"
#include "ui/IssueLabels.h"
#include "ui/PlanImageFile.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/WheelGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int sidePadding = 16;
constexpr int verticalPadding = 12;
constexpr int footerSpacing = 8;
constexpr int iconSize = 16;
constexpr int minimumDescriptionHeight = 90;
constexpr int maximumDescriptionHeight = 130; // longer texts scroll inside
// Marks the labels drawn in the secondary text colour.
constexpr char secondaryProperty[] = "secondaryText";

const QString positionHint = QStringLiteral(
    "Toca sobre el plano para fijar la ubicación, o escribe las coordenadas a mano. Obligatorio: sin una "
    "posición real, la tarea no se puede crear.");

QProgressBar *smallBusyIndicator(QWidget *parent)
{
    auto *busy = new QProgressBar(parent);
    // Minimum and maximum both 0 put the bar into its undetermined mode, which moves without a
    // value to report.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 6);
    busy->setAccessibleName(QStringLiteral("Cargando"));
    busy->hide();
    return busy;
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(textStyleFont(TextStyle::Caption));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    // Only a mark, not a colour: updateColors() finds the labels by this property and paints them,
    // again after each palette change.
    label->setProperty(secondaryProperty, true);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Changes WindowText alone, the role a QLabel draws its text with, on a copy of the widget's
// palette; the other roles stay as they were.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Menus read "&" as a shortcut marker; a category shows as typed.
QString withoutMnemonic(QString text)
{
    // "Agua & gas" becomes "Agua && gas", which the menu shows with a single "&".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

using Options = QList<std::pair<QString, QVariant>>;

// Shows `options` in a picker with `chosen` selected (no selection when it is not among them). The items
// are only rebuilt when they changed, and no signal goes out: a refill never writes a choice back.
void showOptions(QComboBox *combo, const Options &options, const QVariant &chosen)
{
    const QSignalBlocker block(combo);
    // The sizes are compared first, which keeps options[i] in range. Text and data must then match
    // row by row, so a renamed entry with the same id still causes a rebuild.
    bool same = combo->count() == options.size();
    for (int i = 0; same && i < options.size(); ++i)
        same = combo->itemText(i) == options[i].first && combo->itemData(i) == options[i].second;
    if (!same) {
        combo->clear();
        for (const auto &[text, value] : options)
            combo->addItem(text, value);
    }
    // An invalid `chosen` is the first option's "nothing" ("Sin asignar").
    combo->setCurrentIndex(chosen.isValid() ? combo->findData(chosen) : 0);
}

// A text field of the form: its placeholder and accessible name are its label.
QLineEdit *textField(const QString &objectName, const QString &label, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    return field;
}

QComboBox *picker(const QString &objectName, const QString &label, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->setAccessibleName(label);
    return combo;
}

// The row of a footer line: a symbol and a red text.
QWidget *footerLine(const QString &symbol, const QString &text, QWidget *parent, QLabel **textLabel = nullptr,
                    QLabel **iconLabel = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(row);
    icon->setFixedSize(iconSize, iconSize);
    // The symbol is drawn into a pixmap with the red of this moment and can't change colour later.
    // A caller that keeps the row passes iconLabel, so that it can draw the symbol again.
    icon->setPixmap(symbolIcon(symbol, systemRed(parent->palette())).pixmap(iconSize, iconSize));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *label = new QLabel(text, row);
    label->setFont(textStyleFont(TextStyle::Callout));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    // Lets the user select and copy the message with the mouse.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(label, systemRed(parent->palette()));
    layout->addWidget(label, 1);
    if (textLabel)
        *textLabel = label;
    if (iconLabel)
        *iconLabel = icon;
    return row;
}

} // namespace

// Which controls exist depends on the mode. A new task gets the position section; an existing one
// gets the status picker, a disabled title and the resolution files. Code that serves both modes,
// such as syncDraft(), therefore has to test the pointers of these controls before it uses them.
IssueEditorView::IssueEditorView(const ScreenContext &context, const IssueEditorRequest &request, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_onSaved(request.onSaved)
    , m_model(new IssueEditorViewModel(request.mode, request.mapID, request.x, request.y, this))
    , m_isCreate(request.mode.isCreate())
{
    setObjectName(QStringLiteral("IssueEditorView"));
    WheelGuard::install(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(sidePadding, verticalPadding, sidePadding, verticalPadding);
    m_headerTitle = new QLabel(m_isCreate ? QStringLiteral("Nueva tarea") : QStringLiteral("Editar tarea"), this);
    m_headerTitle->setObjectName(QStringLiteral("headerTitle"));
    m_headerTitle->setFont(textStyleFont(TextStyle::Headline));
    m_headerTitle->setAccessibleName(m_headerTitle->text());
    header->addWidget(m_headerTitle);
    header->addStretch(1);
    m_referenceBusy = smallBusyIndicator(this);
    m_referenceBusy->setObjectName(QStringLiteral("referenceBusy"));
    header->addWidget(m_referenceBusy);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    // The form, scrolling inside the fixed sheet.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("form"));
    // The form takes the width of the visible area, so with the horizontal bar switched off its
    // captions wrap and don't run out of sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *form = new QWidget(scroll);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(sidePadding, verticalPadding, sidePadding, verticalPadding);
    column->setSpacing(6);
    addSection(column, QStringLiteral("Datos"), buildDataSection());
    addSection(column, QStringLiteral("Clasificación"), buildClassificationSection());
    if (m_isCreate)
        addSection(column, QStringLiteral("Ubicación en el plano"), buildPositionSection());
    addSection(column, QStringLiteral("Adjuntos"), buildAttachmentSection(false));
    if (!m_isCreate)
        addSection(column, QStringLiteral("Prueba de resolución"), buildAttachmentSection(true));
    // Takes up the spare height, so a short form keeps its sections together at the top.
    column->addStretch(1);
    scroll->setWidget(form);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    // Footer.
    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(sidePadding, verticalPadding, sidePadding, verticalPadding);
    footer->setSpacing(footerSpacing);
    m_problems = new QWidget(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    m_problemsLayout = new QVBoxLayout(m_problems);
    m_problemsLayout->setContentsMargins(0, 0, 0, 0);
    m_problemsLayout->setSpacing(footerSpacing);
    footer->addWidget(m_problems);
    m_errorRow = footerLine(QStringLiteral("exclamationmark.triangle"), QString(), this, &m_error, &m_errorIcon);
    m_error->setObjectName(QStringLiteral("error"));
    footer->addWidget(m_errorRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancelar"));
    // Push buttons in a dialog are auto-default unless told otherwise, and this one would then
    // take the Enter key from the save button while it has the focus.
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setDefault(true);
    // refreshSaveButton() empties the text during a submit; the minimum width keeps the button
    // from shrinking around the small indicator.
    m_save->setMinimumWidth(130);
    // The indicator sits in a layout inside the button itself, centred where the text is otherwise
    // drawn.
    auto *busyLayout = new QHBoxLayout(m_save);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    m_saveBusy = smallBusyIndicator(m_save);
    busyLayout->addWidget(m_saveBusy, 0, Qt::AlignCenter);
    buttons->addWidget(m_save);
    footer->addLayout(buttons);
    layout->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, this, &IssueEditorView::cancel);
    connect(m_save, &QPushButton::clicked, this, &IssueEditorView::save);
    // Must come after all controls are made: bindModel() fills them at once, and many of them are
    // used there without a null test.
    bindModel();
    updateColors();
}

IssueEditorView::~IssueEditorView()
{
    // The model goes with the view; its signals must not reach half-destroyed widgets.
    m_model->disconnect(this);
}

// Makes the view without a parent and hands it to the free function of the same name, which
// returns the dialog around it. The leading :: is needed, as the plain name would find this
// member. The heading already reads "Nueva tarea" or "Editar tarea" by then, so it also serves as
// the sheet's title.
QDialog *IssueEditorView::openSheet(const ScreenContext &context, const IssueEditorRequest &request, QWidget *opener)
{
    auto *view = new IssueEditorView(context, request);
    return ::openSheet(opener, view,
                       {QStringLiteral("IssueEditorViewSheet"), view->m_headerTitle->text(), sheetSize, true, {}});
}

void IssueEditorView::addSection(QVBoxLayout *column, const QString &title, QWidget *content)
{
    // The sections are built with the view as their parent, so header and card start there too.
    // Adding them to the column moves both under the scrolled form, which owns that layout.
    auto *header = new QLabel(title, content->parentWidget());
    header->setObjectName(QStringLiteral("section"));
    header->setProperty(secondaryProperty, true);
    header->setAccessibleName(title);
    QFont font = textStyleFont(TextStyle::Subheadline);
    font.setBold(true);
    header->setFont(font);
    header->setContentsMargins(4, 8, 0, 0);
    column->addWidget(header);
    column->addWidget(new CardStyle(content, content->parentWidget()));
}

QWidget *IssueEditorView::buildDataSection()
{
    auto *section = new QWidget(this);
    auto *layout = new QFormLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_title = textField(QStringLiteral("title"), QStringLiteral("Título"), section);
    if (m_isCreate) {
        layout->addRow(QStringLiteral("Título"), m_title);
    } else {
        // Disabled rather than left out: the title stays readable, and syncDraft() fills the field
        // in the same way for both modes.
        m_title->setEnabled(false);
        auto *titleColumn = new QVBoxLayout;
        titleColumn->setSpacing(4);
        titleColumn->addWidget(m_title);
        auto *note = captionLabel(QStringLiteral("El título no puede cambiarse desde la API."), section);
        note->setObjectName(QStringLiteral("titleNote"));
        titleColumn->addWidget(note);
        layout->addRow(QStringLiteral("Título"), titleColumn);
    }

    auto *categoryRow = new QHBoxLayout;
    m_category = textField(QStringLiteral("category"), QStringLiteral("Categoría"), section);
    categoryRow->addWidget(m_category, 1);
    m_existingCategories = new QPushButton(QStringLiteral("Existentes"), section);
    m_existingCategories->setObjectName(QStringLiteral("existingCategories"));
    m_existingCategories->setAccessibleName(QStringLiteral("Existentes"));
    m_existingCategories->setAutoDefault(false);
    // The menu is made once and stays the button's menu; refreshCategories() only clears and
    // refills it.
    m_existingCategories->setMenu(new QMenu(m_existingCategories));
    categoryRow->addWidget(m_existingCategories);
    layout->addRow(QStringLiteral("Categoría"), categoryRow);

    auto *descriptionColumn = new QVBoxLayout;
    descriptionColumn->setSpacing(4);
    descriptionColumn->addWidget(captionLabel(QStringLiteral("Descripción"), section));
    m_description = new QPlainTextEdit(section);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setAccessibleName(QStringLiteral("Descripción"));
    m_description->setMinimumHeight(minimumDescriptionHeight);
    m_description->setMaximumHeight(maximumDescriptionHeight);
    // Tab goes on to the next control and doesn't enter a tab character, so the form can be walked
    // through with the keyboard.
    m_description->setTabChangesFocus(true);
    descriptionColumn->addWidget(m_description);
    layout->addRow(descriptionColumn);

    // textChanged, not textEdited: a screen reader sets the text without typing it. syncDraft
    // holds the signals back while it shows the draft, so nothing is written back.
    connect(m_title, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->updateDraft([&](IssueDraft &d) { d.title = text; }); });
    connect(m_category, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->updateDraft([&](IssueDraft &d) { d.category = text; }); });
    // Unlike the signal of a line edit, this one carries no text, so the whole text is read from
    // the control.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_description->toPlainText();
        // The inner lambda holds `text` by reference, as the others of this kind do with their
        // values, so updateDraft() has to run it before it returns.
        m_model->updateDraft([&](IssueDraft &d) { d.details = text; });
    });
    return section;
}

QWidget *IssueEditorView::buildClassificationSection()
{
    auto *section = new QWidget(this);
    m_classification = new QFormLayout(section);
    m_classification->setContentsMargins(0, 0, 0, 0);
    m_classification->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    if (!m_isCreate) {
        m_status = picker(QStringLiteral("status"), QStringLiteral("Estado"), section);
        // The status travels as an int in the item's data: syncDraft() looks it up with
        // findData(), and the handler below casts it back. The visible label plays no part in
        // that, so its wording can change freely.
        for (IssueStatus status : {IssueStatus::open, IssueStatus::inProgress, IssueStatus::resolved})
            m_status->addItem(label(status), QVariant::fromValue(int(status)));
        m_classification->addRow(QStringLiteral("Estado"), m_status);
        // activated comes only from a choice the user makes, not from setCurrentIndex(), so
        // showing a draft doesn't end up here.
        connect(m_status, &QComboBox::activated, this, [this](int index) {
            const auto status = IssueStatus(m_status->itemData(index).toInt());
            m_model->updateDraft([&](IssueDraft &d) { d.status = status; });
        });
    }

    m_priority = picker(QStringLiteral("priority"), QStringLiteral("Prioridad"), section);
    for (Priority priority : allPriorities())
        m_priority->addItem(label(priority), QVariant::fromValue(int(priority)));
    m_classification->addRow(QStringLiteral("Prioridad"), m_priority);

    m_hasDueDate = new QCheckBox(QStringLiteral("Con fecha límite"), section);
    m_hasDueDate->setObjectName(QStringLiteral("hasDueDate"));
    m_hasDueDate->setAccessibleName(m_hasDueDate->text());
    m_classification->addRow(QString(), m_hasDueDate);
    m_dueDate = makeDayPicker(QStringLiteral("Fecha límite"), section);
    m_dueDate->setObjectName(QStringLiteral("dueDate"));
    // A form row of its own, so that setRowVisible() in syncDraft() hides the label together with
    // the field.
    m_classification->addRow(QStringLiteral("Fecha límite"), m_dueDate);

    // The picker and the stepper share this row and edit the same mapID; refreshMaps() shows
    // exactly one of the two.
    auto *mapColumn = new QVBoxLayout;
    mapColumn->setSpacing(4);
    m_mapPicker = picker(QStringLiteral("mapPicker"), QStringLiteral("Plano"), section);
    mapColumn->addWidget(m_mapPicker);
    m_mapStepper = new QSpinBox(section);
    m_mapStepper->setObjectName(QStringLiteral("mapStepper"));
    m_mapStepper->setAccessibleName(QStringLiteral("Plano"));
    m_mapStepper->setPrefix(QStringLiteral("Plano #"));
    // Ids outside 1 to 9999 can't be entered here, and refreshMaps() clamps the value it shows to
    // the same limits.
    m_mapStepper->setRange(1, 9999);
    mapColumn->addWidget(m_mapStepper);
    auto *uploadRow = new QHBoxLayout;
    m_uploadMap = new QPushButton(QStringLiteral("Subir plano nuevo…"), section);
    m_uploadMap->setObjectName(QStringLiteral("uploadMap"));
    m_uploadMap->setAccessibleName(m_uploadMap->text());
    m_uploadMap->setAutoDefault(false);
    uploadRow->addWidget(m_uploadMap);
    m_mapUploadBusy = smallBusyIndicator(section);
    m_mapUploadBusy->setObjectName(QStringLiteral("mapUploadBusy"));
    uploadRow->addWidget(m_mapUploadBusy);
    uploadRow->addStretch(1);
    mapColumn->addLayout(uploadRow);
    m_mapUploadError = captionLabel(QString(), section);
    m_mapUploadError->setObjectName(QStringLiteral("mapUploadError"));
    // Takes back the mark set by captionLabel(): this text is an error, which updateColors() draws
    // in red and not in the secondary colour.
    m_mapUploadError->setProperty(secondaryProperty, false);
    m_mapUploadError->hide();
    mapColumn->addWidget(m_mapUploadError);
    m_classification->addRow(QStringLiteral("Plano"), mapColumn);

    m_assignee = picker(QStringLiteral("assignee"), QStringLiteral("Asignar a"), section);
    m_classification->addRow(QStringLiteral("Asignar a"), m_assignee);

    connect(m_priority, &QComboBox::activated, this, [this](int index) {
        const auto priority = Priority(m_priority->itemData(index).toInt());
        m_model->updateDraft([&](IssueDraft &d) { d.priority = priority; });
    });
    // toggled, dateChanged and valueChanged are also sent when code sets the value, unlike
    // activated. Whoever sets these controls from the draft has to block their signals, as
    // syncDraft() and refreshMaps() do.
    connect(m_hasDueDate, &QCheckBox::toggled, this,
            [this](bool on) { m_model->updateDraft([&](IssueDraft &d) { d.hasDueDate = on; }); });
    connect(m_dueDate, &QDateEdit::dateChanged, this,
            [this](QDate day) { m_model->updateDraft([&](IssueDraft &d) { d.dueDate = day; }); });
    connect(m_mapPicker, &QComboBox::activated, this, [this](int index) {
        // The id is taken from the item and not derived from its row, because the rows shift by
        // one when refreshMaps() puts an unlisted plan first.
        const qint64 id = m_mapPicker->itemData(index).toLongLong();
        m_model->updateDraft([&](IssueDraft &d) { d.mapID = id; });
    });
    connect(m_mapStepper, &QSpinBox::valueChanged, this,
            [this](int id) { m_model->updateDraft([&](IssueDraft &d) { d.mapID = id; }); });
    connect(m_uploadMap, &QPushButton::clicked, this, &IssueEditorView::chooseMapImage);
    connect(m_assignee, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_assignee->itemData(index);
        m_model->updateDraft([&](IssueDraft &d) {
            // "Sin asignar" carries an invalid QVariant. Without this test toLongLong() would turn
            // it into 0, and the draft would name a user 0 where it means nobody.
            d.assignedTo = id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt;
        });
    });
    return section;
}

QWidget *IssueEditorView::buildPositionSection()
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    m_positionPicker = new MapCoordinatePicker(m_context.settings, m_context.session, section);
    m_positionPicker->setObjectName(QStringLiteral("positionPicker"));
    layout->addWidget(m_positionPicker);

    auto *row = new QHBoxLayout;
    // The loop works on the addresses of m_x and m_y, so it creates the two members themselves;
    // the connections below rely on that. The object names come out as "x" and "y".
    for (auto [field, name] : {std::pair{&m_x, QStringLiteral("X")}, std::pair{&m_y, QStringLiteral("Y")}}) {
        auto *label = new QLabel(name, section);
        row->addWidget(label);
        *field = new QLineEdit(section);
        (*field)->setObjectName(name.toLower());
        (*field)->setAccessibleName(name);
        (*field)->setPlaceholderText(QStringLiteral("Toca el plano…"));
        // Ties the label to its field, which is how assistive tools learn what the field is
        // called.
        label->setBuddy(*field);
        row->addWidget(*field, 1);
    }
    layout->addLayout(row);
    auto *hint = captionLabel(positionHint, section);
    hint->setObjectName(QStringLiteral("positionHint"));
    layout->addWidget(hint);

    // The coordinates enter the draft as text, just as typed; nothing is parsed or checked at this
    // point.
    connect(m_x, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->updateDraft([&](IssueDraft &d) { d.x = text; }); });
    connect(m_y, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_model->updateDraft([&](IssueDraft &d) { d.y = text; }); });
    connect(m_positionPicker, &MapCoordinatePicker::coordinatesPicked, this,
            [this](const QString &x, const QString &y) {
                // One update for the pair: two separate ones would pass through a draft with the
                // new x and the old y.
                m_model->updateDraft([&](IssueDraft &d) {
                    d.x = x;
                    d.y = y;
                });
            });
    return section;
}

// Builds either pair of file fields: photo and document of the task, or with `resolution` those
// that prove it was resolved. A pointer to member tells the shared lambda which file of the draft
// a field writes, and `slot` names the member of the view that keeps the field for syncDraft().
QWidget *IssueEditorView::buildAttachmentSection(bool resolution)
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const std::optional<Issue> &task = m_model->mode().editing;
    // In edit mode a row says when the task already has such a file, whatever its value.
    const auto hint = [&](const std::optional<QString> Issue::*field, const QString &text) {
        // `task` is tested first, so the member is only read from a task that exists; a new task
        // has none and gets no hint.
        return task && ((*task).*field).has_value() ? std::optional<QString>(text) : std::nullopt;
    };
    const auto add = [&](AttachmentField **slot, const QString &name, const QString &label, const QString &symbol,
                         AttachmentField::Kind kind, std::optional<Attachment> IssueDraft::*member,
                         std::optional<QString> existingHint) {
        auto *field = new AttachmentField(label, symbol, kind, AttachmentField::uploadLimitBytes, section);
        field->setObjectName(name);
        field->setExistingHint(existingHint);
        layout->addWidget(field);
        // `member` is captured by value because the signal comes long after add() has returned. An
        // empty file is stored as well, which takes the attachment out of the draft.
        connect(field, &AttachmentField::attachmentPicked, this, [this, member](const std::optional<Attachment> &file) {
            m_model->updateDraft([&](IssueDraft &d) { d.*member = file; });
        });
        *slot = field;
    };
    if (!resolution) {
        add(&m_photo, QStringLiteral("photo"), QStringLiteral("Foto"), QStringLiteral("photo"),
            AttachmentField::Kind::image, &IssueDraft::photo,
            hint(&Issue::photoURL, QStringLiteral("Ya hay una imagen; subir otra la reemplaza.")));
        add(&m_document, QStringLiteral("document"), QStringLiteral("Documento"), QStringLiteral("doc"),
            AttachmentField::Kind::document, &IssueDraft::document,
            hint(&Issue::textURL, QStringLiteral("Ya hay un documento; subir otro lo reemplaza.")));
    } else {
        add(&m_resolutionPhoto, QStringLiteral("resolutionPhoto"), QStringLiteral("Foto de resolución"),
            QStringLiteral("checkmark.seal"), AttachmentField::Kind::image, &IssueDraft::resolutionPhoto,
            hint(&Issue::resolutionPhotoURL, QStringLiteral("Ya hay una imagen de resolución; subir otra la reemplaza.")));
        add(&m_resolutionDocument, QStringLiteral("resolutionDocument"), QStringLiteral("Documento de resolución"),
            QStringLiteral("checkmark.seal"), AttachmentField::Kind::document, &IssueDraft::resolutionDocument,
            hint(&Issue::resolutionTextURL,
                 QStringLiteral("Ya hay un documento de resolución; subir otro lo reemplaza.")));
    }
    return section;
}

void IssueEditorView::bindModel()
{
    connect(m_model, &IssueEditorViewModel::draftChanged, this, &IssueEditorView::syncDraft);
    connect(m_model, &IssueEditorViewModel::categoriesChanged, this, &IssueEditorView::refreshCategories);
    connect(m_model, &IssueEditorViewModel::mapsChanged, this, &IssueEditorView::refreshMaps);
    connect(m_model, &IssueEditorViewModel::assigneesChanged, this, &IssueEditorView::refreshAssignees);
    connect(m_model, &IssueEditorViewModel::isUploadingMapChanged, this, &IssueEditorView::refreshMapUpload);
    connect(m_model, &IssueEditorViewModel::mapUploadErrorChanged, this, &IssueEditorView::refreshMapUpload);
    connect(m_model, &IssueEditorViewModel::problemsChanged, this, &IssueEditorView::refreshFooter);
    connect(m_model, &IssueEditorViewModel::errorMessageChanged, this, &IssueEditorView::refreshFooter);
    connect(m_model, &IssueEditorViewModel::isSubmittingChanged, this, &IssueEditorView::refreshSaveButton);
    connect(m_model, &IssueEditorViewModel::isLoadingReferenceDataChanged, this,
            [this] { m_referenceBusy->setVisible(m_model->isLoadingReferenceData()); });
    // The connections report later changes only, so what the model already holds is shown once by
    // hand. refreshMaps() is reached through syncDraft(), and the loading indicator starts hidden
    // because loading begins in showEvent().
    syncDraft();
    refreshCategories();
    refreshAssignees();
    refreshMapUpload();
    refreshFooter();
    refreshSaveButton();
}

// Puts the draft into the controls. Signals are held back so that showing a value never writes
// it back; texts are only replaced when they differ, so typing keeps its cursor.
void IssueEditorView::syncDraft()
{
    const IssueDraft &draft = m_model->draft();
    // The null test serves the two modes: m_x and m_y are only made for a new task.
    const auto setText = [](QLineEdit *field, const QString &text) {
        if (field && field->text() != text) {
            const QSignalBlocker block(field);
            field->setText(text);
        }
    };
    setText(m_title, draft.title);
    setText(m_category, draft.category);
    // setPlainText() puts the cursor at the start and clears the undo history. While the user
    // types, the draft already equals the text, so this branch isn't taken.
    if (m_description->toPlainText() != draft.details) {
        const QSignalBlocker block(m_description);
        m_description->setPlainText(draft.details);
    }
    if (m_status) {
        const QSignalBlocker block(m_status);
        m_status->setCurrentIndex(m_status->findData(int(draft.status)));
    }
    {
        const QSignalBlocker block(m_priority);
        m_priority->setCurrentIndex(m_priority->findData(int(draft.priority)));
    }
    {
        const QSignalBlocker block(m_hasDueDate);
        m_hasDueDate->setChecked(draft.hasDueDate);
    }
    {
        const QSignalBlocker block(m_dueDate);
        m_dueDate->setDate(draft.dueDate);
    }
    // Hides the row only. The check box writes hasDueDate and nothing else, so the day in the
    // draft isn't touched by unticking it.
    m_classification->setRowVisible(m_dueDate, draft.hasDueDate);
    // Both lists depend on the draft as well as on the loaded data: they show its current choice,
    // and the plan list gains an entry when that choice isn't among the known plans.
    refreshMaps();
    refreshAssignees();
    setText(m_x, draft.x);
    setText(m_y, draft.y);
    // The position picker learns of a plan chosen in the classification section here, by way of
    // the draft; the two sections have no direct link.
    if (m_positionPicker) {
        m_positionPicker->setMapID(draft.mapID);
        m_positionPicker->setCoordinates(draft.x, draft.y);
    }
    // Fields that weren't built for this mode are null and skipped. An empty file is passed on
    // too, so a file removed from the draft also reaches its field.
    for (auto [field, file] : {std::pair{m_photo, &draft.photo}, std::pair{m_document, &draft.document},
                               std::pair{m_resolutionPhoto, &draft.resolutionPhoto},
                               std::pair{m_resolutionDocument, &draft.resolutionDocument}}) {
        if (field)
            field->setAttachment(*file);
    }
}

void IssueEditorView::refreshCategories()
{
    QMenu *menu = m_existingCategories->menu();
    // Deletes the old actions, which the menu owns, and their connections with them, so refilling
    // doesn't pile up handlers.
    menu->clear();
    for (const QString &category : m_model->categories()) {
        QAction *action = menu->addAction(withoutMnemonic(category));
        // Captures the category as it is, without the doubled "&" of the menu text, so the draft
        // gets the real name.
        connect(action, &QAction::triggered, this,
                [this, category] { m_model->updateDraft([&](IssueDraft &d) { d.category = category; }); });
    }
    // Without categories the button would open an empty menu, so it is hidden.
    m_existingCategories->setVisible(!m_model->categories().isEmpty());
}

// The plan picker while plans are known, else the stepper. A plan the list leaves out (or a new
// task's plan 1) is offered first as "Plano #id", so the choice shows as it is.
void IssueEditorView::refreshMaps()
{
    const QList<MapRef> maps = m_model->maps();
    const qint64 chosen = m_model->draft().mapID;
    m_mapPicker->setVisible(!maps.isEmpty());
    m_mapStepper->setVisible(maps.isEmpty());
    Options options;
    const bool listed = std::any_of(maps.begin(), maps.end(), [&](const MapRef &map) { return map.id == chosen; });
    // With plans 3 and 5 known and 9 chosen, the items are "Plano #9" and then the names of 3 and
    // 5; with 5 chosen there are just the two names. With no plans known nothing is added, as the
    // stepper is shown instead.
    if (!listed && !maps.isEmpty())
        options.append({QStringLiteral("Plano #%1").arg(chosen), QVariant::fromValue(chosen)});
    for (const MapRef &map : maps)
        options.append({map.name, QVariant::fromValue(map.id)});
    showOptions(m_mapPicker, options, QVariant::fromValue(chosen));
    // Needed because of the clamp below: a chosen id of 12000 is shown as 9999, and without the
    // block valueChanged would write 9999 into the draft. Clamping is done in qint64, before the
    // cast, so a large id can't wrap around in int.
    const QSignalBlocker block(m_mapStepper);
    m_mapStepper->setValue(int(std::clamp<qint64>(chosen, m_mapStepper->minimum(), m_mapStepper->maximum())));
}

void IssueEditorView::refreshAssignees()
{
    // Has to stay the first entry: showOptions() selects index 0 when the choice is an invalid
    // QVariant, which here means nobody.
    Options options{{QStringLiteral("Sin asignar"), QVariant()}};
    for (const UserRef &user : m_model->assignees())
        options.append({user.username, QVariant::fromValue(user.id)});
    const std::optional<qint64> chosen = m_model->draft().assignedTo;
    // A user the list does not hold shows as no choice, and stays the draft's assignee.
    showOptions(m_assignee, options, chosen ? QVariant::fromValue(*chosen) : QVariant());
}

void IssueEditorView::refreshMapUpload()
{
    const bool uploading = m_model->isUploadingMap();
    // One upload at a time from this button; it becomes usable again when the model reports the
    // end.
    m_uploadMap->setEnabled(!uploading);
    m_mapUploadBusy->setVisible(uploading);
    const std::optional<QString> error = m_model->mapUploadError();
    m_mapUploadError->setText(error.value_or(QString()));
    m_mapUploadError->setAccessibleName(m_mapUploadError->text());
    m_mapUploadError->setVisible(error.has_value());
}

void IssueEditorView::refreshFooter()
{
    // A layout item doesn't own its widget, so the row and the item are deleted separately.
    // takeAt() returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_problemsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString &problem : m_model->problems())
        m_problemsLayout->addWidget(footerLine(QStringLiteral("exclamationmark.circle"), problem, m_problems));
    // A hidden widget takes no room in the footer's layout, so without problems there is no gap
    // left above the buttons. The error row is hidden for the same reason.
    m_problems->setVisible(!m_model->problems().isEmpty());
    const std::optional<QString> error = m_model->errorMessage();
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
    m_errorRow->setVisible(error.has_value());
}

void IssueEditorView::refreshSaveButton()
{
    const bool submitting = m_model->isSubmitting();
    const QString title = m_isCreate ? QStringLiteral("Crear tarea") : QStringLiteral("Guardar cambios");
    // The text makes way for the indicator drawn in the same place. The accessible name then says
    // "Guardando", so a screen reader isn't left with an unnamed button.
    m_save->setText(submitting ? QString() : title);
    m_save->setAccessibleName(submitting ? QStringLiteral("Guardando") : title);
    m_saveBusy->setVisible(submitting);
    m_save->setEnabled(!submitting);
}

void IssueEditorView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Colours set on single labels and symbols drawn into pixmaps don't follow a change of theme
    // by themselves, so they are worked out again from the new palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        updateColors();
}

void IssueEditorView::updateColors()
{
    // The view's palette is the source and not a label's own, which already holds the colour it
    // was given last time.
    const QPalette base = palette();
    // The search covers the whole tree below the view, so section headers and captions inside the
    // cards are found without a list of them.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label->property(secondaryProperty).toBool())
            setForeground(label, secondaryTextColor(base));
    }
    setForeground(m_mapUploadError, systemRed(base));
    setForeground(m_error, systemRed(base));
    m_errorIcon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle"), systemRed(base)).pixmap(iconSize, iconSize));
    styleAccentButton(m_save, AccentButton::prominent);
}

void IssueEditorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event also comes when the window is restored after being minimised; the flag limits
    // loading to the first one.
    if (m_referenceDataRequested)
        return;
    // Raised before loading starts, so a further show event during the call already finds it set.
    m_referenceDataRequested = true;
    // Tied to the sheet: the model owns the requests and drops them when the sheet closes.
    (void)m_model->loadReferenceData(m_context.settings, m_context.session);
}

void IssueEditorView::save()
{
    // The model's state decides, not the disabled button, so calling save() by another way can't
    // start a second submit either.
    if (m_model->isSubmitting())
        return;
    (void)runSave();
}

QCoro::Task<> IssueEditorView::runSave()
{
    // "Cancelar" stays enabled during a submit, so the view may be gone when the wait ends. After
    // the co_await only locals are used, and this pointer turns null when the view is destroyed.
    const QPointer<IssueEditorView> self(this);
    // A copy, because m_onSaved is destroyed with the view while the callback may still have to be
    // called.
    const std::function<void(const Issue &)> onSaved = m_onSaved;
    const std::optional<Issue> saved = co_await m_model->submit(m_context.settings, m_context.session);
    // Nothing was saved: the sheet stays open with the draft as it is, and refreshFooter() shows
    // what the model reports.
    if (!saved)
        co_return;
    if (onSaved)
        onSaved(*saved);
    // Tested after the callback and not before it, since onSaved() itself may lead to the view
    // being destroyed.
    if (self)
        dismissSheet(self);
}

void IssueEditorView::cancel()
{
    dismissSheet(this);
}

void IssueEditorView::chooseMapImage()
{
    // The filter only decides what the dialog offers; whether a chosen file can be used as a plan
    // is found out in importMapImage().
    AttachmentField::openFileDialog(
        this, QStringLiteral("MapImageFileDialog"), QStringLiteral("Subir plano nuevo"),
        AttachmentField::nameFilter(QStringLiteral("Imágenes"), {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                                               QStringLiteral("image/webp")}),
        [this](const QString &path) { importMapImage(path); });
}

// First half of adding a plan: reads the file, keeps it in m_pendingMapImage and asks for a name.
// The upload starts only when the prompt is accepted, through uploadPendingMap().
void IssueEditorView::importMapImage(const QString &path)
{
    QString error;
    std::optional<Attachment> image = PlanImageFile::read(path, &error);
    if (!image) {
        // The text reaches the label under the upload button by way of mapUploadErrorChanged and
        // refreshMapUpload().
        m_model->setMapUploadError(error);
        return;
    }
    m_pendingMapImage = std::move(image);
    // Only the last extension is dropped: "planta.baja.png" suggests the name "planta.baja".
    m_mapNameInput = QFileInfo(path).completeBaseName();

    auto *prompt = new QDialog(this);
    prompt->setObjectName(QStringLiteral("MapNamePrompt"));
    prompt->setWindowTitle(QStringLiteral("Nombre del plano"));
    prompt->setAccessibleName(QStringLiteral("Nombre del plano"));
    // Blocks the window the prompt belongs to, not the application's unrelated windows.
    prompt->setWindowModality(Qt::WindowModal);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(prompt);
    auto *title = new QLabel(QStringLiteral("Nombre del plano"), prompt);
    title->setFont(textStyleFont(TextStyle::Headline));
    layout->addWidget(title);
    auto *message = new QLabel(QStringLiteral("Se añadirá a la biblioteca de planos, disponible para cualquier tarea."), prompt);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *name = textField(QStringLiteral("mapName"), QStringLiteral("Nombre"), prompt);
    name->setText(m_mapNameInput);
    layout->addWidget(name);
    auto *buttons = new QDialogButtonBox(prompt);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setAccessibleName(QStringLiteral("Cancelar"));
    cancel->setAutoDefault(false);
    QPushButton *upload = buttons->addButton(QStringLiteral("Subir"), QDialogButtonBox::AcceptRole);
    upload->setAccessibleName(QStringLiteral("Subir"));
    // Enter in the name field uploads, as the suggested name is often good enough to be accepted
    // at once.
    upload->setDefault(true);
    layout->addWidget(buttons);
    // The name is mirrored in the view at each change, so the accepted handler doesn't have to
    // reach into a prompt that deletes itself on closing. The suggestion was set before this
    // connection, but m_mapNameInput already holds it.
    connect(name, &QLineEdit::textChanged, this, [this](const QString &text) { m_mapNameInput = text; });
    connect(buttons, &QDialogButtonBox::accepted, prompt, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, prompt, &QDialog::reject);
    connect(prompt, &QDialog::accepted, this, [this] { uploadPendingMap(m_mapNameInput); });
    // The cancel button, Escape and closing the window all end in rejected, so each of them
    // releases the image.
    connect(prompt, &QDialog::rejected, this, [this] { m_pendingMapImage.reset(); });
    m_mapNamePrompt = prompt;
    // open() returns at once and the answer comes through the signals above. exec() would run a
    // nested event loop here, during which the view could be destroyed.
    prompt->open();
}

void IssueEditorView::uploadPendingMap(const QString &name)
{
    // Nothing is pending after a rejected prompt or a finished upload, and dereferencing the empty
    // optional below would be undefined.
    if (!m_pendingMapImage)
        return;
    // " Planta 2 " is sent as "Planta 2"; a name of blanks only is empty after trimming and
    // becomes "Nuevo plano".
    const QString trimmed = name.trimmed();
    (void)runMapUpload(trimmed.isEmpty() ? QStringLiteral("Nuevo plano") : trimmed, *m_pendingMapImage);
}

// Takes name and image by value, so the coroutine's frame owns them: the caller's local name is
// gone as soon as the coroutine first suspends and control returns.
QCoro::Task<> IssueEditorView::runMapUpload(QString name, Attachment image)
{
    const QPointer<IssueEditorView> self(this);
    co_await m_model->uploadMap(std::move(name), std::move(image), m_context.settings, m_context.session);
    // The result isn't looked at: the pending image is dropped after a failed upload too, and
    // trying again means choosing the file anew. If the view was destroyed during the wait, its
    // members must not be touched.
    if (self)
        self->m_pendingMapImage.reset();
}
