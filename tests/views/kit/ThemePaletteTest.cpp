#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QList>
#include <QTest>
#include <QWidget>

namespace theme_palette_test {

using namespace tavix;

TEST(ThemePalette, ChoosesThePaletteForEachAppearance)
{
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::dark), ThemePalette::dark());
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::light), ThemePalette::light());
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::system, true), ThemePalette::dark());
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::system, false), ThemePalette::light());
    EXPECT_EQ(ThemePalette::dark().danger, ThemePalette::dangerColor());
    EXPECT_EQ(ThemePalette::dark().success, ThemePalette::successColor());
    EXPECT_NE(ThemePalette::light().accent, ThemePalette::accentColor());
    EXPECT_EQ(ThemePalette::dark().shellGradient.size(), 2);
    EXPECT_EQ(ThemePalette::light().shellGradient.size(), 3);
    EXPECT_EQ(ThemePalette::dark().background.name(), QStringLiteral("#09090b"));
    EXPECT_EQ(ThemePalette::light().border.name(), QStringLiteral("#b8d6f0"));
}

TEST(ThemePalette, PalettesDifferingOnlyInAGradientColourAreUnequal)
{
    ThemePalette changed = ThemePalette::light();
    changed.shellGradient[2] = Qt::red;
    EXPECT_NE(changed, ThemePalette::light());
    ThemePalette shorter = ThemePalette::light();
    shorter.shellGradient.removeLast();
    EXPECT_NE(shorter, ThemePalette::light());
}

namespace {

double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `over` laid on `under` at its own opacity.
QColor onto(const QColor &over, const QColor &under)
{
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)), float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

} // namespace

// Every text shade reads at 4.5:1 on every surface text sits on: the window, the panels, raised
// controls, the backdrop's colours, the message rows in their three states and the selection
// (the translucent ones of dark laid on the backdrop and the panels), and white labels read at
// 4.5:1 on every fill that carries them.
TEST(ThemePalette, EveryTextShadeReadsAtFourAndAHalfToOneOnEverySurfaceItSitsOn)
{
    for (const bool dark : {false, true}) {
        const ThemePalette &p = dark ? ThemePalette::dark() : ThemePalette::light();
        QList<std::pair<const char *, QColor>> surfaces{{"background", p.background}, {"surface", p.surface}, {"elevated", p.elevated}};
        for (const QColor &stop : p.shellGradient)
            surfaces.append({"backdrop", stop});
        const QColor rowsLieOn = p.shellGradient.last();
        surfaces.append({"rowBackground", onto(p.rowBackground, rowsLieOn)});
        surfaces.append({"rowBackgroundUnread", onto(p.rowBackgroundUnread, rowsLieOn)});
        surfaces.append({"rowSelectedBackground", onto(p.rowSelectedBackground, rowsLieOn)});
        surfaces.append({"selectionHighlight", onto(p.selectionHighlight, p.surface)});
        QList<std::pair<const char *, QColor>> texts{{"text", p.text},     {"subtext", p.subtext}, {"muted", p.muted},
                                                     {"accent", p.accent}, {"danger", p.danger},   {"success", p.success}};
        // A signal word on its own tint: a chosen page, the Today capsule, a count's capsule.
        for (const auto &[tintName, tint] : {std::pair{"accent", p.accent}, {"danger", p.danger}, {"success", p.success}})
            for (const QColor &under : {p.background, p.surface})
                EXPECT_GE(contrast(tint, onto(withOpacity(tint, 0.12), under)), 4.5)
                    << (dark ? "dark " : "light ") << tintName << " on its tint over " << under.name().toStdString();
        for (const auto &[textName, text] : texts)
            for (const auto &[surfaceName, surface] : surfaces)
                EXPECT_GE(contrast(text, surface), 4.5) << (dark ? "dark " : "light ") << textName << " on " << surfaceName;
        // White labels (and the dark text of the window's own labels, for dark) on the filled buttons,
        // badges and chosen days.
        for (const QColor &fill : {p.accentFill, p.dangerFill, p.successFill}) {
            EXPECT_GE(contrast(Qt::white, fill), 4.5) << (dark ? "dark " : "light ") << fill.name().toStdString();
            EXPECT_GE(contrast(ThemePalette::dark().text, fill), 4.5) << (dark ? "dark " : "light ") << fill.name().toStdString();
        }
    }
}

class AccountColour : public testing::TestWithParam<std::pair<qint64, QString>> {};

TEST_P(AccountColour, WrapsAnyIndexIntoTheSixColours)
{
    const auto &[index, name] = GetParam();
    const QColor colour = ThemePalette::displayColor(ColorAsset{index});
    const auto position = ThemePalette::accountColorNames().indexOf(name);
    ASSERT_GE(position, 0);
    EXPECT_EQ(colour, ThemePalette::accountColors().at(position));
}

INSTANTIATE_TEST_SUITE_P(Indexes, AccountColour,
                         testing::Values(std::pair<qint64, QString>{0, QStringLiteral("Blue")},
                                         std::pair<qint64, QString>{5, QStringLiteral("Orange")},
                                         std::pair<qint64, QString>{6, QStringLiteral("Blue")},
                                         std::pair<qint64, QString>{7, QStringLiteral("Sky")},
                                         std::pair<qint64, QString>{-1, QStringLiteral("Orange")}));

TEST(ViewEnvironment, AViewOutsideAnyHostReadsTheDarkPaletteAndScaleOne)
{
    QWidget lone;
    EXPECT_EQ(ViewEnvironment::palette(&lone), ThemePalette::dark());
    EXPECT_EQ(ViewEnvironment::sidebarFontScale(&lone), 1.0);

    QWidget host;
    auto *child = new QWidget(&host);
    ViewEnvironment::setPalette(&host, ThemePalette::light());
    ViewEnvironment::setSidebarFontScale(&host, 1.35);
    EXPECT_EQ(ViewEnvironment::palette(child), ThemePalette::light());
    EXPECT_EQ(ViewEnvironment::sidebarFontScale(child), 1.35);
    ViewEnvironment::setPalette(&host, ThemePalette::dark());
    EXPECT_EQ(ViewEnvironment::palette(child), ThemePalette::dark());
}

// A colour of the other appearance's set becomes the same field of the set in effect, with the
// opacity the view gave it; colours of the set in effect and of neither set are kept.
TEST(ViewEnvironment, TakesTheSameFieldOfThePaletteInEffect)
{
    const ThemePalette &dark = ThemePalette::dark();
    const ThemePalette &light = ThemePalette::light();
    struct Case {
        QColor held;
        const ThemePalette *now;
        QColor shown;
    } cases[] = {
        {dark.text, &light, light.text},
        {light.text, &dark, dark.text},
        {dark.subtext, &light, light.subtext},
        {withOpacity(dark.border, 0.5), &light, withOpacity(light.border, 0.5)},
        {light.shellGradient.last(), &dark, dark.shellGradient.last()},
        // The white rows of the dark set: the field of the nearest opacity.
        {dark.rowBackgroundUnread, &light, light.rowBackgroundUnread},
        {light.text, &light, light.text},
        {ThemePalette::inkColor(), &light, ThemePalette::inkColor()},
        {ThemePalette::starColor(), &dark, ThemePalette::starColor()},
    };
    for (const Case &c : cases) {
        const QColor shown = ViewEnvironment::followingColour(c.held, *c.now);
        EXPECT_EQ(shown.rgb(), c.shown.rgb()) << c.held.name(QColor::HexArgb).toStdString();
        EXPECT_NEAR(shown.alphaF(), c.shown.alphaF(), 0.01) << c.held.name(QColor::HexArgb).toStdString();
    }
}

// A label made before it had a host took the dark set; shown in a light window, and again when
// the window turns dark, it draws with the window's set, in its palette and its style sheet alike.
TEST(ViewEnvironment, AViewBuiltBeforeItsWindowsPaletteTakesItWhenShownAndOnEveryChange)
{
    QWidget window;
    ViewEnvironment::setPalette(&window, ThemePalette::light());
    auto *label = new QLabel(QStringLiteral("People"));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ViewEnvironment::palette(label).text);
    label->setPalette(colours);
    auto *badge = new QLabel(QStringLiteral("2"));
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }")
                             .arg(ThemePalette::dark().subtext.name(), withOpacity(ThemePalette::dark().accent, 0.5).name(QColor::HexArgb)));
    label->setParent(&window);
    badge->setParent(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ThemePalette::light().text);
    EXPECT_EQ(badge->styleSheet(), QStringLiteral("QLabel { color: %1; background: %2; }")
                                       .arg(ThemePalette::light().subtext.name(),
                                            withOpacity(ThemePalette::light().accent, 0.5).name(QColor::HexArgb)));

    ViewEnvironment::setPalette(&window, ThemePalette::dark());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), ThemePalette::dark().text);
    EXPECT_TRUE(badge->styleSheet().contains(ThemePalette::dark().subtext.name()));
}

} // namespace theme_palette_test
