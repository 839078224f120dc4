#pragma once

// The named colours every view draws with, in a dark and a light set, and the account colours.
// Views never use colour literals: they name a field of the palette, often with an opacity.

#include "core/model/AppAppearance.h"
#include "core/model/ColorAsset.h"

#include <QColor>
#include <QList>
#include <QStringList>

#include <optional>

namespace tavix {

struct ThemePalette {
    QColor background;
    QColor surface;
    QColor elevated;
    QColor border;
    QColor text;
    QColor subtext;
    QColor muted;
    QColor accent;
    QColor danger;
    QColor success;
    // The fills that carry white labels and glyphs (a prominent button, a count badge, a chosen
    // day). In light they are the text shades above; dark's text shades are too light to carry white
    // words, so its fills are deeper shades of the same hues.
    QColor accentFill;
    QColor dangerFill;
    QColor successFill;
    QColor rowBackground;
    QColor rowBackgroundUnread;
    QColor rowSelectedBackground;
    QColor selectionHighlight;
    QColor selectionIcon;
    // The backdrop's gradient, first colour at the top-leading corner.
    QList<QColor> shellGradient;

    static QColor accentColor();
    static QColor dangerColor();
    static QColor successColor();
    // The platform's orange, the colour of a starred message's mark.
    static QColor starColor();
    // Shadows are black in both appearances; views give the opacity.
    static QColor shadowColor();
    // A drawn signature is black ink on white paper in both appearances: the stored image is
    // stamped and mailed as drawn.
    static QColor inkColor();
    static QColor paperColor();
    // The bot mark's fixed colours, the same in both appearances: its blue rim and the top and
    // bottom of its slate tile.
    static QColor botMarkBlue();
    static QColor botMarkSlateTop();
    static QColor botMarkSlateBottom();
    static const ThemePalette &dark();
    static const ThemePalette &light();
    // `systemIsDark` stands for the desktop's own scheme; absent means ask the application.
    static ThemePalette forAppearance(AppAppearance appearance, std::optional<bool> systemIsDark = std::nullopt);
    // True when the desktop's window colours are dark: the application's colours as the desktop
    // gave them, or as they were when kept, once the application sets colours of its own.
    static bool systemPrefersDark();
    // Keeps the desktop's scheme before the application's colours replace the desktop's; only the
    // first call keeps it.
    static void keepDesktopScheme();

    static const QList<QColor> &accountColors();
    static const QStringList &accountColorNames();
    static QColor displayColor(ColorAsset asset);

    friend bool operator==(const ThemePalette &, const ThemePalette &) = default;
};

// A palette colour with an opacity, as views name them ("accent at 0.15").
QColor withOpacity(QColor colour, double opacity);

} // namespace tavix
