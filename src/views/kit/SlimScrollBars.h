#pragma once

// The scroll bars of the sidebar and the lists: a slim rounded thumb on no track, without arrow
// buttons, drawn in the palette of the window they sit in, so they follow the appearance.

class QAbstractScrollArea;
class QScrollBar;
class QStyle;

namespace tavix {

// Gives both scroll bars of the area the slim look.
void applySlimScrollBars(QAbstractScrollArea *area);
void applySlimScrollBar(QScrollBar *bar);
// The one style those bars share; it lives as long as the application. As the application's style
// it also gives every push button and tool button the kit's faces in the palette of its window.
QStyle *slimScrollBarStyle();

} // namespace tavix
