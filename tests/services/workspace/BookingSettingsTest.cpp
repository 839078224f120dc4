/*
 * Checks how the booking link and its blurb are stored and joined into the text to insert. Each
 * case sets up to two values through the setters, then reads them back raw and through
 * isConfigured and insertionText. The getters return what was given, blanks included; trimming
 * shows up in the joined text and in whether a link counts as present.
 */
#include "services/workspace/BookingSettings.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <optional>

namespace booking_settings_test {

using namespace tavix;

namespace {

struct BookingCase {
    const char *description;
    std::optional<QString> url;   // nothing: never set
    std::optional<QString> blurb; // nothing: never set
    bool configured;
    QString inserted;
};

class BookingSettingsTest : public testing::TestWithParam<BookingCase> {
protected:
    void SetUp() override
    {
        // Both keys outlive a test in the shared defaults, and a case with nullopt relies on
        // finding its key unset.
        for (const char *key : {"tavixmail.bookingURL", "tavixmail.bookingBlurb"})
            UserDefaults::standard().remove(QLatin1String(key));
    }
};

TEST_P(BookingSettingsTest, InsertionTextTrimsBothPartsAndNeedsALink)
{
    if (GetParam().url)
        BookingSettings::setUrl(*GetParam().url);
    if (GetParam().blurb)
        BookingSettings::setBlurb(*GetParam().blurb);

    EXPECT_EQ(BookingSettings::url(), GetParam().url.value_or(QString()));
    // An unset blurb reads as the default sentence, but one set to an empty string stays empty,
    // which is why the case holds an optional.
    EXPECT_EQ(BookingSettings::blurb(), GetParam().blurb.value_or(QStringLiteral("Grab a time that works for you here:")));
    EXPECT_EQ(BookingSettings::isConfigured(), GetParam().configured);
    EXPECT_EQ(BookingSettings::insertionText(), GetParam().inserted);
}

const QString link = QStringLiteral("https://cal.example/ada");

// One space joins the trimmed parts, and none is added when the blurb is blank. A link of three
// spaces counts as none, so the result is empty even with a blurb.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookingSettingsTest,
    testing::Values(
        BookingCase{"nothingStored", std::nullopt, std::nullopt, false, QString()},
        BookingCase{"defaultBlurb", link, std::nullopt, true, QStringLiteral("Grab a time that works for you here: ") + link},
        BookingCase{"clearedBlurbGivesTheLinkAlone", link, QString(), true, link},
        BookingCase{"blankBlurbGivesTheLinkAlone", link, QStringLiteral(" \n\t"), true, link},
        BookingCase{"blankLink", QStringLiteral("   "), QStringLiteral("Book me:"), false, QString()},
        BookingCase{"bothTrimmedButStoredAsGiven", QStringLiteral("  ") + link + QStringLiteral("\n"),
                    QStringLiteral("  Book a call:\u00a0"), true, QStringLiteral("Book a call: ") + link}),
    [](const auto &info) { return std::string(info.param.description); });

} // namespace

} // namespace booking_settings_test
