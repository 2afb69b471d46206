/*
 * Checks the card, the tag pill and the password field by their sizes, by the pixels they draw and
 * by their response to clicks and keys. initTestCase runs first and fixes the application's font
 * and palette, which the later tests share. The colour checks blend the expected pixel with over
 * and compare it through near with a grabbed or rendered image. The password tests drive the
 * field's inner line edit and eye button, then read the state back from the field. The last test
 * writes pictures and is skipped unless a directory is given.
 */
#include "ui/CardStyle.h"
#include "ui/PasswordField.h"
#include "ui/TagPill.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The colour of a translucent fill laid over an opaque background.
QColor over(const QColor &fill, const QColor &background)
{
    // Each channel is fill * a + background * (1 - a): black at 13/255 over a white channel of 255
    // gives 242. The background's own alpha is not read, so it has to be opaque; the result is
    // opaque too, because fromRgbF defaults to alpha 1.
    const qreal a = fill.alphaF();
    return QColor::fromRgbF(float(fill.redF() * a + background.redF() * (1 - a)),
                            float(fill.greenF() * a + background.greenF() * (1 - a)),
                            float(fill.blueF() * a + background.blueF() * (1 - a)));
}

bool near(const QColor &a, const QColor &b)
{
    // Painting rounds every blend to 8 bits, and the card's outline is a blend over a blend, so a
    // channel may end a step or two from the computed value. Alpha is not compared.
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2;
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase once before the others.
// A slot ending in _data fills the table for the slot it is named after, which then runs once per
// row.
class tst_SharedViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cardPadsItsContent_data();
    void cardPadsItsContent();
    void cardFollowsThePaletteInPlace();
    void tagPillPaintsTextOnFadedCapsule();
    void revealingKeepsTextAndFocus();
    void eyeButtonTakesFocusFromAnotherField();
    void returnIsLeftToTheForm();
    void newFieldStartsMasked();
    void passwordLengthHint_data();
    void passwordLengthHint();
    void screenshots();
};

void tst_SharedViews::initTestCase()
{
    // A fixed font and palette keep the desktop's own settings out of the results. Widgets without
    // a palette of their own, such as the pill below, inherit the light one.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QApplication::setPalette(lightPalette());
}

void tst_SharedViews::cardPadsItsContent_data()
{
    QTest::addColumn<QSize>("contentSize");
    QTest::newRow("small") << QSize(20, 10);
    QTest::newRow("wide") << QSize(400, 30);
    QTest::newRow("tall") << QSize(40, 300);
}

void tst_SharedViews::cardPadsItsContent()
{
    QFETCH(QSize, contentSize);
    auto *content = new QWidget;
    content->setFixedSize(contentSize);
    CardStyle card(content);
    // The card adds 16 pixels on every side, so the small row's 20 x 10 content asks for a card of
    // 52 x 42.
    QCOMPARE(card.sizeHint(), contentSize + QSize(32, 32));
    card.resize(card.sizeHint());
    // Showing the card lets pending resizing and layout take place before the content's position
    // is read.
    card.show();
    QCOMPARE(content->geometry(), QRect(QPoint(16, 16), contentSize));
}

void tst_SharedViews::cardFollowsThePaletteInPlace()
{
    QWidget window;
    // The card's fill is translucent, so the pixels compared below depend on the window painting
    // its palette colour underneath.
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    auto *card = new CardStyle(new QLabel(QStringLiteral("Contenido")));
    layout->addWidget(card);
    window.resize(240, 120);
    window.setPalette(lightPalette());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A point inside the padding, clear of the rounded corners and the outline.
    auto fillAt = [&] { return window.grab().toImage().pixelColor(card->geometry().topLeft() + QPoint(8, 40)); };
    // Column 0 is the card's left edge, where the outline runs; 40 pixels down it is straight,
    // past the rounded corner.
    auto borderAt = [&] { return window.grab().toImage().pixelColor(card->geometry().topLeft() + QPoint(0, 40)); };
    const QColor lightWindow = lightPalette().color(QPalette::Window);
    // The alpha of 13 is 5 % of 255 (12.75, rounded), and the 26 used for the outline is 10 %.
    QVERIFY(near(fillAt(), over(QColor(0, 0, 0, 13), lightWindow)));
    // The outline lies over the fill.
    QVERIFY(near(borderAt(), over(QColor(0, 0, 0, 26), over(QColor(0, 0, 0, 13), lightWindow))));

    // Same card, dark palette: white fill at 6 % and white outline at 10 %.
    window.setPalette(darkPalette());
    // fillAt and borderAt grab the window anew at each call, so they see the new palette without
    // another wait.
    const QColor darkWindow = darkPalette().color(QPalette::Window);
    QVERIFY(near(fillAt(), over(QColor(255, 255, 255, 15), darkWindow)));
    QVERIFY(near(borderAt(), over(QColor(255, 255, 255, 26), over(QColor(255, 255, 255, 15), darkWindow))));
}

void tst_SharedViews::tagPillPaintsTextOnFadedCapsule()
{
    TagPill pill(QStringLiteral("Abierta"), themeGreen());
    const QFontMetrics metrics(pill.font());
    // The pill leaves 6 pixels left and right of the text and 2 above and below: a text of 40 x 15
    // would make a pill of 52 x 19.
    QCOMPARE(pill.sizeHint(), QSize(metrics.horizontalAdvance(QStringLiteral("Abierta")) + 12, metrics.height() + 4));
    QCOMPARE(pill.font().weight(), QFont::DemiBold);
    QVERIFY(pill.font().pointSizeF() < QApplication::font().pointSizeF());
    QCOMPARE(pill.accessibleName(), QStringLiteral("Abierta"));

    pill.resize(pill.sizeHint());
    QImage image(pill.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // DrawChildren alone leaves out DrawWindowBackground, so the image's white stays under the
    // capsule instead of the pill's palette background.
    pill.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Left padding: the capsule's fill, green at 18 % over white.
    QVERIFY(near(image.pixelColor(3, pill.height() / 2), over(QColor(46, 204, 113, 46), Qt::white)));
    // The text keeps the green, deepened until it reads on the capsule.
    const QColor text = readableOnTint(themeGreen(), 0.18, pill.palette());
    // The capsule over white comes to about (217, 246, 229), and it is this blend, not plain
    // white, that the text must stand out from.
    QVERIFY(contrastRatio(text, over(QColor(46, 204, 113, 46), Qt::white)) >= minimumTextContrast);
    // Antialiasing mixes glyph edges with the capsule, so just the core of a stroke has the full
    // text colour. One such pixel between the side paddings is enough, and both loops stop at it.
    bool textInColour = false;
    for (int x = 6; x < pill.width() - 6 && !textInColour; ++x)
        for (int y = 0; y < pill.height() && !textInColour; ++y)
            textInColour = near(image.pixelColor(x, y), text);
    QVERIFY(textInColour);
}

void tst_SharedViews::revealingKeepsTextAndFocus()
{
    PasswordField field(QStringLiteral("Contraseña"), PasswordField::TextContentType::Password);
    field.show();
    field.activateWindow();
    // A widget reports hasFocus only while its window is active, so the focus checks below need
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&field));
    QCOMPARE(field.lineEdit()->placeholderText(), QStringLiteral("Contraseña"));
    QCOMPARE(field.lineEdit()->accessibleName(), QStringLiteral("Contraseña"));
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(field.revealButton()->toolTip(), QStringLiteral("Mostrar contraseña"));
    QCOMPARE(field.revealButton()->accessibleName(), QStringLiteral("Mostrar contraseña"));

    QSignalSpy textSpy(&field, &PasswordField::textChanged);
    field.lineEdit()->setFocus();
    QTest::keyClicks(field.lineEdit(), QStringLiteral("s3cret"));
    // The signal comes once for each typed character, and "s3cret" has six.
    QCOMPARE(textSpy.count(), 6);
    QCOMPARE(field.text(), QStringLiteral("s3cret"));

    QTest::mouseClick(field.revealButton(), Qt::LeftButton);
    QVERIFY(field.isRevealed());
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(field.text(), QStringLiteral("s3cret"));
    // The click must not leave the focus on the button, or the user's next key would miss the
    // entry.
    QVERIFY(field.lineEdit()->hasFocus());
    QCOMPARE(field.revealButton()->toolTip(), QStringLiteral("Ocultar contraseña"));
    QCOMPARE(field.revealButton()->accessibleName(), QStringLiteral("Ocultar contraseña"));
    // Typing goes on in the same entry.
    QTest::keyClicks(field.lineEdit(), QStringLiteral("!"));
    QCOMPARE(field.text(), QStringLiteral("s3cret!"));

    QTest::mouseClick(field.revealButton(), Qt::LeftButton);
    QVERIFY(!field.isRevealed());
    QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(field.text(), QStringLiteral("s3cret!"));
    QVERIFY(field.lineEdit()->hasFocus());
    QCOMPARE(field.revealButton()->toolTip(), QStringLiteral("Mostrar contraseña"));
}

void tst_SharedViews::eyeButtonTakesFocusFromAnotherField()
{
    QWidget form;
    auto *layout = new QVBoxLayout(&form);
    // The child widgets are created without a parent; the form's layout gives them one, and the
    // form on the stack then deletes them.
    auto *user = new QLineEdit;
    auto *password = new PasswordField(QStringLiteral("Contraseña"));
    layout->addWidget(user);
    layout->addWidget(password);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    user->setFocus();
    // The focus must really be in the other field first, otherwise the check after the click would
    // prove nothing about moving it.
    QTRY_VERIFY(user->hasFocus());
    QTest::mouseClick(password->revealButton(), Qt::LeftButton);
    QVERIFY(password->lineEdit()->hasFocus());
    QVERIFY(password->isRevealed());
}

void tst_SharedViews::returnIsLeftToTheForm()
{
    PasswordField field(QStringLiteral("Contraseña"));
    QSignalSpy returns(&field, &PasswordField::returnPressed);
    field.setText(QStringLiteral("abc"));
    // The field is never shown here: QTest delivers the key to the widget it is given, so neither
    // focus nor an active window is needed. Return must get through once while masked and once
    // while revealed, without changing the text.
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    QCOMPARE(returns.count(), 1);
    QTest::mouseClick(field.revealButton(), Qt::LeftButton);
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    QCOMPARE(returns.count(), 2);
    QCOMPARE(field.text(), QStringLiteral("abc"));
}

void tst_SharedViews::newFieldStartsMasked()
{
    QString typed = QStringLiteral("clave");
    {
        // The first field is revealed and destroyed before the second is built, so a reveal state
        // kept outside the object would show up in the second.
        PasswordField first(QStringLiteral("Contraseña"));
        first.setText(typed);
        first.toggleRevealed();
        QCOMPARE(first.lineEdit()->echoMode(), QLineEdit::Normal);
    }
    PasswordField again(QStringLiteral("Contraseña"));
    again.setText(typed);
    QVERIFY(!again.isRevealed());
    QCOMPARE(again.lineEdit()->echoMode(), QLineEdit::Password);
}

void tst_SharedViews::passwordLengthHint_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("longEnough");
    QTest::newRow("empty") << QString() << false;
    // Seven and eight digits sit on either side of the limit.
    QTest::newRow("seven") << QStringLiteral("1234567") << false;
    QTest::newRow("eight") << QStringLiteral("12345678") << true;
    // Eight code units but four characters: four letters with combining accents.
    QTest::newRow("combining accents") << QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301") << false;
    // Seven emoji are fourteen code units.
    QTest::newRow("seven emoji") << QString::fromUtf8("😀😀😀😀😀😀😀") << false;
    QTest::newRow("eight accented") << QString::fromUtf8("ñáéíóúüç") << true;
}

void tst_SharedViews::passwordLengthHint()
{
    QFETCH(QString, password);
    QFETCH(bool, longEnough);
    // The leading :: is needed, because inside the class the bare name means this test method and
    // hides the free function.
    QCOMPARE(::passwordLengthHint(), QStringLiteral("La contraseña debe tener al menos 8 caracteres."));
    QCOMPARE(passwordMeetsMinimumLength(password), longEnough);
}

void tst_SharedViews::screenshots()
{
    const QString directory = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    if (directory.isEmpty())
        QSKIP("set ORVANTA_SCREENSHOT_DIR to write the shared views' pictures");
    // Each pass builds a new window, which deletes its whole widget tree at the end of the pass.
    for (const bool dark : {false, true}) {
        QWidget window;
        window.setAutoFillBackground(true);
        window.setPalette(dark ? darkPalette() : lightPalette());
        auto *layout = new QVBoxLayout(&window);
        auto *content = new QWidget;
        auto *contentLayout = new QVBoxLayout(content);
        // The card already adds its padding, so margins here would widen it in the picture.
        contentLayout->setContentsMargins(0, 0, 0, 0);
        auto *pills = new QHBoxLayout;
        pills->setSpacing(8);
        pills->addWidget(new TagPill(QStringLiteral("En curso"), themeOrange()));
        pills->addWidget(new TagPill(QStringLiteral("Prioridad: Alta"), themeRose()));
        pills->addWidget(new TagPill(QStringLiteral("Resuelta"), themeGreen()));
        pills->addStretch(1);
        contentLayout->addLayout(pills);
        auto *masked = new PasswordField(QStringLiteral("Contraseña"));
        masked->setText(QStringLiteral("s3cret"));
        contentLayout->addWidget(masked);
        auto *shown = new PasswordField(QStringLiteral("Repite la contraseña"));
        shown->setText(QStringLiteral("s3cret"));
        shown->toggleRevealed();
        contentLayout->addWidget(shown);
        contentLayout->addWidget(new PasswordField(QStringLiteral("Contraseña nueva")));
        layout->addWidget(new CardStyle(content));
        window.resize(360, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        // save returns false when the directory does not exist or cannot be written, which fails
        // the test.
        QVERIFY(window.grab().save(directory + (dark ? QStringLiteral("/shared-views-dark.png")
                                                     : QStringLiteral("/shared-views-light.png"))));
    }
}

// QTEST_MAIN supplies main with the application object. The moc include after it is needed because
// a Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_SharedViews)
#include "tst_SharedViews.moc"
