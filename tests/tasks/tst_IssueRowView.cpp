// What a task's row shows (thumbnail source, description, status line, pill, attachment icons) for
// tasks with and without their optional fields, and that every row is drawn at one height.
#include "core/AppSettings.h"
#include "tasks/IssueListModel.h"
#include "tasks/IssueRowView.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Feeds hand-built issues to IssueRowView and checks the values and pixels that come back. The
// data-driven test takes a fresh base() issue for each table row, applies that row's Change to it
// and compares the result of IssueRowView::content() field by field. The painting test puts two
// issues and a loading row into an IssueListModel, then measures and draws them through the view
// under both palettes. It relies on the application font that initTestCase() sets before either
// test runs.
Issue base()
{
    Issue issue;
    issue.id = 1;
    issue.title = u"Fuga de agua"_s;
    issue.description = u"Gotea el grifo"_s;
    issue.category = u"Fontanería"_s;
    issue.status = IssueStatus::resolved;
    issue.priority = Priority::low;
    return issue;
}

using Change = std::function<void(Issue &)>;

} // namespace

// Lets the test table carry a Change as a column value. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class tst_IssueRowView : public QObject
{
    Q_OBJECT

private slots:
    // A fixed family and size are requested so that text metrics do not follow the desktop's
    // default font.
    void initTestCase() { QApplication::setFont(QFont(u"DejaVu Sans"_s, 10)); }

    void content_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("thumbnail"); // "" for the placeholder
        QTest::addColumn<bool>("description");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<QStringList>("symbols");

        const QString server = u"https://orvanta.example.com"_s;
        // The status line of base(), shared by the rows that leave status, priority, due date and
        // assignee alone.
        const QString plain = u"Resuelta · Baja"_s;
        QTest::newRow("nothing optional") << server << Change([](Issue &) {}) << QString() << true << plain << QStringList();
        QTest::newRow("photo only: its picture and icon")
            << server << Change([](Issue &i) { i.photoURL = u"/uploads/a.jpg"_s; })
            << u"https://orvanta.example.com/uploads/a.jpg"_s << true << plain << QStringList{u"photo"_s};
        // The thumbnail supplies the picture, while the icon still comes from photoURL.
        QTest::newRow("thumbnail before photo")
            << server << Change([](Issue &i) {
                   i.photoURL = u"/uploads/a.jpg"_s;
                   i.thumbURL = u"/uploads/a-thumb.jpg"_s;
               })
            << u"https://orvanta.example.com/uploads/a-thumb.jpg"_s << true << plain << QStringList{u"photo"_s};
        // A thumbnail that is set but empty still wins over the photo, so no URL results.
        QTest::newRow("empty thumbnail does not fall back")
            << server << Change([](Issue &i) {
                   i.photoURL = u"/uploads/a.jpg"_s;
                   i.thumbURL = u""_s;
               })
            << QString() << true << plain << QStringList{u"photo"_s};
        QTest::newRow("full URL kept")
            << server << Change([](Issue &i) { i.thumbURL = u"https://cdn.example.com/t.png"_s; })
            << u"https://cdn.example.com/t.png"_s << true << plain << QStringList();
        // A relative path has no server to be joined to here, so no URL is expected.
        QTest::newRow("no server: placeholder")
            << u""_s << Change([](Issue &i) { i.thumbURL = u"/t.png"_s; }) << QString() << true << plain << QStringList();
        // Icons depend on a field being set, not on its content: two empty strings still give
        // both, photo first although textURL is assigned first.
        QTest::newRow("document and photo, in that order of icons")
            << server << Change([](Issue &i) {
                   i.textURL = u""_s;
                   i.photoURL = u""_s;
               })
            << QString() << true << plain << QStringList{u"photo"_s, u"doc"_s};
        QTest::newRow("empty description: two lines")
            << server << Change([](Issue &i) { i.description.clear(); }) << QString() << false << plain << QStringList();
        // Only a truly empty description is dropped; two spaces are kept because nothing trims
        // them.
        QTest::newRow("blank description still shown")
            << server << Change([](Issue &i) { i.description = u"  "_s; }) << QString() << true << plain << QStringList();
        QTest::newRow("due date verbatim and assignee")
            << server << Change([](Issue &i) {
                   i.dueDate = u"2024-05-01"_s;
                   i.assignedToUsername = u"ana"_s;
                   i.priority = Priority::critical;
               })
            << QString() << true << u"Resuelta · Crítica · 2024-05-01 · ana"_s << QStringList();
        // An empty assignee still adds its separator, so the expected line ends in " · ".
        QTest::newRow("empty due date hidden, empty assignee shown")
            << server << Change([](Issue &i) {
                   i.dueDate = u""_s;
                   i.assignedToUsername = u""_s;
               })
            << QString() << true << u"Resuelta · Baja · "_s << QStringList();
    }

    void content()
    {
        QFETCH(QString, server);
        QFETCH(Change, change);
        QFETCH(QString, thumbnail);
        QFETCH(bool, description);
        QFETCH(QString, statusLine);
        QFETCH(QStringList, symbols);
        AppSettings settings;
        // Set for each table row, so no row depends on the server of the one before.
        settings.setServerURLString(server);
        Issue issue = base();
        change(issue);
        const IssueRowView::Content row = IssueRowView::content(issue, &settings);
        QCOMPARE(row.title, u"Fuga de agua"_s);
        // A missing URL is compared as an empty string, matching the table's placeholder value.
        QCOMPARE(row.thumbnailURL ? row.thumbnailURL->toString() : QString(), thumbnail);
        QCOMPARE(row.description.has_value(), description);
        QCOMPARE(IssueRowView::statusLineText(row), statusLine);
        QCOMPARE(row.category, u"Fontanería"_s);
        QCOMPARE(row.attachmentSymbols, symbols);
    }

    // Rows with and without description, long texts or an empty category take the same height and
    // paint within it; the spinner row paints too.
    void paintsAtOneHeight()
    {
        IssueListModel model;
        Issue longOne = base();
        longOne.title = QString(300, u'T');
        longOne.description = u"Una descripción muy larga\ncon saltos de línea"_s.repeated(10);
        longOne.category = QString();
        longOne.dueDate = u"2024-05-01"_s;
        longOne.assignedToUsername = u"lucía.fernández"_s;
        longOne.photoURL = u"/a.jpg"_s;
        longOne.textURL = u"/a.md"_s;
        Issue bare = base();
        bare.id = 2;
        bare.description.clear();
        model.reset({longOne, bare});
        // Adds the spinner as index 2, after longOne at 0 and bare at 1.
        model.setShowsLoadingRow(true);

        AppSettings settings;
        IssueRowView rows(&settings, nullptr);
        for (const QPalette &palette : {lightPalette(), darkPalette()}) {
            QStyleOptionViewItem option;
            // Only the width is given, since the height is what sizeHint() has to supply.
            option.rect = QRect(0, 0, 600, 0);
            option.font = QApplication::font();
            option.palette = palette;
            const QSize first = rows.sizeHint(option, model.index(0));
            QCOMPARE(rows.sizeHint(option, model.index(1)), first);
            QCOMPARE(rows.sizeHint(option, model.index(2)), first);
            // The lower bound is 48 + 24 + 10 = 82.
            QVERIFY(first.height() >= 48 + 2 * 12 + 2 * 5);
            for (int row = 0; row < model.rowCount(); ++row) {
                QImage image(600, first.height(), QImage::Format_ARGB32);
                image.fill(palette.color(QPalette::Window));
                QPainter painter(&image);
                // Replaces the zero-height rectangle used for measuring with the full row.
                option.rect = image.rect();
                rows.paint(&painter, option, model.index(row));
                // Painting must end before the image's pixels are read.
                painter.end();
                // A centre pixel unlike the corner shows that the row drew something there; the
                // spinner row is exempt.
                QVERIFY(image.pixel(300, first.height() / 2) != image.pixel(0, 0) || row == 2);
            }
        }
    }
};

QTEST_MAIN(tst_IssueRowView)
#include "tst_IssueRowView.moc"
