/*
 * Decides which theme palette a widget draws with, and brings stored colours along when that
 * palette changes. A lookup climbs from the widget through its parents to the nearest host with a
 * palette of its own and ends at the application's. Colours that views have written into widget
 * palettes or style sheets cannot follow by lookup, so recolour finds each among the fields of the
 * opposite set and puts the same field of the current set in its place. This runs over whole trees
 * when a palette changes, and on single widgets as they are shown, through an event filter on the
 * application.
 */
#include "views/kit/ViewEnvironment.h"

#include "views/kit/SlimScrollBars.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include <cmath>


namespace tavix {

namespace {

// Dynamic property names under which a widget itself carries its palette, font scale and opt-out
// mark, so no table of widgets has to be kept here.
const char *const paletteKey = "tavixPalette";
const char *const scaleKey = "tavixSidebarFontScale";
const char *const ownColoursKey = "tavixKeepsOwnColours";

// The palette a host hands down, owned by the host as a child object.
class PaletteHolder : public QObject {
public:
    using QObject::QObject;
    ThemePalette palette;
};

// Starts dark and is later assigned in place, so a reference handed out by palette() stays valid
// and then reads the new colours.
ThemePalette &applicationPaletteHeld()
{
    static ThemePalette palette = ThemePalette::dark();
    return palette;
}

// The palette's colours in field order; the gradient last, so the two sets line up field by field.
QList<QColor> fields(const ThemePalette &p)
{
    QList<QColor> all{p.background, p.surface, p.elevated, p.border, p.text, p.subtext, p.muted, p.accent,
                      p.danger, p.success, p.accentFill, p.dangerFill, p.successFill, p.rowBackground, p.rowBackgroundUnread, p.rowSelectedBackground,
                      p.selectionHighlight, p.selectionIcon};
    all += p.shellGradient;
    return all;
}

// Colours are compared without their opacity, so a field that a view uses at 40% is still
// recognised as that field.
QRgb opaque(const QColor &colour) { return colour.rgb() | 0xFF000000u; }

// Shows each widget with the palette in effect, whenever and however it was built.
class AppearanceFollower : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Catching the show event reaches widgets that were built after the last change of
        // palette, when recolourTree could not find them.
        if (event->type() == QEvent::Show && watched->isWidgetType())
            ViewEnvironment::recolour(static_cast<QWidget *>(watched));
        // The event is only observed and goes on to its widget.
        return false;
    }
};

void followAppearance()
{
    static QPointer<AppearanceFollower> follower;
    // One filter serves the whole application. Before the application object exists nothing is
    // installed, and a later call tries again.
    if (follower || !qApp)
        return;
    follower = new AppearanceFollower(qApp);
    qApp->installEventFilter(follower);
}

// A style sheet's colours, each as written: "#rrggbb", "#aarrggbb" or "rgb(a)(r, g, b[, a])".
const QRegularExpression &styleColourPattern()
{
    // Group 1 holds the hex digits, groups 2 to 4 the channels, and group 5 the opacity with its
    // leading comma. The word boundary keeps a longer run of hex digits from matching by its first
    // six or eight.
    static const QRegularExpression pattern(QStringLiteral(
        R"(#([0-9A-Fa-f]{8}|[0-9A-Fa-f]{6})\b|rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(,[^)]*)?\))"));
    return pattern;
}

QString followingStyleSheet(const QString &sheet, const ThemePalette &now)
{
    QString result;
    qsizetype from = 0;
    bool changed = false;
    auto matches = styleColourPattern().globalMatch(sheet);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QColor written;
        if (!match.captured(1).isEmpty()) {
            const QString hex = match.captured(1);
            // The last six digits are the colour in both hex forms; the opacity digits in front
            // are put back in the replacement.
            written = QColor::fromRgb(QRgb(hex.right(6).toUInt(nullptr, 16)));
        } else {
            written = QColor(match.captured(2).toInt(), match.captured(3).toInt(), match.captured(4).toInt());
        }
        // A channel above 255 gives an invalid colour. Since `from` does not move on, that text is
        // copied as written with the next piece.
        if (!written.isValid())
            continue;
        const QColor shown = ViewEnvironment::followingColour(written, now);
        if (opaque(shown) == opaque(written))
            continue;
        // The opacity stays as written; only the colour is the other appearance's.
        QString replacement;
        if (!match.captured(1).isEmpty()) {
            const QString hex = match.captured(1);
            // With #802040ff written and #3366cc as its counterpart, the result is #803366cc.
            replacement = QLatin1Char('#') + (hex.size() == 8 ? hex.left(2) : QString())
                          + shown.name(QColor::HexRgb).mid(1);
        } else {
            // Group 5 brings its own comma, so it follows the third number directly: ", 0.5" stays
            // ", 0.5". An rgb() without opacity becomes an rgba() with 255.
            replacement = QStringLiteral("rgba(%1, %2, %3%4)")
                              .arg(shown.red())
                              .arg(shown.green())
                              .arg(shown.blue())
                              .arg(match.captured(5).isEmpty() ? QStringLiteral(", 255") : match.captured(5));
        }
        result += QStringView(sheet).mid(from, match.capturedStart() - from);
        result += replacement;
        from = match.capturedEnd();
        changed = true;
    }
    if (!changed)
        return sheet;
    result += QStringView(sheet).mid(from);
    return result;
}

} // namespace

const ThemePalette &ViewEnvironment::palette(const QWidget *view)
{
    // The nearest host wins, the widget itself included. A null view skips the loop and gets the
    // application's palette. The reference points into the host's holder and is valid only as long
    // as that host lives.
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        const QVariant held = w->property(paletteKey);
        if (held.isValid())
            return static_cast<const PaletteHolder *>(held.value<void *>())->palette;
    }
    return applicationPaletteHeld();
}

void ViewEnvironment::setPalette(QWidget *host, const ThemePalette &palette)
{
    followAppearance();
    // A copy, because the lookup may return the very holder that is overwritten below, and the
    // comparison would then find no difference. For a host without its own palette this is the
    // inherited one, so handing down equal colours recolours nothing.
    const ThemePalette before = ViewEnvironment::palette(host);
    // A property that was never set yields a null pointer, which leads to a new holder; as a child
    // of the host it is deleted with it.
    auto *holder = static_cast<PaletteHolder *>(host->property(paletteKey).value<void *>());
    if (!holder) {
        holder = new PaletteHolder(host);
        host->setProperty(paletteKey, QVariant::fromValue(static_cast<void *>(holder)));
    }
    holder->palette = palette;
    // The new palette has to be stored by now, since recolour looks it up again for each widget.
    if (before != palette)
        recolourTree(host);
}

const ThemePalette &ViewEnvironment::applicationPalette() { return applicationPaletteHeld(); }

QColor ViewEnvironment::followingColour(const QColor &colour, const ThemePalette &now)
{
    if (!colour.isValid())
        return colour;
    // A colour already in the current set is left alone. This also gives a second pass over the
    // same widget nothing to do.
    const QList<QColor> current = fields(now);
    const QRgb wanted = opaque(colour);
    for (const QColor &field : current)
        if (opaque(field) == wanted)
            return colour;
    // Any palette other than the dark set is treated as light, so its counterpart is the dark one.
    const ThemePalette &otherPalette = now == ThemePalette::dark() ? ThemePalette::light() : ThemePalette::dark();
    const QList<QColor> other = fields(otherPalette);
    // Among fields of the same colour (the white rows of the dark set), the one of the nearest opacity.
    qsizetype best = -1;
    for (qsizetype i = 0; i < other.size(); ++i) {
        if (opaque(other[i]) != wanted)
            continue;
        // For a colour at 0.08, a field at 0.10 is preferred to one at 0.04. On a tie the earlier
        // field stays.
        if (best < 0 || std::abs(other[i].alphaF() - colour.alphaF()) < std::abs(other[best].alphaF() - colour.alphaF()))
            best = i;
    }
    // The colour belongs to neither set, so it is the view's own and stays.
    if (best < 0)
        return colour;
    const qsizetype gradientStart = other.size() - otherPalette.shellGradient.size();
    // The single fields pair up by index, but the gradients may differ in length. With 18 single
    // fields, the fourth stop is index 21; if the current gradient has three stops, it falls back
    // to index 20, the last one.
    const qsizetype target = best < gradientStart ? best : std::min(best, qsizetype(current.size() - 1));
    QColor shown = current[target];
    // The opacity the view gave the field, carried over to the same field of the other set.
    const double given = other[best].alphaF() > 0 ? colour.alphaF() / other[best].alphaF() : 1.0;
    // A field of opacity 0.10 used at 0.05 gives the factor 0.5, so a counterpart of opacity 0.20
    // is shown at 0.10. A field of opacity 0 takes the factor 1 to avoid dividing by zero.
    shown.setAlphaF(float(std::clamp(shown.alphaF() * given, 0.0, 1.0)));
    return shown;
}

void ViewEnvironment::keepOwnColours(QWidget *view) { view->setProperty(ownColoursKey, true); }

// Answers for this widget alone, whereas recolour also honours the mark on a parent.
bool ViewEnvironment::keepsOwnColours(const QWidget *view) { return view && view->property(ownColoursKey).toBool(); }

void ViewEnvironment::recolour(QWidget *widget)
{
    // A mark on any parent exempts the whole subtree below it.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w->property(ownColoursKey).toBool())
            return;
    const ThemePalette &now = palette(widget);
    // Only a widget with a palette set on it holds colours to translate; the others inherit
    // theirs.
    if (widget->testAttribute(Qt::WA_SetPalette)) {
        QPalette colours = widget->palette();
        const QPalette::ResolveMask held = colours.resolveMask();
        bool changed = false;
        for (int group = 0; group < int(QPalette::NColorGroups); ++group) {
            for (int role = 0; role < int(QPalette::NColorRoles); ++role) {
                // The mask has one bit per role and group, set where the widget chose the colour
                // itself. Inherited entries are skipped, because writing them would pin them and
                // cut them off from the parent's later changes.
                if (!(held & (QPalette::ResolveMask(1) << (role + group * int(QPalette::NColorRoles)))))
                    continue;
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                const QBrush &brush = colours.brush(g, r);
                // Gradients, textures and empty brushes have no single colour to translate.
                if (brush.style() != Qt::SolidPattern)
                    continue;
                const QColor shown = followingColour(brush.color(), now);
                if (shown == brush.color())
                    continue;
                colours.setColor(g, r, shown);
                changed = true;
            }
        }
        if (changed)
            widget->setPalette(colours);
    }
    const QString sheet = widget->styleSheet();
    if (!sheet.isEmpty()) {
        const QString shown = followingStyleSheet(sheet, now);
        // Setting a style sheet makes Qt style the widget again, so an unchanged one is not set.
        if (shown != sheet)
            widget->setStyleSheet(shown);
    }
}

void ViewEnvironment::recolourTree(QWidget *host)
{
    recolour(host);
    // The search is recursive. Descendants under a host of their own look up that host's palette
    // and not the one of this tree.
    for (QWidget *child : host->findChildren<QWidget *>())
        recolour(child);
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

// Only stores the value for later lookups; repaintTree is what asks widgets to measure and draw
// again.
void ViewEnvironment::setSidebarFontScale(QWidget *host, double scale)
{
    host->setProperty(scaleKey, scale);
}

void ViewEnvironment::repaintTree(QWidget *host)
{
    host->update();
    for (QWidget *child : host->findChildren<QWidget *>()) {
        // Size hints may depend on the font scale, so layouts are told to ask for them again; a
        // repaint alone would keep the old sizes.
        child->updateGeometry();
        child->update();
    }
}

QPalette ViewEnvironment::controlColours(const ThemePalette &palette)
{
    QPalette colours;
    // Writes all three groups alike, so a window looks the same when it loses focus.
    const auto both = [&colours](QPalette::ColorRole role, const QColor &colour) {
        colours.setColor(QPalette::Active, role, colour);
        colours.setColor(QPalette::Inactive, role, colour);
        colours.setColor(QPalette::Disabled, role, colour);
    };
    both(QPalette::Window, palette.background);
    both(QPalette::WindowText, palette.text);
    both(QPalette::Base, palette.surface);
    both(QPalette::AlternateBase, palette.elevated);
    both(QPalette::Text, palette.text);
    both(QPalette::PlaceholderText, palette.muted);
    both(QPalette::Button, palette.elevated);
    both(QPalette::ButtonText, palette.text);
    both(QPalette::BrightText, palette.text);
    both(QPalette::ToolTipBase, palette.elevated);
    both(QPalette::ToolTipText, palette.text);
    both(QPalette::Highlight, palette.accentFill);
    both(QPalette::HighlightedText, ThemePalette::paperColor());
    both(QPalette::Link, palette.accent);
    both(QPalette::LinkVisited, palette.accent);
    // The bevels the style draws frames and separators with.
    both(QPalette::Light, palette.elevated);
    both(QPalette::Midlight, palette.elevated);
    both(QPalette::Mid, palette.border);
    both(QPalette::Dark, palette.border);
    both(QPalette::Shadow, withOpacity(ThemePalette::shadowColor(), 0.4));
    // This must follow the calls above, which gave the disabled group the full text colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        colours.setColor(QPalette::Disabled, role, palette.muted);
    return colours;
}

void ViewEnvironment::applyControlColours(QWidget *window, const ThemePalette &palette)
{
    // Starts from the window's present palette and replaces only the roles listed, so its other
    // roles stay as they are.
    QPalette colours = window->palette();
    const QPalette all = controlColours(palette);
    for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::PlaceholderText,
                      QPalette::Button, QPalette::ButtonText, QPalette::Highlight})
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            colours.setColor(group, role, all.color(group, role));
    window->setPalette(colours);
}

void ViewEnvironment::applyApplicationAppearance(const ThemePalette &palette)
{
    followAppearance();
    // The desktop's own scheme is read before the application's colours replace it.
    ThemePalette::keepDesktopScheme();
    // Compared before the assignment below, after which the two would be equal.
    const bool changed = applicationPaletteHeld() != palette;
    applicationPaletteHeld() = palette;
    // Setting a style polishes all widgets again, so it is done only when another one is in place.
    if (QApplication::style() != slimScrollBarStyle())
        QApplication::setStyle(slimScrollBarStyle());
    // Every change of preferences lands here; only new colours go to every widget.
    const QPalette colours = controlColours(palette);
    // Comparing palettes looks at their brushes only, so the masks, which say which roles were set
    // explicitly, are compared as well.
    if (QApplication::palette() != colours || QApplication::palette().resolveMask() != colours.resolveMask()) {
        QApplication::setPalette(colours);
        // A widget under a style sheet keeps the colours it was polished with, not its parent's nor
        // the application's later ones: polished again, it takes the new ones.
        for (QWidget *widget : QApplication::allWidgets()) {
            if (!widget->testAttribute(Qt::WA_StyleSheet))
                continue;
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
    }
    // Runs last, because each lookup must already find the palette stored above.
    if (changed)
        for (QWidget *window : QApplication::topLevelWidgets())
            recolourTree(window);
}

void ViewEnvironment::applySheetColours(QWidget *sheet, const ThemePalette &palette)
{
    setPalette(sheet, palette);
    applyControlColours(sheet, palette);
    QPalette colours = sheet->palette();
    // Has to come after applyControlColours, which sets the window role to the background colour;
    // a sheet uses the surface colour instead.
    colours.setColor(QPalette::Window, palette.surface);
    sheet->setPalette(colours);
    // A child widget does not fill its own background by default, so the colour just set would not
    // be painted.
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
