// Comment threads: the server's nesting shown in order to any depth with capped indentation, the
// author fallback, the one inline reply composer and the composer's own rules.
#include "core/Json.h"
#include "tasks/CommentComposer.h"
#include "tasks/CommentTree.h"
#include "support/TestData.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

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

QPushButton *replyButton(CommentTree &tree, qint64 id)
{
    return tree.commentWidget(id)->findChild<QPushButton *>(u"reply"_s);
}

} // namespace

class tst_CommentTree : public QObject
{
    Q_OBJECT

private slots:
    void showsTheServerNesting()
    {
        CommentTree tree;
        tree.setComments(fixtureComments());
        tree.resize(600, 800);
        tree.show();

        // Depth first in the server's order: 10, its replies 11 (with 12 and 13 under it), 14; then 20.
        const QList<qint64> order{10, 11, 12, 13, 14, 20};
        const QList<int> depths{0, 1, 2, 3, 1, 0};
        int previousY = -1;
        for (int i = 0; i < order.size(); ++i) {
            QWidget *node = tree.commentWidget(order[i]);
            QVERIFY(node);
            QCOMPARE(node->property("depth").toInt(), depths[i]);
            QVERIFY(node->y() > previousY);
            previousY = node->y();
            QCOMPARE(node->findChild<QLabel *>(u"text"_s)->x(), CommentTree::indentFor(depths[i]));
        }
        QCOMPARE(tree.commentWidget(13)->findChild<QLabel *>(u"text"_s)->x(), 3 * 14);
        // Author: the user name, "usuario N" without one, an empty one shown empty.
        QCOMPARE(CommentTree::authorName(fixtureComments()[0].replies[0].replies[0]), u"usuario 42"_s);
        QCOMPARE(CommentTree::authorName(fixtureComments()[1]), u""_s);
        QVERIFY(!tree.replyComposer());
    }

    void deepThreadsStayReadable()
    {
        CommentTree tree;
        tree.setComments(deepThread(200));
        tree.resize(600, 400);
        (void)tree.grab();
        QCOMPARE(tree.commentWidget(201)->property("depth").toInt(), 200);
        const int cap = CommentTree::maximumIndentLevels * CommentTree::indentStep;
        QCOMPARE(tree.commentWidget(201)->findChild<QLabel *>(u"text"_s)->x(), cap);
        QCOMPARE(tree.commentWidget(4)->findChild<QLabel *>(u"text"_s)->x(), 3 * 14);
        // Every level can still be answered.
        QSignalSpy started(&tree, &CommentTree::startReply);
        replyButton(tree, 201)->click();
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().value<Comment>().id, qint64(201));
    }

    void oneReplyComposer()
    {
        CommentTree tree;
        tree.setComments(fixtureComments());
        tree.show();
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
