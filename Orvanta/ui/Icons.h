#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QStringList>

// Symbols are looked up by their symbol name ("eye.slash", "exclamationmark.triangle") among the
// SVGs bundled under :/icons. The outlines are drawn in one colour that the icon fills in when it
// renders, so an icon always matches the palette it was made for.

// Tinted with the palette's window-text colour; disabled and selected states take the palette's
// disabled text and highlighted-text colours. A name without a bundled SVG gives a null icon.
QIcon symbolIcon(const QString &symbolName, const QPalette &palette);
// Tinted with one colour (a brand colour, red for errors); disabled draws it faded.
QIcon symbolIcon(const QString &symbolName, const QColor &tint);

// Every symbol name that has a bundled SVG.
QStringList availableSymbolNames();
