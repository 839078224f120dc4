#include "views/compose/ComposeChipButton.h"

#include "views/kit/SymbolGlyph.h"

namespace tavix {

ComposeChipButton::ComposeChipButton(const QString &symbolName, QWidget *parent) : QToolButton(parent)
{
    setText(symbolGlyph(symbolName));
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
}

} // namespace tavix
