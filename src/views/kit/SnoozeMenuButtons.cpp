#include "views/kit/SnoozeMenuButtons.h"

#include "core/text/MomentText.h"
#include "views/kit/SymbolGlyph.h"

#include <QMenu>

namespace tavix {

QString SnoozeMenuButtons::title(SnoozePreset preset, Date now, const Calendar &calendar)
{
    return label(preset) + QStringLiteral(" \u00B7 ")
           + MomentText::abbreviatedDateShortTime(date(preset, now, calendar), calendar);
}

void SnoozeMenuButtons::add(QMenu &menu, QObject *context, Date now, const Calendar &calendar,
                            std::function<void(SnoozePreset)> onPick)
{
    for (const SnoozePreset preset : allCases<SnoozePreset>())
        menu.addAction(symbolIcon(icon(preset), menu.palette().color(QPalette::Text)), title(preset, now, calendar), context,
                       [onPick, preset] { onPick(preset); });
}

} // namespace tavix
