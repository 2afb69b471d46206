#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <optional>

enum class AppearanceMode;

// Colour from a "#rrggbb" text (the "#" is optional, blanks around it are ignored). Never fails:
// any text that is not six hexadecimal digits gives Qt's standard grey. Also used for colour texts
// that arrive from the server (a zone's colour).
QColor colorFromHex(const QString &text);

// Brand colours, fully opaque sRGB.
QColor themePurple(); // "#7c5cff", the accent of every window
QColor themeGreen();  // "#2ecc71"
QColor themeOrange(); // "#f39c12"
QColor themeRose();   // "#ff5c7a"

// Neutral fills that follow the appearance of the palette they are drawn with: black with a little
// opacity on a light palette, white on a dark one. Custom-painted widgets read them in paintEvent,
// so a palette switch repaints them without rebuilding the widget.
QColor cardBackground(const QPalette &palette); // 5 % black / 6 % white
QColor cardBorder(const QPalette &palette);     // 10 % black / 10 % white
QColor subtleFill(const QPalette &palette);     // 6 % black / 9 % white

// Whether a palette is one of the dark appearance (its window colour is dark).
bool isDarkPalette(const QPalette &palette);

// The secondary (dimmed) text colour and the red and green of status texts for a palette.
QColor secondaryTextColor(const QPalette &palette);
QColor systemRed(const QPalette &palette);
QColor systemGreen(const QPalette &palette);

// The application's two palettes for the Fusion style; both use themePurple() as accent.
QPalette lightPalette();
QPalette darkPalette();

// Named text styles, sized relative to the body font the way the desktop's type ramp is.
enum class TextStyle { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2 };
QFont textStyleFont(TextStyle style, const QFont &body);
QFont textStyleFont(TextStyle style); // relative to the application font

// The desktop's colour-scheme preference as published by the XDG desktop portal
// (org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light).
enum class DesktopColorScheme { NoPreference, Dark, Light };
// Reads a portal value, unwrapping the nested variants the portal's Read method returns.
DesktopColorScheme desktopColorSchemeFromPortalValue(const QVariant &value);
// The last preference the portal told us; NoPreference until it answers (or when there is no portal).
DesktopColorScheme desktopColorScheme();

// Fusion style (behind a proxy that defers loading the menu bar's overflow icon) with the palette
// of the mode on the whole application. Automatic follows the
// desktop's preference (asked once without blocking, then followed through the portal's change
// signal) and is light when the desktop states none. Safe to call again whenever the mode changes.
void applyAppearance(AppearanceMode mode);
// Before a first window shows: waits for the portal's first answer to the automatic mode's question,
// at most 200 ms after it was asked, and applies it. Returns at once when nothing is pending.
void awaitDesktopColorScheme();
// Whether applyAppearance() last put the dark palette on the application.
bool appliedAppearanceIsDark();
