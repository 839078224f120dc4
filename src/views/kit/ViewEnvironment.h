#pragma once

// What a window hands down to every view inside it: the palette and the sidebar's text scale. A
// view asks its nearest ancestor that set one; a view outside any window that set one gets the
// application's palette (dark until a window applies the appearance) and the scale 1.0.
//
// Views take colours when they are built, often before their window's palette reaches them (a
// widget made before it has a parent) or before the appearance changes. So colours are taken again
// when a view is shown and when its host's palette changes: a colour a widget holds (its own
// palette roles, the colours of its style sheet) that is a field of the other appearance's palette
// is swapped for the same field of the palette in effect. Colours of the palette in effect and
// colours of neither palette (ink, paper, shadows) are kept.

#include "theme/ThemePalette.h"

class QPalette;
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
// The standard controls' colours for a palette, for every colour group.
QPalette controlColours(const ThemePalette &palette);
// The appearance of the whole application: the colours every window, menu, pop-up and tooltip
// starts from, the one style (slim scroll bars everywhere) and the palette of views outside any host.
void applyApplicationAppearance(const ThemePalette &palette);
const ThemePalette &applicationPalette();
// Takes the palette in effect again for one widget, or for a host and everything inside it (see above).
void recolour(QWidget *widget);
void recolourTree(QWidget *host);
// A view drawn in one appearance on purpose (the note page is white with black text in either)
// keeps its colours, and so does everything inside it.
void keepOwnColours(QWidget *view);
// True for a view marked so itself (not for what lies inside it).
bool keepsOwnColours(const QWidget *view);
// The colour a view holding `colour` shows under `now`: the same field of `now` when `colour` is a
// field of the other palette only (with the opacity it was given), else `colour` unchanged.
QColor followingColour(const QColor &colour, const ThemePalette &now);

} // namespace ViewEnvironment

// A font of the system family at a point size and weight, as the kit's views name them.
QFont systemFont(double pointSize, int weight);

} // namespace tavix
