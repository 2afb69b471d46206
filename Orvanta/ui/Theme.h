#pragma once

#include <QColor>
#include <QFont>
#include <QList>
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
// The outline a check box gets (Fusion's own is faint on light and vanishes on dark).
QColor checkBoxOutline(const QPalette &palette);

// WCAG 2 contrast: relative luminance of an opaque colour, and the ratio of two (1 to 21).
qreal relativeLuminance(const QColor &color);
qreal contrastRatio(const QColor &first, const QColor &second);
// Text needs this much contrast against what it is drawn on.
inline constexpr qreal minimumTextContrast = 4.5;
// Text colours are chosen for a little more: anti-aliasing leaves the thin strokes of small text
// lighter than their colour, and what reaches the screen must still have minimumTextContrast.
inline constexpr qreal textColorContrast = 6.0;

// `hue` made dark enough on light backgrounds, or light enough on dark ones, to reach
// textColorContrast against every one of `backgrounds` (hue and saturation kept).
QColor readableTextColor(const QColor &hue, const QList<QColor> &backgrounds);
// The surfaces of a palette that text is drawn on: window, base, alternate base, button, tool tip,
// and a card and a quiet fill on the window.
QList<QColor> textSurfaces(const QPalette &palette);
// `hue` readable on every text surface of `palette`: how status, notice and brand-coloured texts
// take their colour.
QColor readableTextColor(const QColor &hue, const QPalette &palette);
// `over` (translucent) laid on the opaque `under`: what a tinted capsule shows.
QColor composedOver(const QColor &over, const QColor &under);
// `hue` readable on its own tint (at `tintOpacity`) laid on the palette's window and base.
QColor readableOnTint(const QColor &hue, qreal tintOpacity, const QPalette &palette);
// Black or white, whichever reads better on `fill` (a count on a chart's sector).
QColor textColorOn(const QColor &fill);

// The secondary (dimmed) text colour, the red, green and orange of status texts and the accent as
// text (links, notices) for a palette, each readable on the palette's text surfaces.
QColor secondaryTextColor(const QPalette &palette);
QColor systemRed(const QPalette &palette);
QColor systemGreen(const QPalette &palette);
QColor systemOrange(const QPalette &palette);
QColor accentTextColor(const QPalette &palette);
// The red of a destructive button's label, readable on the button's face as the style shades it
// (Fusion lightens the button colour into a gradient, most on a dark palette).
QColor destructiveButtonTextColor(const QPalette &palette);

// The solid fill behind white text (prominent buttons, a checked segment, the selection):
// themePurple() deepened just enough for white text to read on it.
QColor accentFill();

// The app's solid accent button: a prominent button is filled with accentFill() and has white text
// while it can be pressed; a segment while it is checked. Otherwise it is drawn as any other button.
// Fusion would lighten a palette colour into a pale gradient, so the fill is a style sheet.
enum class AccentButton { prominent, segment };
class QPushButton;
void styleAccentButton(QPushButton *button, AccentButton kind);

// The application's two palettes for the Fusion style; both use accentFill() as highlight.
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
