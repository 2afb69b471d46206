#pragma once

#include <QAccessibleWidget>

#include <map>
#include <utility>
#include <vector>

class TextColumn;

// What a text column shows, as assistive technology sees it: the column is a document whose
// children are the items held near its view (each with its text, a role such as heading or
// paragraph, and a text interface over the words on screen), their links (each pressable), and the
// scroll bar. A column of any length exposes only what it holds, like its layout. The interfaces of
// items and links are made when asked for and let go when their item leaves the view.
class TextColumnAccessible : public QAccessibleWidget
{
public:
    // For QAccessible::installFactory().
    static QAccessibleInterface *factory(const QString &className, QObject *object);

    explicit TextColumnAccessible(TextColumn *column);
    ~TextColumnAccessible() override;

    QAccessible::Role role() const override { return QAccessible::Document; }
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    QAccessibleInterface *itemInterface(qsizetype item) const;
    QAccessibleInterface *linkInterface(qsizetype item, int link) const;
    // Announces the items that came near the view and those that left it.
    void update(const std::vector<qsizetype> &exposed);
    // The items' interfaces are let go, announced as gone: the column lets go of the items or of
    // their text.
    void forget(qsizetype first, qsizetype last);
    // Announces the link the keyboard moved to.
    void announceFocus(qsizetype item, int start);

private:
    TextColumn *column() const;
    QAccessibleInterface *scrollBar() const;
    void release(qsizetype item, bool announce);

    mutable std::map<qsizetype, QAccessible::Id> m_items;
    mutable std::map<std::pair<qsizetype, int>, QAccessible::Id> m_links;
    std::vector<qsizetype> m_announced;
};
