// The editor's draft: built from a task, validated, and turned into the create and update forms,
// byte for byte.

#include "core/IssueDraft.h"

#include "support/FormParts.h"

#include <QTest>

#include <limits>

// Both types travel as test data columns, which QFETCH reads back through the meta-type system.
Q_DECLARE_METATYPE(Issue)
Q_DECLARE_METATYPE(IssueDraft)

namespace {

// A stored task with its plan, assignee and due date set, used as the starting point for the
// update rows. One coordinate is whole and the other has a fraction, so both ways of writing a
// number occur.
Issue loadedTask()
{
    Issue issue;
    issue.id = 41;
    issue.title = QStringLiteral("Fuga");
    issue.category = QStringLiteral("Fontanería");
    issue.description = QStringLiteral("Gotea");
    issue.lat = 250;
    issue.lng = 100.5;
    issue.status = IssueStatus::open;
    issue.priority = Priority::medium;
    issue.dueDate = QStringLiteral("2024-06-01");
    issue.mapID = 7;
    issue.assignedTo = 5;
    return issue;
}

// The least a draft needs to pass validation. Plan, priority, status, assignee and due date keep
// their defaults, so a row changes just what it is about.
IssueDraft validDraft()
{
    IssueDraft draft;
    draft.title = QStringLiteral("Fuga");
    draft.category = QStringLiteral("Fontanería");
    draft.details = QStringLiteral("Gotea");
    draft.x = QStringLiteral("12");
    draft.y = QStringLiteral("30");
    return draft;
}

} // namespace

// The form tests compare complete bodies, so a change in field order, trimming or number format
// makes them fail. The boundary differs from form to form; the expected bodies carry {B} in its
// place, and the tests fill in the real one before comparing.
class tst_IssueDraft : public QObject
{
    Q_OBJECT

private slots:
    void newDraftDefaults()
    {
        const IssueDraft draft;
        QVERIFY(draft.title.isEmpty() && draft.category.isEmpty() && draft.details.isEmpty());
        QCOMPARE(draft.priority, Priority::medium);
        QCOMPARE(draft.status, IssueStatus::open);
        QCOMPARE(draft.mapID, 1);
        QCOMPARE(draft.assignedTo, std::nullopt);
        QVERIFY(!draft.hasDueDate);
        // The day is today even while the due date is switched off, so switching it on starts from
        // a usable day.
        QCOMPARE(draft.dueDate, QDate::currentDate());
        QVERIFY(draft.x.isEmpty() && draft.y.isEmpty());
        QVERIFY(!draft.photo && !draft.document && !draft.resolutionPhoto && !draft.resolutionDocument);
    }

    void draftFromTask_data()
    {
        QTest::addColumn<Issue>("issue");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<qint64>("mapID");
        QTest::addColumn<QDate>("dueDay"); // invalid: no due date
        QTest::newRow("loaded") << loadedTask() << "250" << "100.5" << qint64(7) << QDate(2024, 6, 1);
        Issue bare;
        bare.title = QStringLiteral("t");
        // Missing values still fill the editor: the position reads 0 and the plan is 1, the same
        // plan as in a new draft.
        QTest::newRow("no position, plan or due date") << bare << "0" << "0" << qint64(1) << QDate();
        Issue odd = loadedTask();
        // Negative zero must read "0", without its sign.
        odd.lat = -0.0;
        odd.lng = 0.25;
        // Not in the year-month-day form, so the draft treats it as having no due date. The update
        // rows check that the stored text is not lost by this.
        odd.dueDate = QStringLiteral("01/06/2024");
        QTest::newRow("negative zero, a fraction, a day in another format") << odd << "0" << "0.25" << qint64(7) << QDate();
        Issue large = loadedTask();
        large.lat = -3;
        // The largest 64-bit integer is about 9.2e18, so writing whole numbers by way of an
        // integer conversion would fail here.
        large.lng = 1e20; // whole, but outside the 64-bit range
        QTest::newRow("negative whole, beyond 64 bits") << large << "-3" << "100000000000000000000" << qint64(7) << QDate(2024, 6, 1);
    }

    void draftFromTask()
    {
        QFETCH(Issue, issue);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(qint64, mapID);
        QFETCH(QDate, dueDay);
        const IssueDraft draft(issue);
        QCOMPARE(draft.title, issue.title);
        QCOMPARE(draft.details, issue.description);
        QCOMPARE(draft.status, issue.status);
        QCOMPARE(draft.assignedTo, issue.assignedTo);
        QCOMPARE(draft.x, x);
        QCOMPARE(draft.y, y);
        QCOMPARE(draft.mapID, mapID);
        QCOMPARE(draft.hasDueDate, dueDay.isValid());
        // Without a readable due date the draft falls back to the current day, as a new draft
        // does.
        QCOMPARE(draft.dueDate, dueDay.isValid() ? dueDay : QDate::currentDate());
        QVERIFY(!draft.photo && !draft.resolutionDocument);
    }

    void coordinates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << "12" << true << 12.0;
        // The comma is accepted as the decimal mark, and spaces and tabs around the number are
        // ignored: the text reads as 12.5.
        QTest::newRow("comma with spaces and tabs") << " \t12,5 " << true << 12.5;
        QTest::newRow("signs and exponent") << "-3e2" << true << -300.0;
        QTest::newRow("plus") << "+4" << true << 4.0;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("trailing point") << "5." << true << 5.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("spaces only") << "  " << false << 0.0;
        QTest::newRow("two points") << "1.2.3" << false << 0.0;
        // Accepting commas as decimal marks does not turn them into group separators; a second one
        // makes the text unreadable.
        QTest::newRow("two commas") << "1,5,0" << false << 0.0;
        // Spaces and tabs are skipped at the ends, but a line break is not.
        QTest::newRow("leading line break") << "\n12" << false << 0.0;
        QTest::newRow("inner space") << "1 2" << false << 0.0;
        QTest::newRow("unit") << "12px" << false << 0.0;
        QTest::newRow("bare exponent") << "1e" << false << 0.0;
        // A position must be finite: the words and forms of C's reader that give no plain number.
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("hexadecimal") << "0x1p3" << false << 0.0;
        // Well formed, but beyond the largest double (about 1.8e308), so it has no finite value.
        QTest::newRow("overflow") << "1e999" << false << 0.0;
    }

    void coordinates()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        // An unreadable text gives no value, which keeps it apart from a typed 0. The value column
        // means nothing in those rows and is not compared.
        const std::optional<double> read = IssueDraft::readCoordinate(text);
        QCOMPARE(read.has_value(), ok);
        if (ok)
            QCOMPARE(*read, value);
    }

    // The same number has two spellings: the editor field drops the decimals of a whole number,
    // while the form keeps one, so 250 is "250" in the first and "250.0" in the second.
    void numberTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("coordinate");
        QTest::addColumn<QString>("form");
        QTest::newRow("whole") << 250.0 << "250" << "250.0";
        QTest::newRow("fraction") << 100.5 << "100.5" << "100.5";
        QTest::newRow("large whole") << 100000.0 << "100000" << "100000.0";
        QTest::newRow("small fraction") << 0.0001 << "0.0001" << "0.0001";
        // The usual shortest formatting would switch to -1e-05 at this size.
        QTest::newRow("smaller fraction") << -0.00001 << "-0.00001" << "-0.00001";
        QTest::newRow("beyond 64 bits") << 1e20 << "100000000000000000000" << "100000000000000000000.0";
    }

    // Form and position texts are plain decimals, never in exponent form.
    void numberTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, coordinate);
        QFETCH(QString, form);
        QCOMPARE(IssueDraft::coordinateText(value), coordinate);
        QCOMPARE(IssueDraft::formNumber(value), form);
    }

    void validation_data()
    {
        QTest::addColumn<IssueDraft>("draft");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("valid") << validDraft() << QStringList();
        IssueDraft example = validDraft();
        // Spaces and line breaks alone count as a missing title.
        example.title = QStringLiteral("  \n ");
        example.category.clear();
        // The comma makes 12,5 a valid number, so of the two coordinates just Y is reported.
        example.x = QStringLiteral("12,5");
        example.y.clear();
        QTest::newRow("blank title, no category, no y")
            << example
            << QStringList{"El título es obligatorio.", "La categoría es obligatoria.", "La coordenada Y debe ser un número."};
        // All problems are reported together, in the order title, category, description, X, Y, not
        // just the first one.
        IssueDraft everything;
        QTest::newRow("new draft") << everything
                                   << QStringList{"El título es obligatorio.", "La categoría es obligatoria.",
                                                  "La descripción es obligatoria.", "La coordenada X debe ser un número.",
                                                  "La coordenada Y debe ser un número."};
        IssueDraft infinite = validDraft();
        infinite.x = QStringLiteral("inf");
        QTest::newRow("infinite x") << infinite << QStringList{"La coordenada X debe ser un número."};
    }

    void validation()
    {
        QFETCH(IssueDraft, draft);
        QFETCH(QStringList, problems);
        QCOMPARE(draft.validate(), problems);
    }

    // A create form names all its text fields, even those without a value. The rows fix their
    // order and the exact text of each.
    void createForm_data()
    {
        QTest::addColumn<IssueDraft>("draft");
        QTest::addColumn<QByteArray>("body");
        IssueDraft full = validDraft();
        full.title = QStringLiteral("  Fuga en baño\n");
        // Trimming touches the ends alone: the final space goes and the line break inside stays.
        full.details = QStringLiteral("Gotea\ndesde ayer ");
        // The typed text is read and written anew: " 12,5 " is sent as 12.5, and the 300 below as
        // 300.0.
        full.x = QStringLiteral(" 12,5 ");
        full.y = QStringLiteral("300");
        full.priority = Priority::critical;
        full.status = IssueStatus::resolved; // never part of the create form
        full.mapID = 7;
        full.assignedTo = 5;
        full.hasDueDate = true;
        full.dueDate = QDate(2024, 12, 31);
        // The media type follows from the file extension in any letter case, so .JPG gives
        // image/jpeg. The document below has no extension and gets application/octet-stream.
        full.photo = attachment(QStringLiteral("Plano.JPG"), "jpeg-bytes");
        full.document = attachment(QStringLiteral("LEEME"), "text");
        // Resolution files go into the update form; when creating a task they are left out.
        full.resolutionPhoto = attachment(QStringLiteral("r.png"), "never sent");
        QTest::newRow("everything")
            << full
            << textPart("title", "Fuga en baño") + textPart("category", "Fontanería") + textPart("description", "Gotea\ndesde ayer")
                   + textPart("lat", "12.5") + textPart("lng", "300.0") + textPart("map_id", "7") + textPart("assigned_to", "5")
                   + textPart("priority", "critical") + textPart("due_date", "2024-12-31")
                   + filePart("photo", "Plano.JPG", "image/jpeg", "jpeg-bytes")
                   + filePart("file", "LEEME", "application/octet-stream", "text");
        IssueDraft sparse = validDraft();
        // Building the form does not validate: an unreadable coordinate is sent as 0.0, so
        // validate must have been asked beforehand to notice it.
        sparse.x = QStringLiteral("abc");
        sparse.y = QStringLiteral("-0,25");
        sparse.hasDueDate = false;
        // A day behind a switched-off due date is not sent. The field goes out empty, and so does
        // the one for the missing assignee.
        sparse.dueDate = QDate(2024, 1, 1);
        QTest::newRow("nobody assigned, no due date, unreadable x")
            << sparse
            << textPart("title", "Fuga") + textPart("category", "Fontanería") + textPart("description", "Gotea")
                   + textPart("lat", "0.0") + textPart("lng", "-0.25") + textPart("map_id", "1") + textPart("assigned_to", "")
                   + textPart("priority", "medium") + textPart("due_date", "");
    }

    void createForm()
    {
        QFETCH(IssueDraft, draft);
        QFETCH(QByteArray, body);
        const MultipartForm form = draft.makeCreateForm();
        QVERIFY(!form.isEmpty());
        QVERIFY(form.boundary().startsWith(QLatin1StringView("Boundary-")));
        QCOMPARE(form.body(), QByteArray(body).replace("{B}", form.boundary().toUtf8()));
        // Each form gets a boundary of its own, even when made twice from the same draft.
        QVERIFY(form.boundary() != draft.makeCreateForm().boundary());
    }

    // Each row pairs a stored task with an edited draft and lists the parts expected for their
    // differences. Where nothing has to be sent, the form must stay empty.
    void updateForm_data()
    {
        QTest::addColumn<Issue>("original");
        QTest::addColumn<IssueDraft>("draft");
        QTest::addColumn<QByteArray>("body"); // empty: the form stays empty
        const Issue task = loadedTask();
        // Built from the task without edits; the rows below copy it and change just the fields
        // they test.
        const IssueDraft same(task);
        QTest::newRow("nothing changed") << task << same << QByteArray();

        IssueDraft untouchable = same;
        // The update form has no title or position, so these edits produce nothing. An emptied
        // description or category is left out too, so the stored text is not erased.
        untouchable.title = QStringLiteral("Otro título");
        untouchable.x = QStringLiteral("1");
        untouchable.y = QStringLiteral("2");
        untouchable.details = QStringLiteral("  ");
        untouchable.category.clear();
        QTest::newRow("title, position and emptied texts are never sent") << task << untouchable << QByteArray();

        Issue spaced = task;
        // The trimmed draft text is compared with the stored text as it is, so "Gotea " against
        // "Gotea" is a difference, and the trimmed version is sent without any edit.
        spaced.description = QStringLiteral("Gotea ");
        QTest::newRow("stored description with a trailing space") << spaced << IssueDraft(spaced)
                                                                  << textPart("description", "Gotea");

        // Texts compare as the draft's equality does: the same letters written with a combining
        // accent are no change.
        IssueDraft recomposed = same;
        // The bytes cc 81 are U+0301, the combining acute accent, placed after a plain i. The
        // literal is split because a following "a" would otherwise be read as another digit of the
        // hexadecimal escape.
        recomposed.category = QString::fromUtf8("Fontaneri\xcc\x81" "a");
        QTest::newRow("category retyped with a combining accent") << task << recomposed << QByteArray();

        Issue planless = task;
        planless.mapID.reset();
        QTest::newRow("task without plan, unchanged") << planless << IssueDraft(planless) << QByteArray();

        IssueDraft noDue = same;
        // An empty due_date part clears the stored day. The draft still holds 1 June, so the
        // switch decides and not the day.
        noDue.hasDueDate = false;
        QTest::newRow("due date switched off") << task << noDue << textPart("due_date", "");
        IssueDraft otherDue = same;
        otherDue.dueDate = QDate(2024, 7, 2);
        QTest::newRow("due date moved") << task << otherDue << textPart("due_date", "2024-07-02");
        Issue undated = task;
        undated.dueDate.reset();
        QTest::newRow("no due date stays none") << undated << IssueDraft(undated) << QByteArray();
        // A stored due date in another format shows as "no due date"; only the due-date controls
        // may change it.
        Issue stamped = task;
        stamped.dueDate = QStringLiteral("2024-06-01T00:00:00.000Z");
        IssueDraft stampedOther(stamped);
        // With a stored text that the draft cannot read, the form must send the priority alone; an
        // empty due_date part would wipe that text.
        stampedOther.priority = Priority::high;
        QTest::newRow("unreadable stored due date kept by an unrelated edit")
            << stamped << stampedOther << textPart("priority", "high");
        IssueDraft stampedOnOff(stamped);
        stampedOnOff.hasDueDate = true;
        stampedOnOff.hasDueDate = false;
        // The day now differs from the initial one, but with the switch back to off it must not
        // count as a change.
        stampedOnOff.dueDate = QDate(2020, 1, 1); // hidden while switched off
        QTest::newRow("unreadable stored due date, controls back to off") << stamped << stampedOnOff << QByteArray();
        IssueDraft stampedSet(stamped);
        stampedSet.hasDueDate = true;
        stampedSet.dueDate = QDate(2024, 6, 3);
        QTest::newRow("unreadable stored due date replaced by a picked day")
            << stamped << stampedSet << textPart("due_date", "2024-06-03");

        IssueDraft unassigned = same;
        // Removing the assignee sends the part with an empty value. Leaving the part out would
        // mean no change, as in the next row, where nobody was assigned to begin with.
        unassigned.assignedTo.reset();
        QTest::newRow("assignee removed") << task << unassigned << textPart("assigned_to", "");
        Issue nobody = task;
        nobody.assignedTo.reset();
        QTest::newRow("unassigned stays unassigned") << nobody << IssueDraft(nobody) << QByteArray();
        IssueDraft reassigned = same;
        reassigned.assignedTo = 9;
        QTest::newRow("assignee changed") << task << reassigned << textPart("assigned_to", "9");

        // Fixes the order of the parts. Here the description comes before the category, the
        // reverse of the create form, and the files follow after the text fields.
        IssueDraft all = same;
        all.status = IssueStatus::inProgress;
        all.details = QStringLiteral(" Gotea mucho\n");
        all.category = QStringLiteral("Agua ");
        all.priority = Priority::low;
        all.mapID = 8;
        all.assignedTo = 9;
        all.dueDate = QDate(2025, 1, 31);
        all.photo = attachment(QStringLiteral("a.png"), "p");
        all.document = attachment(QStringLiteral("b.pdf"), "d");
        all.resolutionPhoto = attachment(QStringLiteral("c.webp"), "rp");
        // The upper-case extension still gives text/markdown.
        all.resolutionDocument = attachment(QStringLiteral("d.MD"), "rd");
        QTest::newRow("every change, in order")
            << task << all
            << textPart("status", "in_progress") + textPart("description", "Gotea mucho") + textPart("category", "Agua")
                   + textPart("priority", "low") + textPart("map_id", "8") + textPart("assigned_to", "9")
                   + textPart("due_date", "2025-01-31") + filePart("photo", "a.png", "image/png", "p")
                   + filePart("file", "b.pdf", "application/pdf", "d") + filePart("resolution_photo", "c.webp", "image/webp", "rp")
                   + filePart("resolution_doc", "d.MD", "text/markdown", "rd");

        IssueDraft onlyFile = same;
        // A task has no earlier file to compare with, so a picked file is sent whenever there is
        // one.
        onlyFile.resolutionDocument = attachment(QStringLiteral("informe.txt"), "ok");
        QTest::newRow("a new file alone is a change") << task << onlyFile
                                                      << filePart("resolution_doc", "informe.txt", "text/plain", "ok");
    }

    void updateForm()
    {
        QFETCH(Issue, original);
        QFETCH(IssueDraft, draft);
        QFETCH(QByteArray, body);
        const MultipartForm form = draft.makeUpdateForm(original);
        // isEmpty has to agree with the content: with no changes the body holds no bytes at all,
        // not even a boundary.
        QCOMPARE(form.isEmpty(), body.isEmpty());
        QCOMPARE(form.body(), QByteArray(body).replace("{B}", form.boundary().toUtf8()));
    }

    void equality()
    {
        const IssueDraft a = validDraft();
        IssueDraft b = a;
        QVERIFY(a == b);
        b.title = QStringLiteral("Fuga");
        b.category = QString::fromUtf8("Fontaneri\xcc\x81" "a"); // the same text with a combining accent
        QVERIFY(a == b);
        // The due date is switched off in both drafts, yet the hidden day still counts for
        // equality. The update form differs in this, as it ignores such a day.
        b.dueDate = b.dueDate.addDays(1);
        QVERIFY(!(a == b));

        const Attachment photo = attachment(QStringLiteral("p.png"), "one");
        IssueDraft withPhoto = a;
        withPhoto.photo = photo;
        IssueDraft otherContent = withPhoto;
        // Name and pick are the same here; different bytes are enough to make the drafts unequal.
        otherContent.photo->data = "two";
        QVERIFY(!(withPhoto == otherContent));
        IssueDraft otherPick = withPhoto;
        // Picking the same file again counts as a change, although name and bytes are equal.
        // Equality therefore rests on more than the content of the attachment.
        otherPick.photo = attachment(QStringLiteral("p.png"), "one");
        QVERIFY(!(withPhoto == otherPick));
    }
};

QTEST_GUILESS_MAIN(tst_IssueDraft)
#include "tst_IssueDraft.moc"
