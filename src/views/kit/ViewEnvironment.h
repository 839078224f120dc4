#pragma once

// What a window hands down to every view inside it: the palette and the sidebar's text scale. A
// view asks its nearest ancestor that set one; a view outside any window that set one gets the
// dark palette and the scale 1.0.

#include "theme/ThemePalette.h"

class QWidget;

namespace tavix {

namespace ViewEnvironment {

const ThemePalette &palette(const QWidget *view);
void setPalette(QWidget *host, const ThemePalette &palette);
double sidebarFontScale(const QWidget *view);
void setSidebarFontScale(QWidget *host, double scale);
// Repaints the host and everything inside it after either value changed.
void repaintTree(QWidget *host);
// Gives the standard controls of a window (fields, buttons, selections) the palette's colours, so a
// sheet's fields are as dark or light as the window behind it.
void applyControlColours(QWidget *window, const ThemePalette &palette);
// A sheet's colours: the palette handed down to its views, its controls' colours and the
// palette's surface behind them.
void applySheetColours(QWidget *sheet, const ThemePalette &palette);

} // namespace ViewEnvironment

// A font of the system family at a point size and weight, as the kit's views name them.
QFont systemFont(double pointSize, int weight);

} // namespace tavix
