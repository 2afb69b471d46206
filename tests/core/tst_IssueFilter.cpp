// The task list's query: names, order and omissions of the query items.

#include "core/IssueFilter.h"

#include <QTest>

// QTest stores data columns as QVariant, so addColumn and QFETCH need IssueFilter known to the
// meta-type system.
Q_DECLARE_METATYPE(IssueFilter)

using Items = QList<URLQueryItem>;

// QTest runs each private slot as a test, except that queryItems_data only fills the table from
// which queryItems runs once per row. The items are compared as a list, so their order is part of
// what is pinned, not just their presence.
class tst_IssueFilter : public QObject
{
    Q_OBJECT

private slots:
    void queryItems_data()
    {
        QTest::addColumn<IssueFilter>("filter");
        QTest::addColumn<qint64>("page");
        QTest::addColumn<qint64>("pageSize");
        QTest::addColumn<Items>("items");

        // A filter with nothing set still sends its order, "new"; page and pageSize come from the
        // arguments. Unset fields add no item at all rather than an empty one.
        QTest::newRow("default") << IssueFilter{} << qint64(1) << qint64(50)
                                 << Items{{"page", "1"}, {"pageSize", "50"}, {"order", "new"}};

        IssueFilter plan;
        plan.mapID = 7;
        QTest::newRow("plan screen") << plan << qint64(1) << qint64(100)
                                     << Items{{"page", "1"}, {"pageSize", "100"}, {"order", "new"}, {"mapId", "7"}};

        IssueFilter example;
        // The search text loses its outer whitespace ("  fuga \n" is sent as "fuga"), while the
        // category goes out with its spaces, because it has to match as written in the expected "
        // Fontanería ".
        example.query = QStringLiteral("  fuga \n");
        example.status = IssueStatus::inProgress;
        example.category = QStringLiteral(" Fontanería ");
        example.order = IssueFilter::Order::dueDate;
        example.scope = IssueFilter::Scope::createdByMe;
        QTest::newRow("search, status, category, order, scope")
            << example << qint64(3) << qint64(50)
            << Items{{"page", "3"},           {"pageSize", "50"},          {"order", "due_date"},
                     {"q", "fuga"},           {"status", "in_progress"},   {"category", " Fontanería "},
                     {"only_created_by_me", "true"}};

        IssueFilter blank;
        // Trimming leaves nothing of this search, so no "q" item may appear; an empty category is
        // dropped in the same way.
        blank.query = QStringLiteral(" \t\n ");
        blank.category = QString();
        QTest::newRow("blank search and empty category send nothing") << blank << qint64(1) << qint64(50)
                                                                      << Items{{"page", "1"}, {"pageSize", "50"}, {"order", "new"}};

        IssueFilter inner;
        // Only the ends are trimmed: the double space and the plus sign inside the text reach the
        // item unchanged, with no encoding at this level.
        inner.query = QStringLiteral("luz  fundida+1");
        inner.status = IssueStatus::open;
        inner.scope = IssueFilter::Scope::assignedToMe;
        inner.order = IssueFilter::Order::cat;
        QTest::newRow("inner spaces kept, open status, assigned to me")
            << inner << qint64(1) << qint64(50)
            << Items{{"page", "1"}, {"pageSize", "50"}, {"order", "cat"}, {"q", "luz  fundida+1"}, {"status", "open"},
                     {"only_assigned_to_me", "true"}};

        IssueFilter advanced;
        // Zero and negative ids count as set. A test for "greater than zero" in the filter would
        // lose mapId=0 and assigned_to=-4.
        advanced.mapID = 0;
        advanced.assignedTo = -4;
        advanced.fromDate = QDate(2024, 12, 31);
        advanced.toDate = QDate(2024, 12, 31);
        advanced.order = IssueFilter::Order::old;
        QTest::newRow("zero and negative ids, same day twice")
            << advanced << qint64(2) << qint64(50)
            << Items{{"page", "2"}, {"pageSize", "50"}, {"order", "old"}, {"mapId", "0"}, {"assigned_to", "-4"},
                     {"from", "2024-12-31"}, {"to", "2024-12-31"}};

        IssueFilter invalidDays;
        invalidDays.fromDate = QDate();
        // February 2024 has 29 days, so this QDate is invalid just like the default-made one
        // above. A field that holds an invalid date must behave as if it had no bound.
        invalidDays.toDate = QDate(2024, 2, 30);
        QTest::newRow("invalid dates send no bound")
            << invalidDays << qint64(1) << qint64(50) << Items{{"page", "1"}, {"pageSize", "50"}, {"order", "new"}};

        // The copy keeps the search, status and category of the earlier row and overrides the
        // rest, so this row fixes the relative place of every kind of item it holds: mapId,
        // assigned_to, from and to follow the scope.
        IssueFilter everything = example;
        everything.scope = IssueFilter::Scope::assignedToMe;
        everything.order = IssueFilter::Order::priority;
        everything.mapID = 7;
        everything.assignedTo = 5;
        everything.fromDate = QDate(2024, 1, 1);
        everything.toDate = QDate(2023, 1, 1); // sent as it is, even backwards
        QTest::newRow("every item, in order")
            << everything << qint64(1) << qint64(50)
            << Items{{"page", "1"},           {"pageSize", "50"},        {"order", "priority"},  {"q", "fuga"},
                     {"status", "in_progress"}, {"category", " Fontanería "}, {"only_assigned_to_me", "true"},
                     {"mapId", "7"},          {"assigned_to", "5"},      {"from", "2024-01-01"}, {"to", "2023-01-01"}};
    }

    void queryItems()
    {
        QFETCH(IssueFilter, filter);
        QFETCH(qint64, page);
        QFETCH(qint64, pageSize);
        QFETCH(Items, items);
        QCOMPARE(filter.queryItems(page, pageSize), items);
    }

    void ordersAndScopes()
    {
        QStringList raw;
        for (IssueFilter::Order order : IssueFilter::allOrders())
            raw.append(IssueFilter::rawValue(order));
        // Pins both the raw texts and the sequence in which allOrders gives them.
        QCOMPARE(raw, (QStringList{"new", "old", "priority", "due_date", "status", "cat"}));
        QCOMPARE(IssueFilter::orderFromRaw(QStringLiteral("due_date")), IssueFilter::Order::dueDate);
        // The enumerator's spelling is not a raw value: only "due_date" maps back, and anything
        // unknown gives nullopt instead of a default order.
        QCOMPARE(IssueFilter::orderFromRaw(QStringLiteral("dueDate")), std::nullopt);
        QCOMPARE(IssueFilter::allScopes(),
                 (QList<IssueFilter::Scope>{IssueFilter::Scope::all, IssueFilter::Scope::assignedToMe, IssueFilter::Scope::createdByMe}));
        QCOMPARE(IssueFilter::scopeFromRaw(QStringLiteral("createdByMe")), IssueFilter::Scope::createdByMe);
        // Scopes go the other way round from orders: their raw value is the camel-case
        // "createdByMe", and it differs from the query item's name, only_created_by_me.
        QCOMPARE(IssueFilter::scopeFromRaw(QStringLiteral("created_by_me")), std::nullopt);
    }

    void advancedFilters()
    {
        // Search, status, category, order and scope are all set here, and none of them may count
        // as advanced.
        IssueFilter f;
        f.query = QStringLiteral("x");
        f.status = IssueStatus::resolved;
        f.category = QStringLiteral("c");
        f.order = IssueFilter::Order::status;
        f.scope = IssueFilter::Scope::createdByMe;
        QVERIFY(!f.hasAdvancedFilters());
        // Each pass starts from a new copy of f and sets a single field, so each of the four must
        // be enough by itself. Pass 0 uses mapID 0, which would be missed by a check for a nonzero
        // id.
        for (int i = 0; i < 4; ++i) {
            IssueFilter g = f;
            if (i == 0)
                g.mapID = 0;
            else if (i == 1)
                g.assignedTo = 1;
            else if (i == 2)
                g.fromDate = QDate(2024, 1, 1);
            else
                g.toDate = QDate(2024, 1, 1);
            QVERIFY(g.hasAdvancedFilters());
            // Also shows that equality looks at each of these four fields, since g differs from f
            // in that one alone.
            QVERIFY(!(g == f));
        }
    }
};

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_IssueFilter)
#include "tst_IssueFilter.moc"
