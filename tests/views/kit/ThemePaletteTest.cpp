#include "theme/ThemePalette.h"
#include "views/kit/ViewEnvironment.h"

#include <gmock/gmock.h>

#include <QWidget>

namespace theme_palette_test {

using namespace tavix;

TEST(ThemePalette, ChoosesThePaletteForEachAppearance)
{
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::dark), ThemePalette::dark());
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::light), ThemePalette::light());
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::system, true), ThemePalette::dark());
    EXPECT_EQ(ThemePalette::forAppearance(AppAppearance::system, false), ThemePalette::light());
    EXPECT_EQ(ThemePalette::dark().accent, ThemePalette::accentColor());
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

} // namespace theme_palette_test
