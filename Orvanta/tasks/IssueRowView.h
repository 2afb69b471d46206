#pragma once

#include "core/Issue.h"

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUrl>

#include <optional>

class AppSettings;
class ThumbnailCache;

// One task of the list drawn as a card: a 48 x 48 thumbnail, the title, the description when
// there is one, the line of status, priority, due date and assignee, and on the right the category
// pill with an icon for the photo and one for the document. Painted, never a widget per row; every
// row has the same height (a row without description leaves its third line empty).
//
// Also paints the spinner row the list model shows while a next page loads.
class IssueRowView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // What a row shows of its task, before any painting.
    struct Content
    {
        QString title;
        std::optional<QString> description; // absent when empty
        // The status line from left to right; a "·" separates the parts. A part with a symbol
        // shows it before its text.
        struct Part
        {
            QString symbol; // "" for none; "priority" for the priority's coloured dot
            QString text;

            bool operator==(const Part &) const = default;
        };
        QList<Part> statusLine;
        QString category;
        QStringList attachmentSymbols; // "photo", then "doc"
        std::optional<QUrl> thumbnailURL;

        bool operator==(const Content &) const = default;
    };

    static Content content(const Issue &issue, const AppSettings *settings);
    // The status line as one text, parts joined by " · " (for tests and screen readers).
    static QString statusLineText(const Content &content);

    static constexpr int thumbnailSize = 48;
    static constexpr int cardPadding = 12;
    static constexpr int rowInsetVertical = 5;
    static constexpr int rowInsetHorizontal = 12;

    IssueRowView(AppSettings *settings, ThumbnailCache *thumbnails, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The spinner row's turn, advanced by the list while the row is shown.
    void setSpinnerStep(int step) { m_spinnerStep = step; }

private:
    // The fonts of a row, derived from the view's font.
    struct Fonts
    {
        QFont title;
        QFont description;
        QFont caption;
        QFont pill;
        QFont caption2;
    };
    const Fonts &fonts(const QFont &body) const;

    void paintCard(QPainter *painter, const QStyleOptionViewItem &option, const Issue &issue) const;
    void paintSpinner(QPainter *painter, const QStyleOptionViewItem &option) const;
    const QIcon &icon(const QString &symbol, const QColor &tint) const;

    QPointer<AppSettings> m_settings;
    QPointer<ThumbnailCache> m_thumbnails;
    int m_spinnerStep = 0;
    mutable QHash<QString, QIcon> m_icons; // by symbol and tint
    mutable std::optional<QFont> m_fontsBody;
    mutable Fonts m_fonts;
};
