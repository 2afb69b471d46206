#include "ui/Theme.h"

#include "core/AppSettings.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

int hexDigitValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// Six characters read as an unsigned hexadecimal number; a leading "+" or an all-zero "-" is
// a sign, anything else (a "0x" prefix included) makes the text unreadable.
std::optional<quint32> parseSixHexCharacters(QStringView digits)
{
    if (digits.front() == u'+') {
        digits = digits.mid(1);
    } else if (digits.front() == u'-') {
        const QStringView rest = digits.mid(1);
        for (QChar c : rest) {
            if (c != u'0')
                return std::nullopt;
        }
        return 0;
    }
    quint32 value = 0;
    for (QChar c : digits) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + quint32(digit);
    }
    return value;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

bool isDark(const QColor &window)
{
    return window.lightnessF() < 0.5;
}

QColor adaptive(bool dark, qreal lightBlackAlpha, qreal darkWhiteAlpha)
{
    return dark ? withAlpha(Qt::white, darkWhiteAlpha) : withAlpha(Qt::black, lightBlackAlpha);
}

QColor adaptive(const QPalette &palette, qreal lightBlackAlpha, qreal darkWhiteAlpha)
{
    return adaptive(isDarkPalette(palette), lightBlackAlpha, darkWhiteAlpha);
}

// A card's fill as it shows on the window.
QColor cardOn(const QColor &window, bool dark)
{
    return composedOver(adaptive(dark, 0.05, 0.06), window);
}

qreal channelLuminance(qreal channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

struct PaletteColors {
    QColor window, windowText, base, alternateBase, button, text, secondary, light, midlight, mid, dark, shadow,
        link, linkVisited, toolTipBase, disabledText;
};

QPalette makePalette(const PaletteColors &c)
{
    QPalette p;
    const QColor accent = accentFill();
    const QColor card = cardOn(c.window, isDark(c.window));
    const QList<QColor> surfaces{c.window, c.base, c.alternateBase, c.button, c.toolTipBase, card,
                                 composedOver(adaptive(isDark(c.window), 0.06, 0.09), c.window)};
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.windowText);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.windowText);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::PlaceholderText, readableTextColor(c.secondary, surfaces));
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.midlight);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, readableTextColor(c.link, surfaces));
    p.setColor(QPalette::LinkVisited, readableTextColor(c.linkVisited, surfaces));
    p.setColor(QPalette::ToolTipBase, c.toolTipBase);
    p.setColor(QPalette::ToolTipText, c.windowText);
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.mid);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.disabledText);
    p.setColor(QPalette::Inactive, QPalette::Highlight, accent);
    return p;
}

void renewAccentButtons();

DesktopColorScheme g_desktopScheme = DesktopColorScheme::NoPreference;
std::optional<AppearanceMode> g_mode;
bool g_appliedDark = false;

void putPalette()
{
    if (!g_mode)
        return;
    const bool dark = *g_mode == AppearanceMode::dark
        || (*g_mode == AppearanceMode::automatic && g_desktopScheme == DesktopColorScheme::Dark);
    g_appliedDark = dark;
    const QPalette palette = dark ? darkPalette() : lightPalette();
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    renewAccentButtons();
    // A widget hears of a new palette before its children take it, so one that colours a child from
    // its own palette then would keep the old appearance's colour there. Queued behind the
    // application's own palette events, each widget hears of it again once all have the new palette.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets)
        QCoreApplication::postEvent(widget, new QEvent(QEvent::PaletteChange));
}

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalSettings = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceNamespace = "org.freedesktop.appearance";
constexpr auto kColorSchemeKey = "color-scheme";

// Asks the desktop portal for the colour-scheme preference once and then follows its change signal.
// The question goes out without blocking, so the rest of the start-up runs while the portal answers;
// waitForFirstAnswer() holds the first window back until then, at most firstAnswerTimeoutMs after
// the question, so a dark desktop never sees a light first frame.
class PortalColorSchemeWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int firstAnswerTimeoutMs = 200;

    explicit PortalColorSchemeWatcher(QObject *parent)
        : QObject(parent)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                    QString::fromLatin1(kPortalSettings), QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
        m_firstAnswer = ask(bus, firstAnswerTimeoutMs);
        connect(m_firstAnswer, &QDBusPendingCallWatcher::finished, this, [this, bus](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                update(desktopColorSchemeFromPortalValue(reply.arguments().constFirst()));
            } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")) {
                // A portal that is slow to start answers later; the palette follows then.
                connect(ask(bus, -1), &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *late) {
                    late->deleteLater();
                    const QDBusMessage answer = late->reply();
                    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
                        update(desktopColorSchemeFromPortalValue(answer.arguments().constFirst()));
                });
            }
        });
    }

    void waitForFirstAnswer()
    {
        // Delivers the answer (or the timeout) to the handler above before returning.
        if (m_firstAnswer && !m_firstAnswer->isFinished())
            m_firstAnswer->waitForFinished();
    }

private slots:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
    {
        if (nameSpace == QLatin1String(kAppearanceNamespace) && key == QLatin1String(kColorSchemeKey))
            update(desktopColorSchemeFromPortalValue(QVariant::fromValue(value)));
    }

private:
    QDBusPendingCallWatcher *ask(const QDBusConnection &bus, int timeoutMs)
    {
        QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                           QString::fromLatin1(kPortalPath),
                                                           QString::fromLatin1(kPortalSettings), QStringLiteral("Read"));
        read << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(kColorSchemeKey);
        return new QDBusPendingCallWatcher(bus.asyncCall(read, timeoutMs), this);
    }

    void update(DesktopColorScheme scheme)
    {
        if (scheme == g_desktopScheme)
            return;
        g_desktopScheme = scheme;
        if (g_mode == AppearanceMode::automatic)
            putPalette();
    }

    QPointer<QDBusPendingCallWatcher> m_firstAnswer;
};

QPointer<PortalColorSchemeWatcher> g_portalWatcher;

// Draws a standard icon of a style, read from the style the first time it is drawn.
class DeferredStyleIconEngine : public QIconEngine
{
public:
    DeferredStyleIconEngine(QStyle *style, QStyle::StandardPixmap which)
        : m_style(style)
        , m_which(which)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new DeferredStyleIconEngine(*this); }
    QString key() const override { return QStringLiteral("OrvantaDeferredStyleIcon"); }

private:
    const QIcon &icon()
    {
        if (!m_icon) {
            m_icon = m_style ? m_style->standardIcon(m_which) : QIcon();
        }
        return *m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    std::optional<QIcon> m_icon;
};

// Fusion, except that the menu bar's overflow button gets its icon only when the button is first
// drawn (it rarely is): reading the style's bitmap when the bar is built loads every image format
// plugin and their libraries before the first window can show.
class ApplicationStyle : public QProxyStyle
{
public:
    ApplicationStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
            return QIcon(new DeferredStyleIconEngine(baseStyle(), which));
        return QProxyStyle::standardIcon(which, option, widget);
    }

    // Fusion etches disabled text with a light shadow; a menu's disabled entries (below) are
    // information in the secondary colour, which reads better without it.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const override
    {
        if (hint == SH_EtchDisabledText && qobject_cast<const QMenu *>(widget))
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // A menu's disabled entries are mostly information (the signed-in user, a zone's name): they
    // take the secondary text colour, which reads, instead of the faint one of a control out of use.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item || (option->state & State_Enabled)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem readable = *item;
        QPalette enabled = item->palette;
        enabled.setCurrentColorGroup(QPalette::Active);
        const QColor secondary = secondaryTextColor(enabled);
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            readable.palette.setColor(QPalette::Disabled, role, secondary);
        QProxyStyle::drawControl(element, &readable, painter, widget);
    }

    // Fusion outlines a check box with the window colour darkened: faint on a light window
    // (1.7:1) and gone on a dark one. The box gets an outline that stands out from its surroundings.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(checkBoxOutline(option->palette), 1));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
};

// A style sheet keeps the palette its widget had when it was applied, so the states it leaves to the
// style (an unchecked segment) would keep the old appearance's colours, and a widget with a sheet
// hears nothing of a new application palette: putPalette() puts the accent buttons back on the
// application's palette and applies their sheets anew.
QList<QPointer<QPushButton>> &accentButtons()
{
    static QList<QPointer<QPushButton>> buttons;
    return buttons;
}

void renewAccentButtons()
{
    accentButtons().removeAll(nullptr);
    for (const QPointer<QPushButton> &button : std::as_const(accentButtons())) {
        const QString sheet = button->styleSheet();
        button->setStyleSheet(QString());
        button->setPalette(QPalette());
        button->setStyleSheet(sheet);
    }
}

} // namespace

QColor checkBoxOutline(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::PlaceholderText);
}

QColor colorFromHex(const QString &text)
{
    const QColor grey(Qt::gray);
    QString digits = text.trimmed();
    if (digits.startsWith(u'#'))
        digits.remove(0, 1);
    if (digits.size() != 6)
        return grey;
    const std::optional<quint32> value = parseSixHexCharacters(digits);
    if (!value)
        return grey;
    return QColor::fromRgb(int((*value >> 16) & 0xff), int((*value >> 8) & 0xff), int(*value & 0xff));
}

QColor themePurple()
{
    static const QColor color = colorFromHex(QStringLiteral("#7c5cff"));
    return color;
}

QColor themeGreen()
{
    static const QColor color = colorFromHex(QStringLiteral("#2ecc71"));
    return color;
}

QColor themeOrange()
{
    static const QColor color = colorFromHex(QStringLiteral("#f39c12"));
    return color;
}

QColor themeRose()
{
    static const QColor color = colorFromHex(QStringLiteral("#ff5c7a"));
    return color;
}

QColor cardBackground(const QPalette &palette)
{
    return adaptive(palette, 0.05, 0.06);
}

QColor cardBorder(const QPalette &palette)
{
    return adaptive(palette, 0.10, 0.10);
}

QColor subtleFill(const QPalette &palette)
{
    return adaptive(palette, 0.06, 0.09);
}

bool isDarkPalette(const QPalette &palette)
{
    return isDark(palette.color(QPalette::Window));
}

QColor secondaryTextColor(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor systemRed(const QPalette &palette)
{
    return readableTextColor(isDarkPalette(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48), palette);
}

QColor systemGreen(const QPalette &palette)
{
    return readableTextColor(isDarkPalette(palette) ? QColor(50, 215, 75) : QColor(40, 205, 65), palette);
}

QColor systemOrange(const QPalette &palette)
{
    return readableTextColor(themeOrange(), palette);
}

QColor destructiveButtonTextColor(const QPalette &palette)
{
    const QColor face = palette.color(QPalette::Active, QPalette::Button);
    return readableTextColor(systemRed(palette), QList<QColor>{face, face.lighter(150), palette.color(QPalette::Active, QPalette::Window)});
}

QColor accentTextColor(const QPalette &palette)
{
    return readableTextColor(themePurple(), palette);
}

QColor accentFill()
{
    static const QColor color = readableTextColor(themePurple(), QList<QColor>{Qt::white});
    return color;
}

qreal relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channelLuminance(rgb.redF()) + 0.7152 * channelLuminance(rgb.greenF())
        + 0.0722 * channelLuminance(rgb.blueF());
}

qreal contrastRatio(const QColor &first, const QColor &second)
{
    const qreal a = relativeLuminance(first);
    const qreal b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readableTextColor(const QColor &hue, const QList<QColor> &backgrounds)
{
    if (backgrounds.isEmpty())
        return hue;
    qreal lightest = 0;
    for (const QColor &background : backgrounds)
        lightest = std::max(lightest, relativeLuminance(background));
    // Backgrounds lighter than the middle of the scale take darker text, the others lighter text.
    const bool darken = lightest > 0.18;
    const auto readsOnAll = [&backgrounds](const QColor &color) {
        return std::all_of(backgrounds.cbegin(), backgrounds.cend(), [&color](const QColor &background) {
            return contrastRatio(color, background) >= textColorContrast;
        });
    };
    if (readsOnAll(hue))
        return hue;
    const QColor hsl = hue.toHsl();
    float h = 0, saturation = 0, lightness = 0, alpha = 1;
    hsl.getHslF(&h, &saturation, &lightness, &alpha);
    // Small steps of lightness, so the colour moves no further than it must.
    for (int step = 1; step <= 200; ++step) {
        const float shifted = std::clamp(lightness + (darken ? -1.0f : 1.0f) * float(step) / 200, 0.0f, 1.0f);
        const QColor candidate(QColor::fromHslF(h, saturation, shifted).rgb());
        if (readsOnAll(candidate))
            return candidate;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

QList<QColor> textSurfaces(const QPalette &palette)
{
    return {palette.color(QPalette::Window),        palette.color(QPalette::Base),
            palette.color(QPalette::AlternateBase), palette.color(QPalette::Button),
            palette.color(QPalette::ToolTipBase),   cardOn(palette.color(QPalette::Window), isDarkPalette(palette)),
            composedOver(subtleFill(palette), palette.color(QPalette::Window))};
}

QColor composedOver(const QColor &over, const QColor &under)
{
    const qreal a = over.alphaF();
    const QColor top = over.toRgb();
    const QColor bottom = under.toRgb();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QColor readableOnTint(const QColor &hue, qreal tintOpacity, const QPalette &palette)
{
    QColor tint = hue;
    tint.setAlphaF(float(tintOpacity));
    return readableTextColor(hue, QList<QColor>{composedOver(tint, palette.color(QPalette::Window)),
                                                composedOver(tint, palette.color(QPalette::Base))});
}

QColor readableTextColor(const QColor &hue, const QPalette &palette)
{
    return readableTextColor(hue, textSurfaces(palette));
}

QColor textColorOn(const QColor &fill)
{
    return contrastRatio(Qt::white, fill) >= contrastRatio(Qt::black, fill) ? QColor(Qt::white) : QColor(Qt::black);
}

void styleAccentButton(QPushButton *button, AccentButton kind)
{
    const QColor fill = accentFill();
    const QString state = kind == AccentButton::prominent ? QStringLiteral(":enabled") : QStringLiteral(":checked");
    // The padding holds in every state, so a segment keeps the size of its unchecked neighbours.
    const QString sheet = QStringLiteral("QPushButton { padding: 4px 14px; }"
                                         "QPushButton%1 { background-color: %2; color: white; border: 1px solid %3;"
                                         " border-radius: 5px; }"
                                         "QPushButton%1:pressed { background-color: %3; }")
                              .arg(state, fill.name(), fill.darker(125).name());
    button->setStyleSheet(sheet);
    accentButtons().removeAll(nullptr);
    if (!accentButtons().contains(button))
        accentButtons().append(button);
}

QPalette lightPalette()
{
    return makePalette({
        .window = QColor(0xec, 0xec, 0xef),
        .windowText = QColor(0x1d, 0x1d, 0x1f),
        .base = Qt::white,
        .alternateBase = QColor(0xf4, 0xf4, 0xf6),
        .button = QColor(0xf7, 0xf7, 0xf9),
        .text = QColor(0x1d, 0x1d, 0x1f),
        .secondary = QColor(0x6e, 0x6e, 0x73),
        .light = Qt::white,
        .midlight = QColor(0xe3, 0xe3, 0xe6),
        .mid = QColor(0xc4, 0xc4, 0xc9),
        .dark = QColor(0x9a, 0x9a, 0x9f),
        .shadow = QColor(0x50, 0x50, 0x55),
        .link = QColor(0x5b, 0x3d, 0xe0),
        .linkVisited = QColor(0x7a, 0x4d, 0xb8),
        .toolTipBase = Qt::white,
        .disabledText = QColor(0xa1, 0xa1, 0xa6),
    });
}

QPalette darkPalette()
{
    return makePalette({
        .window = QColor(0x26, 0x26, 0x29),
        .windowText = QColor(0xf2, 0xf2, 0xf5),
        .base = QColor(0x1c, 0x1c, 0x1e),
        .alternateBase = QColor(0x2a, 0x2a, 0x2d),
        .button = QColor(0x3a, 0x3a, 0x3e),
        .text = QColor(0xf2, 0xf2, 0xf5),
        .secondary = QColor(0x98, 0x98, 0x9f),
        .light = QColor(0x4a, 0x4a, 0x4f),
        .midlight = QColor(0x40, 0x40, 0x45),
        .mid = QColor(0x33, 0x33, 0x37),
        .dark = QColor(0x18, 0x18, 0x1a),
        .shadow = QColor(0x0a, 0x0a, 0x0b),
        .link = QColor(0xa3, 0x90, 0xff),
        .linkVisited = QColor(0xc0, 0x9c, 0xf0),
        .toolTipBase = QColor(0x33, 0x33, 0x37),
        .disabledText = QColor(0x6a, 0x6a, 0x70),
    });
}

QFont textStyleFont(TextStyle style, const QFont &body)
{
    // Point sizes of the type ramp for a 13-point body text.
    qreal size = 13;
    bool bold = false;
    switch (style) {
    case TextStyle::LargeTitle: size = 26; break;
    case TextStyle::Title: size = 22; break;
    case TextStyle::Title2: size = 17; break;
    case TextStyle::Title3: size = 15; break;
    case TextStyle::Headline: bold = true; break;
    case TextStyle::Body: break;
    case TextStyle::Callout: size = 12; break;
    case TextStyle::Subheadline: size = 11; break;
    case TextStyle::Footnote:
    case TextStyle::Caption:
    case TextStyle::Caption2: size = 10; break;
    }
    QFont font = body;
    const qreal bodySize = body.pointSizeF() > 0 ? body.pointSizeF() : 10;
    font.setPointSizeF(bodySize * size / 13);
    if (bold)
        font.setWeight(QFont::Bold);
    return font;
}

QFont textStyleFont(TextStyle style)
{
    return textStyleFont(style, QApplication::font());
}

DesktopColorScheme desktopColorSchemeFromPortalValue(const QVariant &value)
{
    QVariant inner = value;
    // Read() answers a variant holding a variant; the change signal carries one level.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok)
        return DesktopColorScheme::NoPreference;
    switch (scheme) {
    case 1: return DesktopColorScheme::Dark;
    case 2: return DesktopColorScheme::Light;
    default: return DesktopColorScheme::NoPreference;
    }
}

DesktopColorScheme desktopColorScheme()
{
    return g_desktopScheme;
}

void applyAppearance(AppearanceMode mode)
{
    if (!dynamic_cast<ApplicationStyle *>(QApplication::style()))
        QApplication::setStyle(new ApplicationStyle);
    g_mode = mode;
    if (mode == AppearanceMode::automatic && !g_portalWatcher)
        g_portalWatcher = new PortalColorSchemeWatcher(qApp);
    putPalette();
}

void awaitDesktopColorScheme()
{
    if (g_portalWatcher)
        g_portalWatcher->waitForFirstAnswer();
}

bool appliedAppearanceIsDark()
{
    return g_appliedDark;
}

#include "Theme.moc"
