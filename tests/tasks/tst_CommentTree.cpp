// Comment threads: the server's nesting shown in order, indented and ruled to any depth, widgets
// only for what is in view, the author fallback, the one inline reply composer and the composer's
// own rules.
#include "core/Json.h"
#include "tasks/CommentComposer.h"
#include "tasks/CommentTree.h"
#include "support/TestData.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTextCursor>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QList<Comment> fixtureComments()
{
    return Json::decodeBytes<QList<Comment>>(fixture(u"comments.json"_s));
}

// A thread `depth` levels deep under one top-level comment (ids 1 to depth + 1).
QList<Comment> deepThread(int depth)
{
    Comment leaf{depth + 1, 5, 1, u"ana"_s, depth, u"nivel %1"_s.arg(depth), u"x"_s, {}};
    for (int id = depth; id >= 1; --id) {
        Comment parent{id, 5, 1, u"ana"_s, id > 1 ? std::optional<qint64>(id - 1) : std::nullopt,
                       u"nivel %1"_s.arg(id - 1), u"x"_s, {leaf}};
        leaf = std::move(parent);
    }
    return {leaf};
}

// The tree as the detail holds it: in a column that scrolls.
struct ScrolledTree
{
    QScrollArea area;
    CommentTree *tree = nullptr;

    explicit ScrolledTree(const QList<Comment> &comments, QSize size = QSize(600, 800))
    {
        auto *canvas = new QWidget;
        auto *column = new QVBoxLayout(canvas);
        column->setContentsMargins(0, 0, 0, 0);
        tree = new CommentTree(canvas);
        column->addWidget(tree);
        column->addStretch(1);
        area.setWidget(canvas);
        area.setWidgetResizable(true);
        area.resize(size);
        tree->setComments(comments);
        area.show();
        QCoreApplication::sendPostedEvents();
    }

    // Where a comment's text starts, from the tree's leading edge.
    int textX(qint64 id)
    {
        QWidget *node = tree->showComment(id);
        return node->findChild<QLabel *>(u"text"_s)->mapTo(tree, QPoint()).x();
    }

    QPushButton *replyButton(qint64 id) { return tree->showComment(id)->findChild<QPushButton *>(u"reply"_s); }
};

// `count` comments: threads of a top-level comment and two replies, one of them answered again.
QList<Comment> manyComments(int count)
{
    QList<Comment> threads;
    for (qint64 id = 1; id + 3 <= count; id += 4) {
        const auto make = [](qint64 commentID, int line) {
            return Comment{commentID, 5, 1, u"ana"_s, std::nullopt,
                           u"Comentario %1: revisado el cuadro eléctrico, falta la tapa. "_s.arg(commentID).repeated(line), u"x"_s, {}};
        };
        Comment root = make(id, 1);
        Comment first = make(id + 1, 2);
        first.replies = {make(id + 2, 1)};
        root.replies = {first, make(id + 3, 3)};
        threads.append(root);
    }
    return threads;
}


// `count` top-level comments of wide letters, which take more lines than a guess from the
// average letter width gives them.
QList<Comment> wideComments(int count)
{
    QList<Comment> comments;
    for (qint64 id = 1; id <= count; ++id)
        comments.append(Comment{id, 5, 1, u"ana"_s, std::nullopt, u"WMW MWM "_s.repeated(id % 9 * 4 + 1), u"x"_s, {}});
    return comments;
}

// A reload of `comments` as the server may send it: `kind` says what changed meanwhile. The
// comment answered is `answered`; `above` is a comment before it.
QList<Comment> reloaded(QList<Comment> comments, const QString &kind, qint64 answered)
{
    const auto comment = [](qint64 id, const QString &text) {
        return Comment{id, 5, 7, u"luis"_s, std::nullopt, text, u"x"_s, {}};
    };
    const auto find = [](QList<Comment> &list, qint64 id, const auto &self) -> Comment * {
        for (Comment &candidate : list) {
            if (candidate.id == id)
                return &candidate;
            if (Comment *inside = self(candidate.replies, id, self))
                return inside;
        }
        return nullptr;
    };
    if (kind == u"new comment elsewhere"_s) {
        comments.append(comment(90001, u"Otro comentario al final."_s));
    } else if (kind == u"new reply to the same comment"_s) {
        find(comments, answered, find)->replies.append(comment(90002, u"Una respuesta de otra persona."_s));
    } else if (kind == u"comment above removed"_s) {
        comments.removeFirst();
    } else if (kind == u"many comments added above"_s) {
        QList<Comment> earlier;
        for (qint64 id = 50001; id <= 50600; ++id)
            earlier.append(comment(id, u"Comentario anterior %1 con algo más de texto para que ocupe."_s.arg(id)));
        comments = earlier + comments;
    }
    return comments;
}

// The rows of a table of reloads, one a kind that reloaded() knows.
void addReloadKinds(const QStringList &kinds)
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : kinds)
        QTest::newRow(qPrintable(kind)) << kind;
}

// The comment at the top of the column's view and how far into it the view starts.
QPair<qint64, int> topOfView(const ScrolledTree &scrolled, qint64 lastID)
{
    const int y = scrolled.tree->mapFrom(scrolled.area.viewport(), QPoint(0, 0)).y();
    for (qint64 id = 1; id <= lastID; ++id) {
        const QRect rect = scrolled.tree->commentRect(id);
        // The gap below a comment belongs to it.
        if (rect.isValid() && y >= rect.top() && y < rect.bottom() + 1 + 10)
            return {id, y - rect.top()};
    }
    return {-1, 0};
}


// Comments written as ids with their replies in brackets: "1(2 3(4)) 5". A comment's text tells
// which occurrence of its id it is, so a widget left showing another one gives itself away.
QList<Comment> parseThread(const QString &shape)
{
    QHash<qint64, int> seen;
    qsizetype at = 0;
    const auto level = [&](const auto &self) -> QList<Comment> {
        QList<Comment> comments;
        while (at < shape.size()) {
            const QChar c = shape.at(at);
            if (c == u' ') {
                ++at;
            } else if (c == u')') {
                ++at;
                break;
            } else if (c == u'(') {
                ++at;
                comments.last().replies = self(self);
            } else {
                qsizetype end = at;
                while (end < shape.size() && shape.at(end).isDigit())
                    ++end;
                const qint64 id = shape.mid(at, end - at).toLongLong();
                at = end;
                comments.append(Comment{id, 5, 1, u"ana"_s, std::nullopt,
                                        u"comentario %1 (%2)"_s.arg(id).arg(seen[id]++), u"x"_s, {}});
            }
        }
        return comments;
    };
    return level(level);
}

// The comments of a tree depth first, as they stand on screen.
QList<Comment> flattened(const QList<Comment> &comments)
{
    QList<Comment> rows;
    for (const Comment &comment : comments) {
        rows.append(comment);
        rows.append(flattened(comment.replies));
    }
    return rows;
}

// The comment widgets shown, top to bottom.
QList<QWidget *> shownCommentWidgets(const CommentTree &tree)
{
    QList<QWidget *> shown;
    for (QWidget *widget : tree.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (widget->isVisible() && widget->objectName().startsWith(u"comment-"_s))
            shown.append(widget);
    }
    std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    return shown;
}

} // namespace

class tst_CommentTree : public QObject
{
    Q_OBJECT

private slots:
    void showsTheServerNesting()
    {
        ScrolledTree scrolled(fixtureComments());
        CommentTree &tree = *scrolled.tree;

        // Depth first in the server's order: 10, its replies 11 (with 12 and 13 under it), 14; then 20.
        const QList<qint64> order{10, 11, 12, 13, 14, 20};
        const QList<int> depths{0, 1, 2, 3, 1, 0};
        int previousY = -1;
        for (int i = 0; i < order.size(); ++i) {
            QWidget *node = tree.showComment(order[i]);
            QVERIFY(node);
            QCOMPARE(node->property("depth").toInt(), depths[i]);
            QVERIFY(tree.commentRect(order[i]).y() > previousY);
            previousY = tree.commentRect(order[i]).y();
            QCOMPARE(scrolled.textX(order[i]), depths[i] * 14);
        }
        // Siblings stand 10 apart; a block of replies starts 4 below the text it answers.
        QCOMPARE(tree.commentRect(11).top() - tree.commentRect(10).bottom() - 1, 4);
        QCOMPARE(tree.commentRect(20).top() - tree.commentRect(14).bottom() - 1, 10);
        // Author: the user name, "usuario N" without one, an empty one shown empty.
        QCOMPARE(CommentTree::authorName(fixtureComments()[0].replies[0].replies[0]), u"usuario 42"_s);
        QCOMPARE(CommentTree::authorName(fixtureComments()[1]), u""_s);
        QVERIFY(!tree.replyComposer());
        QVERIFY(!tree.showComment(999));

        // A short thread is built whole, also the part out of view, for assistive technology.
        ScrolledTree small(fixtureComments(), QSize(600, 60));
        for (const qint64 id : order)
            QVERIFY(small.tree->commentWidget(id) && small.tree->commentWidget(id)->isVisible());

        // Assistive technology and Tab meet the comments in order, also after reloads reuse the
        // widgets in another order.
        for (int reload = 0; reload < 3; ++reload) {
            tree.setComments(fixtureComments());
            tree.showComment(10);
            QStringList shown;
            for (QObject *child : tree.children()) {
                if (auto *widget = qobject_cast<QWidget *>(child); widget && widget->isVisible())
                    shown << widget->objectName();
            }
            QCOMPARE(shown, (QStringList{u"comment-10"_s, u"comment-11"_s, u"comment-12"_s, u"comment-13"_s,
                                         u"comment-14"_s, u"comment-20"_s}));
        }
    }

    // Every level indents 14 more and has its own rule, from the block's first reply to the end of
    // its last one, however deep the thread goes.
    void indentationAndRulesAtAnyDepth()
    {
        const int depth = 10;
        QList<Comment> comments = deepThread(depth);
        comments.append(Comment{999, 5, 1, u"ana"_s, std::nullopt, u"después"_s, u"x"_s, {}});
        ScrolledTree scrolled(comments);
        CommentTree &tree = *scrolled.tree;
        for (int level = 0; level <= depth; ++level)
            QCOMPARE(scrolled.textX(level + 1), level * 14);

        const QImage image = tree.grab().toImage();
        const QRect last = tree.commentRect(depth + 1);
        for (int level = 1; level <= depth; ++level) {
            const int x = CommentTree::indentFor(level - 1);
            const QRect first = tree.commentRect(level + 1);
            const auto isRule = [&](int y) { return image.pixelColor(x, y) != image.pixelColor(x + 6, y); };
            for (int y = first.top(); y <= last.bottom(); ++y)
                QVERIFY2(isRule(y), qPrintable(u"level %1 at %2"_s.arg(level).arg(y)));
            QVERIFY2(!isRule(first.top() - 2), qPrintable(u"level %1 starts at its block"_s.arg(level)));
            QVERIFY2(!isRule(last.bottom() + 2), qPrintable(u"level %1 ends with its block"_s.arg(level)));
        }

        // Very deep threads still show and every level can be answered.
        ScrolledTree deep(deepThread(200));
        QCOMPARE(deep.tree->showComment(201)->property("depth").toInt(), 200);
        QCOMPARE(deep.textX(201), 200 * 14);
        QSignalSpy started(deep.tree, &CommentTree::startReply);
        deep.replyButton(201)->click();
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().value<Comment>().id, qint64(201));
    }

    // A large thread holds widgets only for what is in view, wherever the column is scrolled.
    void costFollowsWhatIsShown()
    {
        const int count = 20000;
        ScrolledTree scrolled(manyComments(count));
        CommentTree &tree = *scrolled.tree;
        QVERIFY(tree.height() > count * 30);
        QVERIFY(tree.showComment(1));
        QVERIFY2(tree.commentWidgetCount() < 60, qPrintable(QString::number(tree.commentWidgetCount())));

        // Scrolled to the middle, to the end and back: the comments there show, each below the last.
        for (const qint64 id : {qint64(count / 2 + 2), qint64(count), qint64(count / 2 + 2)}) {
            QWidget *node = tree.showComment(id);
            QVERIFY(node);
            QVERIFY(node->isVisible());
            QVERIFY(!node->visibleRegion().isEmpty());
            QVERIFY(tree.commentRect(id).top() > tree.commentRect(id - 1).top());
            QVERIFY(tree.commentWidgetCount() < 60);
        }
        QTRY_VERIFY(tree.findChildren<QLabel *>().size() < 200);

        // Scrolling away from the comment with the keyboard focus stays where it was scrolled to.
        QApplication::setActiveWindow(&scrolled.area);
        scrolled.replyButton(count / 2 + 2)->setFocus();
        QScrollBar *bar = scrolled.area.verticalScrollBar();
        const int target = bar->value() - 100000;
        bar->setValue(target);
        QCoreApplication::processEvents();
        // (Give or take the rows above the view settling to their measured heights.)
        QVERIFY2(qAbs(bar->value() - target) < 1000, qPrintable(QString::number(bar->value() - target)));
        QVERIFY(tree.showComment(count / 2 - 2000));

        // The one reply composer goes with its comment, far from the others.
        tree.setReplyingTo(count / 2);
        QVERIFY(tree.replyComposer());
        QVERIFY(tree.commentWidget(count / 2)->isAncestorOf(tree.replyComposer()));
    }

    // A light/dark switch restyles every widget of the application while the tree holds spare
    // widgets; a larger font makes the comments taller.
    void followsStyleAndFont()
    {
        ScrolledTree scrolled(manyComments(400));
        CommentTree &tree = *scrolled.tree;
        QVERIFY(tree.showComment(200));
        QVERIFY(tree.showComment(1));
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        QVERIFY(tree.showComment(200));
        const int before = tree.commentRect(2).height();
        // A reply being typed meanwhile keeps its text and the focus.
        scrolled.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&scrolled.area));
        tree.setReplyingTo(1);
        QPlainTextEdit *field = tree.replyComposer()->field();
        field->setFocus();
        QTest::keyClicks(field, u"Hola"_s);
        QFont larger = tree.font();
        larger.setPointSizeF(larger.pointSizeF() * 2);
        tree.setFont(larger);
        QTRY_VERIFY(tree.showComment(2) && tree.commentRect(2).height() > before);
        QCOMPARE(scrolled.textX(3), 2 * 14);
        QCOMPARE(tree.replyComposer()->text(), u"Hola"_s);
        QCOMPARE(QApplication::focusWidget(), field);
    }

    void oneReplyComposer()
    {
        ScrolledTree scrolled(fixtureComments());
        CommentTree &tree = *scrolled.tree;
        QSignalSpy submitted(&tree, &CommentTree::submitReply);
        QSignalSpy cancelled(&tree, &CommentTree::cancelReply);

        tree.setReplyingTo(12);
        CommentComposer *composer = tree.replyComposer();
        QVERIFY(composer);
        QVERIFY(tree.commentWidget(12)->isAncestorOf(composer));
        QCOMPARE(composer->placeholder(), u"Responder a usuario 42…"_s);
        QCOMPARE(composer->submitButton()->text(), u"Enviar respuesta"_s);
        QVERIFY(composer->cancelButton());
        QCOMPARE(tree.findChildren<CommentComposer *>().size(), 1);
        // Its comment makes room for it: the composer sits 8 below the text and its replies follow.
        QWidget *text = tree.commentWidget(12)->findChild<QLabel *>(u"text"_s);
        QCOMPARE(composer->mapTo(&tree, QPoint()).y(), text->mapTo(&tree, QPoint(0, text->height())).y() + 8);
        QVERIFY(tree.commentRect(13).top() > composer->mapTo(&tree, QPoint(0, composer->height())).y());

        // A growing field pushes the comments below it down.
        const int below = tree.commentRect(13).top();
        composer->setText(u"1\n2\n3"_s);
        QTRY_VERIFY(tree.commentRect(13).top() > below);
        QTRY_VERIFY(tree.commentRect(13).top() > composer->mapTo(&tree, QPoint(0, composer->height())).y());

        // The typed text survives a reload of the comments, and goes when the composer moves.
        composer->setText(u"  de acuerdo \n"_s);
        tree.setComments(fixtureComments());
        QCOMPARE(tree.replyComposer()->text(), u"  de acuerdo \n"_s);
        tree.setReplyingTo(12);
        QCOMPARE(tree.replyComposer()->text(), u"  de acuerdo \n"_s);
        tree.replyComposer()->submitButton()->click();
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.first().at(0).toLongLong(), 12);
        QCOMPARE(submitted.first().at(1).toString(), u"de acuerdo"_s);
        QCOMPARE(tree.replyComposer()->text(), u"  de acuerdo \n"_s); // kept until the post succeeds
        // Until the opener says the post ended, a second click sends nothing.
        QVERIFY(tree.replyComposer()->isSending());
        tree.replyComposer()->submitButton()->click();
        QCOMPARE(submitted.count(), 1);
        tree.replyComposer()->finishSending();

        tree.setReplyingTo(20);
        QVERIFY(tree.commentWidget(20)->isAncestorOf(tree.replyComposer()));
        QCOMPARE(tree.replyComposer()->text(), QString());
        QCOMPARE(tree.replyComposer()->placeholder(), u"Responder a …"_s);

        // "Cancelar" empties the field first, then asks to close.
        tree.replyComposer()->setText(u"borrador"_s);
        connect(&tree, &CommentTree::cancelReply, &tree, [&] { QCOMPARE(tree.replyComposer()->text(), QString()); });
        tree.replyComposer()->cancelButton()->click();
        QCOMPARE(cancelled.count(), 1);

        // A comment that is no longer there shows no composer.
        tree.setReplyingTo(999);
        QVERIFY(!tree.replyComposer());
    }

    // A reply being typed keeps its field's focus, its text and cursor and its comment through
    // reloads, whatever they changed, and through scrolling its comment out of view and back;
    // the next key typed goes on into the reply.
    void replyBeingTypedSurvivesReloads_data()
    {
        addReloadKinds({u"same content"_s, u"new comment elsewhere"_s, u"new reply to the same comment"_s,
                        u"comment above removed"_s, u"many comments added above"_s});
    }

    void replyBeingTypedSurvivesReloads()
    {
        QFETCH(QString, kind);
        const int count = 400;
        const qint64 answered = 202;
        ScrolledTree scrolled(manyComments(count));
        CommentTree &tree = *scrolled.tree;
        scrolled.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&scrolled.area));
        QSignalSpy started(&tree, &CommentTree::startReply);
        tree.setReplyingTo(answered);
        QPlainTextEdit *field = tree.replyComposer()->field();
        field->setFocus();
        QTest::keyClicks(field, u"Lo miro luego"_s);
        QTextCursor cursor = field->textCursor();
        cursor.setPosition(2);
        field->setTextCursor(cursor);

        tree.setComments(reloaded(manyComments(count), kind, answered));
        // A key typed now goes where the focus is.
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(started.count(), 0);
        QCOMPARE(tree.replyComposer(), field->parentWidget());
        QCOMPARE(tree.replyComposer()->text(), u"Lo  miro luego"_s);
        QCOMPARE(field->textCursor().position(), 3);
        QVERIFY(tree.commentWidget(answered)->isAncestorOf(field));
        QCOMPARE(tree.replyingTo(), std::optional<qint64>(answered));
        QCOMPARE(started.count(), 0);

        // Out of view and back, and reloaded while out of view.
        QVERIFY(tree.showComment(count));
        tree.setComments(reloaded(manyComments(count), kind, answered));
        QVERIFY(tree.showComment(answered));
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(tree.replyComposer()->text(), u"Lo a miro luego"_s);
        QVERIFY(tree.commentWidget(answered)->isAncestorOf(field));
        QCOMPARE(started.count(), 0);
    }

    // The comment the reply answers is gone after a reload: the tree hands over what was typed
    // (and whether it was being typed) and does not pass the focus on to another comment.
    void answeredCommentRemovedHandsTheDraftOver()
    {
        ScrolledTree scrolled(fixtureComments());
        CommentTree &tree = *scrolled.tree;
        scrolled.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&scrolled.area));
        QSignalSpy removed(&tree, &CommentTree::replyTargetRemoved);
        tree.setReplyingTo(20);
        tree.replyComposer()->field()->setFocus();
        QTest::keyClicks(tree.replyComposer()->field(), u"Gracias"_s);

        QList<Comment> without = fixtureComments();
        without.removeLast();
        tree.setComments(without);
        QVERIFY(!tree.replyComposer());
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(0).toString(), u"Gracias"_s);
        QCOMPARE(removed.first().at(1).toBool(), true);
        QVERIFY(!qobject_cast<QPushButton *>(QApplication::focusWidget()));
        QCOMPARE(tree.replyingTo(), std::optional<qint64>(20));

        // Back again: an empty composer, and nothing more handed over.
        tree.setComments(fixtureComments());
        QVERIFY(tree.replyComposer());
        QCOMPARE(tree.replyComposer()->text(), QString());
        tree.setComments(fixtureComments());
        QCOMPARE(removed.count(), 1);
    }

    // A reload keeps the comment at the top of the view where it was, to the pixel (a new comment
    // elsewhere lands below the view).
    void reloadKeepsTheTopComment_data()
    {
        addReloadKinds({u"same content"_s, u"new comment elsewhere"_s, u"comment above removed"_s,
                        u"many comments added above"_s});
    }

    void reloadKeepsTheTopComment()
    {
        QFETCH(QString, kind);
        const int count = 4000;
        ScrolledTree scrolled(wideComments(count));
        CommentTree &tree = *scrolled.tree;
        // Read down to the middle: the comments above the view have their measured heights.
        for (qint64 id = 1; id <= count / 2; id += 20)
            QVERIFY(tree.showComment(id));
        QVERIFY(tree.showComment(count / 2 + 1));
        QScrollBar *bar = scrolled.area.verticalScrollBar();
        bar->setValue(bar->value() + 25);
        // Once the rows in view have their measured heights.
        QPair<qint64, int> before;
        QVERIFY(QTest::qWaitFor([&] {
            const QPair<qint64, int> now = topOfView(scrolled, count);
            QCoreApplication::sendPostedEvents();
            const bool settled = now == topOfView(scrolled, count);
            before = now;
            return settled;
        }));
        QVERIFY(before.first > 0);

        tree.setComments(reloaded(wideComments(count), kind, 0));
        QTRY_COMPARE(topOfView(scrolled, count), before);
        QVERIFY(holdsFor([&] { return topOfView(scrolled, count) == before; }));
    }

    // A server reply may repeat an id (a server bug or race, or on purpose). Every comment sent
    // still shows, each with a widget of its own showing it, and every "Responder" on screen
    // answers a comment of the current list, also after reloads that free the previous one.
    void repeatedIDs_data()
    {
        QTest::addColumn<QStringList>("reloads");
        QTest::addColumn<qint64>("answered");

        QTest::newRow("repeated at the top level") << QStringList{u"1 2 1 3"_s, u"1 2 1 3"_s, u"1 2 1 3"_s} << qint64(0);
        QTest::newRow("repeated in replies") << QStringList{u"1(2 2 3) 4"_s, u"1(2 2 3) 4"_s, u"1(2 3 2) 4"_s} << qint64(0);
        QTest::newRow("parent and child with one id")
            << QStringList{u"1(1(1 2)) 3"_s, u"1(1(1 2)) 3"_s, u"1(1(2)) 3"_s} << qint64(0);
        QTest::newRow("repeated across reloads")
            << QStringList{u"1 2 3"_s, u"1 2 1 3"_s, u"3 1 1 1"_s, u"1 2 3"_s} << qint64(0);
        QTest::newRow("answered comment repeated")
            << QStringList{u"1(2) 3 1(2)"_s, u"1(2) 3 1(2)"_s, u"4 1(2) 3 1(2)"_s, u"1(2)"_s} << qint64(1);
        QTest::newRow("answered reply repeated")
            << QStringList{u"1(2 2) 2"_s, u"1(2 2) 2"_s, u"2 1(2)"_s} << qint64(2);
    }

    void repeatedIDs()
    {
        QFETCH(QStringList, reloads);
        QFETCH(qint64, answered);

        ScrolledTree scrolled(parseThread(reloads.first()));
        CommentTree &tree = *scrolled.tree;
        scrolled.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&scrolled.area));
        QSignalSpy started(&tree, &CommentTree::startReply);
        QSignalSpy submitted(&tree, &CommentTree::submitReply);
        if (answered) {
            // Answering the last place the comment stands opens the composer there.
            QWidget *last = nullptr;
            for (QWidget *widget : shownCommentWidgets(tree)) {
                if (widget->objectName() == u"comment-%1"_s.arg(answered))
                    last = widget;
            }
            QVERIFY(last);
            last->findChild<QPushButton *>(u"reply"_s)->click();
            tree.setReplyingTo(started.takeFirst().first().value<Comment>().id);
            QVERIFY(tree.replyComposer());
            QCOMPARE(tree.replyComposer()->parentWidget(), last);
            tree.replyComposer()->field()->setFocus();
            QTest::keyClicks(tree.replyComposer()->field(), u"Hola"_s);
        }

        QStringList shownPerStep;
        QStringList expectedPerStep;
        for (int step = 0; step < reloads.size(); ++step) {
            if (step > 0)
                tree.setComments(parseThread(reloads[step]));
            QCoreApplication::sendPostedEvents();
            const QList<Comment> rows = flattened(parseThread(reloads[step]));
            const QList<QWidget *> shown = shownCommentWidgets(tree);

            // Each "Responder" on screen answers the comment its widget shows, one of this list.
            for (QWidget *widget : shown) {
                widget->findChild<QPushButton *>(u"reply"_s)->click();
                QCOMPARE(started.size(), 1);
                const Comment comment = started.takeFirst().first().value<Comment>();
                QVERIFY2(rows.contains(comment), qPrintable(widget->objectName()));
                QCOMPARE(widget->objectName(), u"comment-%1"_s.arg(comment.id));
                QCOMPARE(widget->findChild<QLabel *>(u"text"_s)->text(), comment.text);
            }
            // One widget for each comment sent, in order (compared once the reloads are through,
            // as a widget left over shows its harm on the next one).
            QStringList expected;
            QStringList seen;
            for (const Comment &row : rows)
                expected << row.text;
            for (QWidget *widget : shown)
                seen << widget->findChild<QLabel *>(u"text"_s)->text();
            shownPerStep << seen.join(u", "_s);
            expectedPerStep << expected.join(u", "_s);

            const auto composers = tree.findChildren<CommentComposer *>();
            const qsizetype open = std::count_if(composers.cbegin(), composers.cend(),
                                                 [](const CommentComposer *c) { return c->isVisible(); });
            QCOMPARE(open, answered ? 1 : 0);
            if (!answered)
                continue;
            // The reply goes on under its comment, with what was typed and the focus; where the id
            // stands fewer times than before, under the last place it stands.
            QVERIFY(tree.replyComposer());
            QString lastText;
            for (const Comment &row : rows) {
                if (row.id == answered)
                    lastText = row.text;
            }
            QCOMPARE(tree.replyComposer()->parentWidget()->objectName(), u"comment-%1"_s.arg(answered));
            QCOMPARE(tree.replyComposer()->parentWidget()->findChild<QLabel *>(u"text"_s)->text(), lastText);
            QCOMPARE(tree.replyComposer()->text(), u"Hola"_s);
            QCOMPARE(QApplication::focusWidget(), tree.replyComposer()->field());
        }
        QCOMPARE(shownPerStep, expectedPerStep);
        if (answered) {
            tree.replyComposer()->submitButton()->click();
            QCOMPARE(submitted.size(), 1);
            QCOMPARE(submitted.first().at(0).toLongLong(), answered);
        }
    }

    // A reload that moves the comment being answered far from where it stood (comments added or
    // removed above it, the one at the top of the view moved away) takes the view with it: the
    // reply being typed stays on screen.
    void replyStaysInViewThroughReloads_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"many comments added just above its thread", "the comments between removed",
                                 "the thread at the top of the view moved to the end"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void replyStaysInViewThroughReloads()
    {
        QFETCH(QString, kind);
        const int count = 400;
        const qint64 answered = 202; // its thread is 201's, the 51st
        ScrolledTree scrolled(manyComments(count));
        CommentTree &tree = *scrolled.tree;
        scrolled.area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&scrolled.area));
        QVERIFY(tree.showComment(answered));
        tree.setReplyingTo(answered);
        QPlainTextEdit *field = tree.replyComposer()->field();
        field->setFocus();
        QTest::keyClicks(field, u"Lo miro"_s);

        QWidget *viewport = scrolled.area.viewport();
        const auto composerInView = [&] {
            CommentComposer *composer = tree.replyComposer();
            return composer && viewport->rect().contains(QRect(composer->mapTo(viewport, QPoint()), composer->size()));
        };
        // The reply at the bottom of the view, other threads above it.
        QScrollBar *bar = scrolled.area.verticalScrollBar();
        const int bottom = tree.replyComposer()->mapTo(viewport, QPoint(0, tree.replyComposer()->height())).y();
        bar->setValue(bar->value() + bottom - viewport->height() + 10);
        QTRY_VERIFY(composerInView());
        const qint64 top = topOfView(scrolled, count).first;
        QVERIFY(top > 0 && top < answered - 1);
        const int topThread = int((top - 1) / 4);
        const int answeredThread = int((answered - 1) / 4);
        QVERIFY(topThread < answeredThread);

        QList<Comment> comments = manyComments(count);
        if (kind == u"many comments added just above its thread"_s) {
            for (qint64 id = 50001; id <= 50600; ++id)
                comments.insert(answeredThread, Comment{id, 5, 7, u"luis"_s, std::nullopt, u"Nuevo %1"_s.arg(id), u"x"_s, {}});
        } else if (kind == u"the comments between removed"_s) {
            comments.remove(topThread + 1, answeredThread - topThread - 1);
        } else {
            comments.append(comments.takeAt(topThread));
        }
        tree.setComments(comments);
        QTRY_VERIFY(composerInView());
        QVERIFY(holdsFor(composerInView));
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(tree.replyComposer()->text(), u"Lo miro"_s);
    }

    void composer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("text") << u"Hola"_s << false << true;
        QTest::newRow("blank") << u" \n\t "_s << false << false;
        QTest::newRow("empty") << u""_s << false << false;
        QTest::newRow("busy") << u"Hola"_s << true << false;
    }

    void composer()
    {
        QFETCH(QString, text);
        QFETCH(bool, busy);
        QFETCH(bool, enabled);

        CommentComposer composer(u"Escribe un comentario…"_s, u"Comentar"_s, false);
        QVERIFY(!composer.cancelButton());
        QCOMPARE(composer.field()->accessibleName(), u"Escribe un comentario…"_s);
        composer.setText(text);
        composer.setBusy(busy);
        QCOMPARE(composer.submitButton()->isEnabled(), enabled);
        QCOMPARE(composer.submitButton()->text(), busy ? QString() : u"Comentar"_s);
    }

    void composerGrowsToFiveLines()
    {
        CommentComposer composer(u"x"_s, u"Comentar"_s, false);
        composer.resize(400, 300);
        composer.show();
        const int one = composer.field()->height();
        composer.setText(u"1\n2\n3"_s);
        const int three = composer.field()->height();
        composer.setText(u"1\n2\n3\n4\n5\n6\n7\n8"_s);
        const int many = composer.field()->height();
        composer.setText(u"1\n2\n3\n4\n5"_s);
        QVERIFY(three > one);
        QCOMPARE(many, composer.field()->height());
    }
};

QTEST_MAIN(tst_CommentTree)
#include "tst_CommentTree.moc"
