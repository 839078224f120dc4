#include "theme/ThemePalette.h"

#include <QGuiApplication>
#include <QPalette>

namespace tavix {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

ThemePalette makeDark()
{
    ThemePalette p;
    p.background = rgb(0.035, 0.035, 0.043);
    p.surface = rgb(0.094, 0.094, 0.106);
    p.elevated = rgb(0.153, 0.153, 0.165);
    p.border = rgb(0.247, 0.247, 0.275);
    p.text = rgb(0.98, 0.98, 0.98);
    p.subtext = rgb(0.631, 0.631, 0.667);
    // Light enough to read at 4.5:1 on every surface and row of the palette, the selection included.
    p.muted = rgb(0.60, 0.60, 0.631);
    // Accent words, links and marks read at 4.5:1 on every surface and tint of the palette: the
    // signal blue itself reaches only 4.3:1 on raised controls, and under 4:1 on its own tints.
    p.accent = rgb(0.36, 0.62, 0.94);
    p.danger = ThemePalette::dangerColor();
    p.success = ThemePalette::successColor();
    // White reads at 4.5:1 or more on each: on the signal colours themselves it gets 3.4:1 (blue),
    // 2.8:1 (red) and 1.9:1 (green).
    p.accentFill = rgb(0.09, 0.43, 0.82);
    p.dangerFill = rgb(0.80, 0.15, 0.15);
    p.successFill = rgb(0.06, 0.47, 0.33);
    p.rowBackground = rgb(1, 1, 1, 0.04);
    p.rowBackgroundUnread = rgb(1, 1, 1, 0.07);
    p.rowSelectedBackground = rgb(0.45, 0.28, 0.72, 0.22);
    p.selectionHighlight = rgb(1, 1, 1, 0.10);
    p.selectionIcon = rgb(0.35, 0.62, 0.95);
    p.shellGradient = {rgb(0.04, 0.06, 0.10), rgb(0.06, 0.10, 0.16)};
    return p;
}

ThemePalette makeLight()
{
    ThemePalette p;
    p.background = rgb(0.88, 0.95, 0.99);
    p.surface = rgb(0.96, 0.98, 1.0);
    p.elevated = rgb(0.90, 0.95, 0.99);
    p.border = rgb(0.72, 0.84, 0.94);
    p.text = rgb(0.06, 0.12, 0.20);
    p.subtext = rgb(0.14, 0.24, 0.36);
    // The text shades are deep enough to read at 4.5:1 on every surface, row and backdrop colour of
    // the palette; the accent's depth also carries white labels on accent fills.
    p.muted = rgb(0.269, 0.377, 0.485);
    p.accent = rgb(0.097, 0.37, 0.659);
    p.danger = rgb(0.721, 0.111, 0.111);
    p.success = rgb(0.032, 0.418, 0.305);
    p.accentFill = p.accent;
    p.dangerFill = p.danger;
    p.successFill = p.success;
    p.rowBackground = rgb(0.98, 0.99, 1.0);
    p.rowBackgroundUnread = rgb(0.94, 0.97, 1.0);
    p.rowSelectedBackground = rgb(0.78, 0.90, 0.99);
    p.selectionHighlight = rgb(0.72, 0.88, 0.98);
    p.selectionIcon = rgb(0.20, 0.55, 0.92);
    p.shellGradient = {rgb(0.86, 0.94, 0.99), rgb(0.78, 0.90, 0.98), rgb(0.72, 0.86, 0.96)};
    return p;
}

} // namespace

QColor ThemePalette::accentColor() { return rgb(0.22, 0.55, 0.92); }
QColor ThemePalette::dangerColor() { return rgb(0.973, 0.443, 0.443); }
QColor ThemePalette::successColor() { return rgb(0.204, 0.827, 0.6); }
QColor ThemePalette::starColor() { return rgb(1.0, 0.584, 0.0); }
QColor ThemePalette::shadowColor() { return rgb(0, 0, 0); }
QColor ThemePalette::inkColor() { return rgb(0, 0, 0); }
QColor ThemePalette::paperColor() { return rgb(1, 1, 1); }
QColor ThemePalette::botMarkBlue() { return rgb(0.22, 0.55, 0.92); }
QColor ThemePalette::botMarkSlateTop() { return rgb(0.16, 0.20, 0.26); }
QColor ThemePalette::botMarkSlateBottom() { return rgb(0.07, 0.09, 0.13); }

const ThemePalette &ThemePalette::dark()
{
    static const ThemePalette palette = makeDark();
    return palette;
}

const ThemePalette &ThemePalette::light()
{
    static const ThemePalette palette = makeLight();
    return palette;
}

namespace {

std::optional<bool> &keptDesktopScheme()
{
    static std::optional<bool> dark;
    return dark;
}

} // namespace

bool ThemePalette::systemPrefersDark()
{
    if (keptDesktopScheme())
        return *keptDesktopScheme();
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QPalette system = QGuiApplication::palette();
    return system.color(QPalette::Window).lightness() < system.color(QPalette::WindowText).lightness();
}

void ThemePalette::keepDesktopScheme()
{
    if (!keptDesktopScheme() && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        keptDesktopScheme() = systemPrefersDark();
}

ThemePalette ThemePalette::forAppearance(AppAppearance appearance, std::optional<bool> systemIsDark)
{
    switch (appearance) {
    case AppAppearance::dark:
        return dark();
    case AppAppearance::light:
        return light();
    case AppAppearance::system:
        break;
    }
    // Decided on every call, so a view that redraws after the desktop switched gets the other set.
    return systemIsDark.value_or(systemPrefersDark()) ? dark() : light();
}

const QList<QColor> &ThemePalette::accountColors()
{
    static const QList<QColor> colours{accentColor(), rgb(0.376, 0.647, 0.98), successColor(),
                                       rgb(0.984, 0.749, 0.141), dangerColor(), rgb(0.984, 0.573, 0.235)};
    return colours;
}

const QStringList &ThemePalette::accountColorNames()
{
    static const QStringList names{QStringLiteral("Blue"), QStringLiteral("Sky"), QStringLiteral("Green"),
                                   QStringLiteral("Gold"), QStringLiteral("Red"), QStringLiteral("Orange")};
    return names;
}

QColor ThemePalette::displayColor(ColorAsset asset)
{
    return accountColors().at(asset.accountColorSlot(int(accountColors().size())));
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

} // namespace tavix
