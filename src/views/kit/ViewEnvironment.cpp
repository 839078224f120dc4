#include "views/kit/ViewEnvironment.h"

#include <QApplication>
#include <QFont>
#include <QWidget>


namespace tavix {

namespace {

const char *const paletteKey = "tavixPalette";
const char *const scaleKey = "tavixSidebarFontScale";

// The palette a host hands down, owned by the host as a child object.
class PaletteHolder : public QObject {
public:
    using QObject::QObject;
    ThemePalette palette;
};

} // namespace

const ThemePalette &ViewEnvironment::palette(const QWidget *view)
{
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        const QVariant held = w->property(paletteKey);
        if (held.isValid())
            return static_cast<const PaletteHolder *>(held.value<void *>())->palette;
    }
    return ThemePalette::dark();
}

void ViewEnvironment::setPalette(QWidget *host, const ThemePalette &palette)
{
    auto *holder = static_cast<PaletteHolder *>(host->property(paletteKey).value<void *>());
    if (!holder) {
        holder = new PaletteHolder(host);
        host->setProperty(paletteKey, QVariant::fromValue(static_cast<void *>(holder)));
    }
    holder->palette = palette;
}

double ViewEnvironment::sidebarFontScale(const QWidget *view)
{
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        const QVariant held = w->property(scaleKey);
        if (held.isValid())
            return held.toDouble();
    }
    return 1.0;
}

void ViewEnvironment::setSidebarFontScale(QWidget *host, double scale)
{
    host->setProperty(scaleKey, scale);
}

void ViewEnvironment::repaintTree(QWidget *host)
{
    host->update();
    for (QWidget *child : host->findChildren<QWidget *>()) {
        child->updateGeometry();
        child->update();
    }
}

void ViewEnvironment::applyControlColours(QWidget *window, const ThemePalette &palette)
{
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, palette.background);
    colours.setColor(QPalette::WindowText, palette.text);
    colours.setColor(QPalette::Base, palette.surface);
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::PlaceholderText, palette.muted);
    colours.setColor(QPalette::Button, palette.elevated);
    colours.setColor(QPalette::ButtonText, palette.text);
    colours.setColor(QPalette::Highlight, palette.accent);
    window->setPalette(colours);
}

void ViewEnvironment::applySheetColours(QWidget *sheet, const ThemePalette &palette)
{
    setPalette(sheet, palette);
    applyControlColours(sheet, palette);
    QPalette colours = sheet->palette();
    colours.setColor(QPalette::Window, palette.surface);
    sheet->setPalette(colours);
    sheet->setAutoFillBackground(true);
}

QFont systemFont(double pointSize, int weight)
{
    QFont font = QApplication::font();
    // Sizes are given in points, one device-independent pixel each.
    font.setPixelSize(qMax(1, qRound(pointSize)));
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace tavix
