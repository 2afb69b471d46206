/*
 * Stacks an icon, a title, an optional description and an optional button between two stretches
 * that keep them vertically centred. The description stays hidden while its text is empty, and the
 * button exists only after addAction. The icon is rendered once from the palette, so a palette
 * change has to render it again.
 */
#include "ui/ContentUnavailableView.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int symbolSize = 44;
}

ContentUnavailableView::ContentUnavailableView(const QString &title, const QString &symbolName, QWidget *parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
{
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("unavailableTitle"));
    QFont font = textStyleFont(TextStyle::Title3);
    font.setWeight(QFont::Bold);
    m_title->setFont(font);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setAccessibleName(title);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("unavailableDescription"));
    // Text that happens to contain markup is shown literally instead of being interpreted.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    m_description->setMaximumWidth(420);
    m_description->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(m_title, 0, Qt::AlignHCenter);
    layout->addWidget(m_description, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    refreshIcon();
}

QString ContentUnavailableView::title() const
{
    return m_title->text();
}

QString ContentUnavailableView::description() const
{
    return m_description->text();
}

void ContentUnavailableView::setDescription(const QString &text)
{
    m_description->setText(text);
    m_description->setAccessibleName(text);
    // A hidden label also takes no room or spacing in the layout.
    m_description->setVisible(!text.isEmpty());
}

// Only the first call creates a button; later ones return that same button and ignore their text.
QPushButton *ContentUnavailableView::addAction(const QString &text)
{
    if (!m_action) {
        m_action = new QPushButton(text, this);
        m_action->setAccessibleName(text);
        m_action->setAutoDefault(false);
        auto *layout = static_cast<QVBoxLayout *>(this->layout());
        // The last layout item is the bottom stretch. With six items the button goes in at index
        // 5, below the description and still inside the centred group.
        layout->insertWidget(layout->count() - 1, m_action, 0, Qt::AlignHCenter);
    }
    return m_action;
}

void ContentUnavailableView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshIcon();
    QWidget::changeEvent(event);
}

void ContentUnavailableView::refreshIcon()
{
    m_icon->setPixmap(symbolIcon(m_symbolName, secondaryTextColor(palette())).pixmap(symbolSize, symbolSize));
}
