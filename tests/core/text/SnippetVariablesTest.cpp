/*
 * Checks how {{...}} variables in a snippet are filled from the recipient, the sender and the
 * moment of use. The tests go through the local expand helper, which fixes the calendar to New
 * York and, unless told otherwise, the time to 10:00 on one day, so no result depends on the real
 * clock. Name cases and greeting hours are tables; sender names and date formats have tests of
 * their own.
 */
#include "core/text/SnippetVariables.h"

#include <gmock/gmock.h>

namespace snippet_variables_test {

using namespace tavix;
using testing::EndsWith;
using testing::StartsWith;

namespace {

const Calendar newYork(QStringLiteral("en_US"), QStringLiteral("America/New_York"));

// Tuesday 5 March 2024 in New York.
Date at(int hour, int minute)
{
    // The result is dereferenced unchecked, so hour and minute must name a time that exists. On
    // this day each one does, as New York's clocks change only on 10 March 2024.
    return *newYork.date(2024, 3, 5, hour, minute);
}

QString expand(const QString &text, const std::optional<QString> &recipient, const std::optional<QString> &sender = std::nullopt,
               Date now = at(10, 0))
{
    // The qualified name picks the function under test; a plain expand would find this helper
    // instead.
    return SnippetVariables::expand(text, recipient, sender, now, newYork);
}

struct NameCase {
    const char *description;
    std::optional<QString> recipient;
    const char16_t *text;
    const char16_t *expected;
};

class SnippetNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(SnippetNameTest, FillsInCleanedNames)
{
    EXPECT_EQ(expand(QString::fromUtf16(GetParam().text), GetParam().recipient), QString::fromUtf16(GetParam().expected));
}

// A comma ends the name, so "Doe, Jane" gives Doe even for the first name. An address without a
// display name is built from its local part: separators become spaces and each word gets a
// capital, so MARY-jo+news turns into Mary Jo News. A missing or blank recipient reads "there",
// while unknown variables stay as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnippetNameTest,
    testing::Values(
        NameCase{"lastCommaFirst", QStringLiteral("Doe, Jane"), u"Hi {{firstname}} / {{name}}", u"Hi Doe / Doe"},
        NameCase{"quotedDisplayNameSpacesAndCase", QStringLiteral("\"Ann Lee\" <ann@x.org>"), u"Hi {{ FirstName }},",
                 u"Hi Ann,"},
        NameCase{"addressOnlyDottedLocalPart", QStringLiteral("<john.smith@x.org>"), u"{{name}}", u"John Smith"},
        NameCase{"bareAddressWithHyphenAndPlus", QStringLiteral("MARY-jo+news@x.org"), u"{{name}}", u"Mary Jo News"},
        NameCase{"noRecipient", std::nullopt, u"Hi {{firstname}}, {{name}}", u"Hi there, there"},
        NameCase{"blankRecipient", QStringLiteral("  \n"), u"Hi {{firstname}}", u"Hi there"},
        NameCase{"unknownVariableStays", QStringLiteral("Ann"), u"{{nickname}} {{name}}", u"{{nickname}} Ann"},
        NameCase{"hyphenIsNoToken", QStringLiteral("Ann"), u"{{first-name}}", u"{{first-name}}"},
        NameCase{"digitsAreNoToken", QStringLiteral("Ann"), u"{{name2}}", u"{{name2}}"},
        NameCase{"loneBraces", QStringLiteral("Ann"), u"{{ {{name}} }}", u"{{ Ann }}"},
        NameCase{"withoutOpeningPairUnchanged", QStringLiteral("Ann"), u"a }} b {name} }", u"a }} b {name} }"}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(SnippetVariablesTest, SenderNamesMayBeEmpty)
{
    EXPECT_EQ(expand(QStringLiteral("[{{myname}}|{{me}}]"), QStringLiteral("Ann"), QStringLiteral("Bob Stone")),
              QStringLiteral("[Bob Stone|Bob]"));
    // Unlike a missing recipient, a missing sender leaves nothing in its place, not "there".
    EXPECT_EQ(expand(QStringLiteral("[{{myname}}|{{me}}]"), QStringLiteral("Ann"), std::nullopt), QStringLiteral("[|]"));
}

TEST(SnippetVariablesTest, DatesInLocaleAndTimeZone)
{
    const Date moment = at(15, 5);
    EXPECT_EQ(expand(QStringLiteral("{{date}}"), std::nullopt, std::nullopt, moment), QStringLiteral("March 5, 2024"));
    EXPECT_EQ(expand(QStringLiteral("{{day}}"), std::nullopt, std::nullopt, moment), QStringLiteral("Tuesday"));
    const QString time = expand(QStringLiteral("{{time}}"), std::nullopt, std::nullopt, moment);
    // Only the two ends are compared, because the space before PM may be an ordinary or a narrow
    // no-break one.
    EXPECT_THAT(time.toStdString(), StartsWith("3:05"));
    EXPECT_THAT(time.toStdString(), EndsWith("PM"));
    const QString unknownDate = expand(QStringLiteral("{{date}} {{Date}}"), std::nullopt, std::nullopt, moment);
    // Both spellings give the date, since case does not matter in variable names.
    EXPECT_EQ(unknownDate, QStringLiteral("March 5, 2024 March 5, 2024"));
}

struct GreetingCase {
    int hour;
    int minute;
    const char *greeting;
};

class SnippetGreetingTest : public testing::TestWithParam<GreetingCase> {};

TEST_P(SnippetGreetingTest, GreetsByHour)
{
    EXPECT_EQ(expand(QStringLiteral("{{greeting}}"), std::nullopt, std::nullopt, at(GetParam().hour, GetParam().minute)),
              QLatin1String(GetParam().greeting));
}

// The cases sit on the edges: morning starts at 5:00, afternoon at 12:00, evening at 17:00, and
// 22:00 is back to "Hello". They also prove that the hour is New York's: 17:00 there is 22:00 UTC,
// which would greet with "Hello".
INSTANTIATE_TEST_SUITE_P(Cases, SnippetGreetingTest,
                         testing::Values(GreetingCase{4, 59, "Hello"}, GreetingCase{5, 0, "Good morning"},
                                         GreetingCase{11, 59, "Good morning"}, GreetingCase{12, 0, "Good afternoon"},
                                         GreetingCase{17, 0, "Good evening"}, GreetingCase{21, 59, "Good evening"},
                                         GreetingCase{22, 0, "Hello"}),
                         [](const auto &info) { return "h" + std::to_string(info.param.hour) + "m" + std::to_string(info.param.minute); });

} // namespace

} // namespace snippet_variables_test
