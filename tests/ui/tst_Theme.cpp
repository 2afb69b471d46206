/*
 * Checks the theme's colour parsing, palettes, text contrast, icons and its following of the
 * desktop's light or dark preference. Most tests ask the theme for a colour or an icon and measure
 * it, either directly with contrastRatio or from pixels drawn into an image. applyAppearance
 * changes the palette and style of the whole application, so the tests that switch to dark before
 * the last one put light back when they finish. The last test registers FakePortalSettings on the
 * session bus before it asks for the automatic mode, then sends change signals over the bus.
 * PaintedText gives the rendered-text test a widget that draws its own words.
 */
#include "core/AppSettings.h"
#include "support/TextContrast.h"
#include "support/Waiting.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Stands in for the desktop portal on the test's private session bus.
class FakePortalSettings : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The parent is the object registered on the bus. Qt D-Bus finds adaptors among that object's
    // children, and the parent deletes this one.
    explicit FakePortalSettings(QObject *parent)
        : QDBusAbstractAdaptor(parent)
    {
    }

    // The number Read reports for color-scheme: 1 is dark, 2 is light and 0 is no preference. It
    // must be set before the theme asks, since changing it sends no signal.
    uint scheme = 1;

public slots:
    // Like the real portal's Read: the value wrapped in a second variant.
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        // Any other setting is answered in the same double wrapping, but with a string in place of
        // a number.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

// A text painted by the widget itself, as delegates and charts paint theirs.
class PaintedText : public QWidget
{
public:
    // The widget has no text property, so its words can be found only through what it paints.
    PaintedText(const QString &text, const QColor &color, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
        , m_color(color)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The pen may be translucent, in which case the colour seen is a blend with whatever lies
        // behind the text.
        painter.setPen(m_color);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
    QColor m_color;
};

class tst_Theme : public QObject
{
    Q_OBJECT

private slots:
    void colorFromHexReadsSixDigits_data();
    void colorFromHexReadsSixDigits();
    void brandColours();
    void adaptiveFillsFollowThePalette();
    void palettesUseTheAccentAndFusion();
    void everyTextColourReadsOnItsBackground_data();
    void everyTextColourReadsOnItsBackground();
    void readableColoursKeepTheirHue();
    void checkBoxesShowTheirBox();
    void iconsExistForEverySymbolAndTakeTheTint();
    void filledSymbolsShowTheirMarksOnEveryTint_data();
    void filledSymbolsShowTheirMarksOnEveryTint();
    void controlsFollowAnAppearanceChange();
    void renderedTextsAreMeasuredAsDrawn_data();
    void renderedTextsAreMeasuredAsDrawn();
    void portalValueIsUnwrapped_data();
    void portalValueIsUnwrapped();
    // Qt Test follows the order of declaration, so this runs last. It leaves the dark appearance
    // applied and the portal's name registered, which a test placed after it would inherit.
    void automaticFollowsTheDesktopPortal();
};

void tst_Theme::colorFromHexReadsSixDigits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("expected");
    // The expected answer for input that cannot be read as a colour; no row expects an invalid
    // QColor.
    const QColor grey(Qt::gray);
    const QColor purple(124, 92, 255);
    // The digits are read in pairs: 7c is 124, 5c is 92 and ff is 255.
    QTest::newRow("theme purple") << "#7c5cff" << purple;
    QTest::newRow("no hash") << "7c5cff" << purple;
    QTest::newRow("capitals") << "#7C5CFF" << purple;
    QTest::newRow("blanks and line break") << "  #7c5cff\n" << purple;
    QTest::newRow("tab around bare digits") << "\t7c5cff " << purple;
    QTest::newRow("empty") << "" << grey;
    QTest::newRow("lone hash") << "#" << grey;
    QTest::newRow("five digits") << "#7c5cf" << grey;
    QTest::newRow("eight digits") << "#7c5cff80" << grey;
    QTest::newRow("two hashes") << "##7c5cff" << grey;
    // Taking off one hash leaves "#7c5cf", which has six characters but starts with one that is
    // not a digit. A check of the length alone would let it through.
    QTest::newRow("two hashes six chars") << "##7c5cf" << grey;
    QTest::newRow("letter g") << "#7c5cfg" << grey;
    QTest::newRow("0x prefix") << "0x5cff" << grey;
    // Trimming reaches only the ends, so the inner blank still counts among the six characters and
    // spoils the number.
    QTest::newRow("blank inside") << "7c 5cf" << grey;
    // A leading sign counts as one of the six characters and is read as part of the number: +abcde
    // is 0x0abcde, which splits into 0a, bc and de, or 10, 188 and 222.
    QTest::newRow("plus sign") << "+abcde" << QColor(10, 188, 222);
    QTest::newRow("hash plus sign") << "#+abcde" << QColor(10, 188, 222);
    QTest::newRow("plus with bad digit") << "+abcdg" << grey;
    // Minus zero is still zero and gives black, while the next row's value is negative and falls
    // back to grey.
    QTest::newRow("minus five zeros") << "-00000" << QColor(0, 0, 0);
    QTest::newRow("minus then one") << "-00001" << grey;
    QTest::newRow("sign not first") << "7c5c+f" << grey;
    QTest::newRow("full width digits") << QString::fromUtf8("７ｃ５ｃｆｆ") << grey;
    QTest::newRow("white") << "ffffff" << QColor(255, 255, 255);
}

void tst_Theme::colorFromHexReadsSixDigits()
{
    QFETCH(QString, text);
    QFETCH(QColor, expected);
    const QColor color = colorFromHex(text);
    // rgba converts to packed 8-bit channels, alpha included, and so hides how the colour is
    // stored. That is why the storage needs the second check.
    QCOMPARE(color.rgba(), expected.rgba());
    QCOMPARE(color, color.toRgb()); // plain sRGB components, as the hex digits give them
}

void tst_Theme::brandColours()
{
    // Other tests repeat some of these numbers: the purple in the hex rows and in the 4.35
    // contrast check, the green in the tag pill's pixels. Changing a brand colour means changing
    // those too.
    QCOMPARE(themePurple(), QColor(124, 92, 255));
    QCOMPARE(themeGreen(), QColor(46, 204, 113));
    QCOMPARE(themeOrange(), QColor(243, 156, 18));
    QCOMPARE(themeRose(), QColor(255, 92, 122));
}

void tst_Theme::adaptiveFillsFollowThePalette()
{
    // QCOMPARE returns from the lambda only, so after a failure the remaining colours are still
    // checked and the test is still marked as failed.
    auto check = [](const QColor &color, Qt::GlobalColor base, qreal alpha) {
        QCOMPARE(color.rgb(), QColor(base).rgb());
        // Alpha is compared in whole per cent, which absorbs storage rounding: 0.05 and 13/255,
        // about 0.051, both count as 5.
        QCOMPARE(qRound(color.alphaF() * 100), qRound(alpha * 100));
    };
    const QPalette light = lightPalette();
    QVERIFY(!isDarkPalette(light));
    check(cardBackground(light), Qt::black, 0.05);
    check(cardBorder(light), Qt::black, 0.10);
    check(subtleFill(light), Qt::black, 0.06);
    const QPalette dark = darkPalette();
    QVERIFY(isDarkPalette(dark));
    // The dark palette turns the fills from black to white and makes them slightly stronger, 6 %
    // against 5 % for the card and 9 % against 6 % for the quiet fill.
    check(cardBackground(dark), Qt::white, 0.06);
    check(cardBorder(dark), Qt::white, 0.10);
    check(subtleFill(dark), Qt::white, 0.09);
}

// The table crosses every colour with each background it may lie on. For each appearance there are
// 6 fixed pairs and 12 colours on 7 surfaces, 90 rows; with 1 row for the accent, 4 for the
// sectors and 16 for the tints, that makes 201.
void tst_Theme::everyTextColourReadsOnItsBackground_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    // The names are matched to textSurfaces by position. Only the number is compared further down,
    // so the order here has to follow that function's order.
    const QStringList surfaceNames{u"window"_s, u"base"_s, u"alternate base"_s, u"button"_s, u"tool tip"_s, u"card"_s, u"quiet fill"_s};
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? darkPalette() : lightPalette();
        const char *appearance = dark ? "dark" : "light";
        // Roles drawn on their own background.
        const struct
        {
            const char *name;
            QPalette::ColorRole text, background;
        } pairs[] = {{"window text", QPalette::WindowText, QPalette::Window},
                     {"text", QPalette::Text, QPalette::Base},
                     {"text on alternate rows", QPalette::Text, QPalette::AlternateBase},
                     {"button text", QPalette::ButtonText, QPalette::Button},
                     {"tool tip", QPalette::ToolTipText, QPalette::ToolTipBase},
                     {"selected text", QPalette::HighlightedText, QPalette::Highlight}};
        for (const auto &pair : pairs)
            QTest::addRow("%s: %s", appearance, pair.name) << palette.color(pair.text) << palette.color(pair.background);
        // Colours that are drawn on any of the palette's text surfaces.
        const QList<std::pair<const char *, QColor>> anywhere{
            {"placeholder", palette.color(QPalette::PlaceholderText)},
            {"link", palette.color(QPalette::Link)},
            {"visited link", palette.color(QPalette::LinkVisited)},
            {"secondary", secondaryTextColor(palette)},
            {"red status", systemRed(palette)},
            {"green status", systemGreen(palette)},
            {"orange notice", systemOrange(palette)},
            {"accent text", accentTextColor(palette)},
            {"purple as text", readableTextColor(themePurple(), palette)},
            {"green as text", readableTextColor(themeGreen(), palette)},
            {"orange as text", readableTextColor(themeOrange(), palette)},
            {"rose as text", readableTextColor(themeRose(), palette)},
        };
        const QList<QColor> surfaces = textSurfaces(palette);
        // surfaceNames.at(i) would run out of range if textSurfaces returned more surfaces than
        // there are names, so the table stops here on a mismatch.
        QCOMPARE(surfaces.size(), surfaceNames.size());
        for (const auto &[name, colour] : anywhere) {
            for (int i = 0; i < surfaces.size(); ++i)
                QTest::addRow("%s: %s on %s", appearance, name, qPrintable(surfaceNames.at(i))) << colour << surfaces.at(i);
        }
    }
    QTest::newRow("white on the accent fill") << QColor(Qt::white) << accentFill();
    // name returns the colour as #rrggbb, which keeps the four row names apart.
    for (const QColor &fill : {themePurple(), themeOrange(), themeGreen(), themeRose()})
        QTest::addRow("count on a %s sector", qPrintable(fill.name())) << textColorOn(fill) << fill;
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? darkPalette() : lightPalette();
        for (const QColor &hue : {themePurple(), themeOrange(), themeGreen(), themeRose()}) {
            // readableOnTint is not told which surface lies under the tint, so its one answer has
            // to read over both the window and the base colour.
            for (const auto role : {QPalette::Window, QPalette::Base}) {
                QColor tint = hue;
                // The opacity must equal the 0.18 given to readableOnTint, or the text would be
                // measured on a tint it was not chosen for.
                tint.setAlphaF(0.18f);
                QTest::addRow("%s: %s on its tint", dark ? "dark" : "light", qPrintable(hue.name()))
                    << readableOnTint(hue, 0.18, palette) << composedOver(tint, palette.color(role));
            }
        }
    }
}

void tst_Theme::everyTextColourReadsOnItsBackground()
{
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    const qreal ratio = contrastRatio(text, background);
    // On failure the message gives both colours and the ratio to two decimals, in the form
    // "#7c5cff on #ffffff: 4.35:1".
    QVERIFY2(ratio >= minimumTextContrast,
             qPrintable(u"%1 on %2: %3:1"_s.arg(text.name(), background.name()).arg(ratio, 0, 'f', 2)));
}

void tst_Theme::readableColoursKeepTheirHue()
{
    // The luminance formula against known values.
    QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance. The purple's
    // luminance is about 0.192, so against white it is 1.05 / 0.242, about 4.35.
    QVERIFY(qAbs(contrastRatio(themePurple(), Qt::white) - 4.35) < 0.01);
    for (const QPalette &palette : {lightPalette(), darkPalette()}) {
        for (const QColor &brand : {themePurple(), themeOrange(), themeGreen(), themeRose()}) {
            const QColor readable = readableTextColor(brand, palette);
            // Hue runs from 0 to 1 around the colour circle, so 0.02 is about 7 degrees. The plain
            // difference does not wrap at 1, and rose, at about 0.97, is the brand colour nearest
            // to that point.
            QVERIFY2(qAbs(readable.hslHueF() - brand.hslHueF()) < 0.02, qPrintable(readable.name()));
            // Hue alone would also accept a colour washed out almost to grey, so the saturation is
            // held above one half.
            QVERIFY(readable.hslSaturationF() > 0.5);
        }
        // A colour that already reads stays as it is.
        const QColor text = palette.color(QPalette::Text);
        QCOMPARE(readableTextColor(text, palette), text);
    }
    QVERIFY(qAbs(accentFill().hslHueF() - themePurple().hslHueF()) < 0.02);
}

// An unchecked box must be seen on both appearances: its outline stands out from the window by the
// contrast a control's edge needs (3:1).
void tst_Theme::checkBoxesShowTheirBox()
{
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        applyAppearance(mode);
        // The box is created after the appearance is applied and has no label, so the contrast
        // found comes from the box and not from text.
        QCheckBox box;
        box.resize(box.sizeHint());
        const QImage image = box.grab().toImage();
        const QColor window = QApplication::palette().color(QPalette::Window);
        // 1 is the lowest ratio there is, that of a colour against itself, so a box that cannot be
        // seen leaves this unchanged and fails.
        qreal strongest = 1;
        for (int y = 0; y < image.height(); ++y) {
            // Stopping x at the image's height keeps the search to a square at the left, where the
            // box is drawn in a left-to-right layout.
            for (int x = 0; x < image.height() && x < image.width(); ++x)
                strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), window));
        }
        QVERIFY2(strongest >= 3, qPrintable(QStringLiteral("%1: %2").arg(int(mode)).arg(strongest)));
    }
    applyAppearance(AppearanceMode::light);
}

void tst_Theme::palettesUseTheAccentAndFusion()
{
    for (const QPalette &palette : {lightPalette(), darkPalette()}) {
        QCOMPARE(palette.color(QPalette::Highlight), accentFill());
        // Text must stand out from its background, also when disabled.
        QVERIFY(qAbs(palette.color(QPalette::Text).lightnessF() - palette.color(QPalette::Base).lightnessF()) > 0.6);
        // Disabled text must still differ from active text, or a disabled field would look like
        // one that can be edited.
        QVERIFY(palette.color(QPalette::Disabled, QPalette::Text) != palette.color(QPalette::Active, QPalette::Text));
    }
    applyAppearance(AppearanceMode::dark);
    // The application's style may be a proxy around the one that draws, so the name is asked of
    // the base style when there is one.
    const auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
    const QStyle *drawing = proxy ? proxy->baseStyle() : QApplication::style();
    QCOMPARE(drawing->name().toLower(), QStringLiteral("fusion"));
    // The menu bar's overflow icon, read only when drawn, is Fusion's own.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    // The icon is fetched through the application's style, proxy included, and compared pixel by
    // pixel with that of a separate Fusion style, which the unique_ptr owns.
    for (const auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon icon = QApplication::style()->standardIcon(which);
        QVERIFY(!icon.isNull());
        // An icon that is not null may still have nothing to draw, as its picture can be produced
        // on demand. Asking for a pixmap forces that step.
        const QImage drawn = icon.pixmap(QSize(16, 16)).toImage();
        QVERIFY(!drawn.isNull());
        QCOMPARE(drawn, fusion->standardIcon(which).pixmap(QSize(16, 16)).toImage());
    }
    QVERIFY(isDarkPalette(QApplication::palette()));
    // The palette and the theme's own record of the appearance are checked in both directions, so
    // that they cannot drift apart.
    QVERIFY(appliedAppearanceIsDark());
    applyAppearance(AppearanceMode::light);
    QVERIFY(!isDarkPalette(QApplication::palette()));
    QVERIFY(!appliedAppearanceIsDark());
}

void tst_Theme::iconsExistForEverySymbolAndTakeTheTint()
{
    // Every symbol the windows name has a drawing.
    const QStringList used{
        "list.bullet.clipboard", "map", "chart.bar", "bell", "gearshape.2", "envelope", "person.circle",
        "mappin.and.ellipse", "arrow.down.circle.fill", "exclamationmark.triangle", "eye", "eye.slash",
        "arrow.clockwise", "calendar", "checkmark.seal", "doc", "doc.text", "doc.text.image",
        "exclamationmark.circle", "line.3.horizontal.decrease.circle", "line.3.horizontal.decrease.circle.fill",
        "person", "photo", "plus", "square.and.pencil", "tray", "archivebox", "arrow.turn.down.right",
        "arrowshape.turn.up.left", "bell.slash", "books.vertical", "bubble.left", "checkmark.circle",
        "checkmark.circle.fill", "clock.arrow.circlepath", "gearshape", "lock", "minus.magnifyingglass",
        "plus.magnifyingglass", "pencil", "person.badge.plus", "person.crop.circle.badge.exclamationmark",
        "person.crop.circle.fill", "square.3.layers.3d", "trash", "tray.and.arrow.up", "xmark.circle"};
    const QStringList available = availableSymbolNames();
    for (const QString &name : used) {
        QVERIFY2(available.contains(name), qPrintable(name));
        // Being listed shows only that the name is known; rendering it at 32 pixels shows that the
        // drawing loads.
        const QImage image = symbolIcon(name, lightPalette()).pixmap(32, 32).toImage();
        QVERIFY2(!image.isNull(), qPrintable(name));
    }
    // An unknown name gives a null icon, and so does a name with path parts, even when it ends in
    // a symbol that exists.
    QVERIFY(symbolIcon(QStringLiteral("no.such.symbol"), lightPalette()).isNull());
    QVERIFY(symbolIcon(QStringLiteral("../icons/eye"), lightPalette()).isNull());

    // The drawing takes the tint: every opaque pixel of a tinted icon is the tint's colour.
    auto opaqueColours = [](const QIcon &icon, QIcon::Mode mode) {
        // The conversion gives plain, not premultiplied, channels. Pixels of partial alpha, such
        // as antialiased edges, are left out because their colour may be rounded.
        const QImage image = icon.pixmap(QSize(48, 48), mode).toImage().convertToFormat(QImage::Format_ARGB32);
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    colours.insert(image.pixel(x, y) | 0xff000000u);
        return colours;
    };
    // The set must hold exactly one colour, so an icon with no opaque pixel fails as surely as one
    // with a stray colour.
    QCOMPARE(opaqueColours(symbolIcon(QStringLiteral("eye"), themePurple()), QIcon::Normal),
             QSet<QRgb>{themePurple().rgb()});
    const QPalette dark = darkPalette();
    QCOMPARE(opaqueColours(symbolIcon(QStringLiteral("bell"), dark), QIcon::Normal),
             QSet<QRgb>{dark.color(QPalette::WindowText).rgb()});
    // With a palette the disabled icon takes the palette's disabled text colour at full opacity;
    // with a plain colour, as checked next, it fades the tint instead.
    QCOMPARE(opaqueColours(symbolIcon(QStringLiteral("bell"), dark), QIcon::Disabled),
             QSet<QRgb>{dark.color(QPalette::Disabled, QPalette::WindowText).rgb()});
    // A faded tint draws nothing fully opaque.
    QVERIFY(opaqueColours(symbolIcon(QStringLiteral("eye"), themePurple()), QIcon::Disabled).isEmpty());
}

// The marks inside a filled symbol are holes: on a dark palette, tinted white, they show the dark
// window behind them rather than a white blob.
void tst_Theme::filledSymbolsShowTheirMarksOnEveryTint_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QPoint>("mark");   // a pixel of an inner mark, on a 48-pixel icon
    QTest::addColumn<QPoint>("filled"); // a pixel of the filled shape
    // The points belong to the present drawings at 48 pixels. If a symbol is redrawn, its two
    // points may have to move with it.
    QTest::newRow("active filters") << u"line.3.horizontal.decrease.circle.fill"_s << QPoint(24, 16) << QPoint(24, 36);
    QTest::newRow("download") << u"arrow.down.circle.fill"_s << QPoint(24, 20) << QPoint(12, 24);
    QTest::newRow("done") << u"checkmark.circle.fill"_s << QPoint(22, 28) << QPoint(24, 10);
}

void tst_Theme::filledSymbolsShowTheirMarksOnEveryTint()
{
    QFETCH(QString, symbol);
    QFETCH(QPoint, mark);
    QFETCH(QPoint, filled);
    for (const QPalette &palette : {lightPalette(), darkPalette()}) {
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        // The window colour is laid down first, so a hole in the symbol shows it as it would on
        // screen.
        image.fill(palette.color(QPalette::Window));
        QPainter painter(&image);
        symbolIcon(symbol, palette).paint(&painter, image.rect());
        // Painting is finished before the pixels are read back.
        painter.end();
        const QColor shape = image.pixelColor(filled);
        // This first makes sure the filled point really lies on the shape. If the mark were
        // painted in the tint as well, the next ratio would be 1.
        QVERIFY2(contrastRatio(shape, palette.color(QPalette::Window)) >= 3, qPrintable(shape.name()));
        const QColor inside = image.pixelColor(mark);
        QVERIFY2(contrastRatio(inside, shape) >= 3, qPrintable(inside.name() + u" on "_s + shape.name()));
    }
}

// A segment styled in one appearance takes the other's colours when it changes: unchecked, it is
// drawn on the new button colour, not left light in the dark appearance.
void tst_Theme::controlsFollowAnAppearanceChange()
{
    // The button has to be styled while light is applied; styled after the switch, it would take
    // the dark colours at once and the change would go untested.
    applyAppearance(AppearanceMode::light);
    QWidget window;
    auto *segment = new QPushButton(u"Claro"_s, &window);
    segment->setCheckable(true);
    styleAccentButton(segment, AccentButton::segment);
    segment->move(10, 10);
    window.resize(200, 60);
    window.show();
    // The offscreen platform is let through even if it never reports the window as exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window) || QGuiApplication::platformName() == u"offscreen"_s);
    applyAppearance(AppearanceMode::dark);
    // Style and palette changes can leave events in the queue, and these are delivered before the
    // button is grabbed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QImage face = segment->grab().toImage();
    // Beside the label, in the middle of the button's height.
    const QColor fill = face.pixelColor(4, face.height() / 2);
    // Lightness below one half tells a dark face from a light one without tying the test to an
    // exact colour.
    QVERIFY2(fill.lightnessF() < 0.5, qPrintable(fill.name()));
    applyAppearance(AppearanceMode::light);
}

// The screenshot tests' reading of rendered texts: what it measures, and what it leaves alone.
void tst_Theme::renderedTextsAreMeasuredAsDrawn_data()
{
    QTest::addColumn<QString>("kind"); // "label", "rich", "painted", "disabled", "picture"
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("fill"); // behind the text
    QTest::addColumn<bool>("unreadable");
    const QPalette light = lightPalette();
    const QColor window = light.color(QPalette::Window);
    const QColor faint(0xa1, 0xa1, 0xa6);
    QTest::newRow("secondary label") << u"label"_s << secondaryTextColor(light) << window << false;
    QTest::newRow("faint label") << u"label"_s << faint << window << true;
    // An alpha of 100 is about 39 %, so the black arrives on the light window as a grey. Measured
    // by its pen colour alone, it would wrongly pass as black.
    QTest::newRow("translucent pen") << u"painted"_s << QColor(0, 0, 0, 100) << window << true;
    QTest::newRow("opaque painted text") << u"painted"_s << light.color(QPalette::Text) << window << false;
    QTest::newRow("faint rich text") << u"rich"_s << faint << window << true;
    // This pair has a ratio of about 1.7:1. It covers a dark background, where dark text is the
    // one that cannot be read.
    QTest::newRow("dark text on a dark tint") << u"label"_s << QColor(0x55, 0x55, 0x5a) << QColor(0x33, 0x33, 0x37) << true;
    // The faint colour that fails as a label is accepted here because the control is disabled, and
    // in the next row because a picture holds no text.
    QTest::newRow("disabled control") << u"disabled"_s << faint << window << false;
    QTest::newRow("faint picture") << u"picture"_s << faint << window << false;
}

void tst_Theme::renderedTextsAreMeasuredAsDrawn()
{
    QFETCH(QString, kind);
    QFETCH(QColor, color);
    QFETCH(QColor, fill);
    QFETCH(bool, unreadable);
    const QString text = u"Fecha límite"_s;
    QWidget window;
    QPalette palette = lightPalette();
    palette.setColor(QPalette::Window, fill);
    palette.setColor(QPalette::WindowText, color);
    // The disabled role gets the same faint colour, so the disabled row passes because of its
    // state and not because the palette gave it a better colour.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(240, 40);
    QWidget *content = nullptr;
    if (kind == u"painted"_s) {
        content = new PaintedText(text, color, &window);
    } else {
        auto *label = new QLabel(&window);
        // The tag makes QLabel treat its content as rich text, which is laid out and drawn by
        // another path than plain text.
        if (kind == u"rich"_s) {
            label->setText(u"<b>%1</b>"_s.arg(text));
        } else if (kind == u"picture"_s) {
            QPixmap picture(120, 20);
            picture.fill(color);
            label->setPixmap(picture);
        } else {
            label->setText(text);
        }
        // Every kind but "disabled" stays enabled.
        label->setEnabled(kind != u"disabled"_s);
        content = label;
    }
    content->setGeometry(10, 5, 220, 30);
    // The checker gets the widget tree together with the grabbed image, so the picture must come
    // from the same window in the same state.
    const QStringList faults = unreadableTexts(window, window.grab().toImage());
    // The count has to be exact: a text reported twice fails as well as one that is missed.
    QCOMPARE(faults.size(), unreadable ? 1 : 0);
    // first needs a list that is not empty, which the comparison above ensures, since it leaves
    // the test on a mismatch.
    if (unreadable)
        QVERIFY2(faults.first().startsWith(u"«Fecha límite» at "_s), qPrintable(faults.first()));
}

void tst_Theme::portalValueIsUnwrapped_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("expected");
    // Each call adds one layer of variant. A change signal carries one layer and the portal's Read
    // answers with two, so the rows go from none to two and expect the same reading.
    const auto wrap = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
    QTest::newRow("plain dark") << QVariant(1u) << int(DesktopColorScheme::Dark);
    QTest::newRow("signal light") << wrap(2u) << int(DesktopColorScheme::Light);
    QTest::newRow("read dark") << wrap(wrap(1u)) << int(DesktopColorScheme::Dark);
    QTest::newRow("no preference") << wrap(wrap(0u)) << int(DesktopColorScheme::NoPreference);
    // A number outside the known values counts as no preference, as do a text and an empty
    // variant.
    QTest::newRow("unknown number") << wrap(7u) << int(DesktopColorScheme::NoPreference);
    QTest::newRow("text") << wrap(QStringLiteral("dark")) << int(DesktopColorScheme::NoPreference);
    QTest::newRow("empty") << QVariant() << int(DesktopColorScheme::NoPreference);
}

void tst_Theme::portalValueIsUnwrapped()
{
    QFETCH(QVariant, value);
    QFETCH(int, expected);
    QCOMPARE(int(desktopColorSchemeFromPortalValue(value)), expected);
}

void tst_Theme::automaticFollowsTheDesktopPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus");
    // The adaptor is a child of this object and goes away with it at the end of the test.
    QObject portal;
    auto *settings = new FakePortalSettings(&portal);
    settings->scheme = 1;
    // The object is registered before the name, so whoever sees the name on the bus also finds the
    // object behind it.
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
    // Registration fails when another process already holds the name, as a running desktop portal
    // would, so the test needs a session bus of its own.
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    // The desktop prefers dark: automatic is dark, light and dark still force theirs.
    applyAppearance(AppearanceMode::automatic);
    // The answer may arrive over the bus after applyAppearance has returned, so the check is
    // repeated while events are processed.
    QTRY_VERIFY(appliedAppearanceIsDark());
    QCOMPARE(desktopColorScheme(), DesktopColorScheme::Dark);
    applyAppearance(AppearanceMode::light);
    QVERIFY(!appliedAppearanceIsDark());
    applyAppearance(AppearanceMode::automatic);
    // No waiting is allowed here: the preference learned before must still be known after light
    // was forced for a while.
    QVERIFY(appliedAppearanceIsDark());

    // The desktop switches to light: the palette follows without another call.
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    // The arguments are namespace, key and value, with the value in a single variant. The fake
    // portal's scheme stays 1, so only the 2 carried by this signal can turn the palette light.
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(2u));
    QVERIFY(bus.send(changed));
    QTRY_VERIFY(!appliedAppearanceIsDark());
    QVERIFY(!isDarkPalette(QApplication::palette()));

    // Another setting of the same namespace changes nothing.
    QDBusMessage other = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                    QStringLiteral("org.freedesktop.portal.Settings"),
                                                    QStringLiteral("SettingChanged"));
    // The value 1 would mean dark under color-scheme, so the key alone tells the two settings
    // apart.
    other << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("accent-color")
          << QVariant::fromValue(QDBusVariant(1u));
    QVERIFY(bus.send(other));
    // A forced mode ignores the desktop's changes.
    applyAppearance(AppearanceMode::dark);
    QDBusMessage backToDark = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
    // The value sent is 2, light, so following it would turn the forced dark palette light.
    backToDark << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(2u));
    QVERIFY(bus.send(backToDark));
    // QTRY_VERIFY would be satisfied by the first look, before the signal could arrive. That
    // nothing changes has to be watched over a stretch of time.
    QVERIFY(holdsFor([] { return appliedAppearanceIsDark(); }));
    QVERIFY(appliedAppearanceIsDark());
    // The desktop's preference and the applied appearance are separate: the first still reads
    // light while dark is forced.
    QCOMPARE(desktopColorScheme(), DesktopColorScheme::Light);
}

// The moc include below is needed because this file declares Q_OBJECT classes itself, the fake
// portal among them.
QTEST_MAIN(tst_Theme)
#include "tst_Theme.moc"

