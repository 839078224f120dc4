/*
 * Checks how an unsubscribe header is turned into an https link, a mailto address and a subject,
 * and which hosts are acceptable for the link. The first table parses whole headers, the second
 * judges single URLs. The remaining tests cover the helpers that read IPv4 numbers and take the
 * address out of a mailto URL. Nothing here opens a connection; the results depend on the given
 * text alone.
 */
#include "core/model/UnsubscribeInfo.h"

#include <gmock/gmock.h>

namespace unsubscribe_info_test {

using namespace tavix;

namespace {

struct HeaderCase {
    const char *name;
    const char *header;
    // An empty target means that the header must not yield it, even though parsing as a whole may
    // succeed.
    std::optional<const char *> httpURL;
    std::optional<const char *> mailto;
    std::optional<const char *> mailtoSubject;
    // False in the rows where no usable target remains, so that parse returns nothing at all
    // instead of an object with empty fields.
    bool parses = true;
};

// Names the failing row, as the tests of this table are only numbered.
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

std::optional<std::string> optionalText(std::optional<const char *> text)
{
    // Copies into std::string because comparing two const char pointers would compare addresses,
    // not text.
    return text ? std::optional(std::string(*text)) : std::nullopt;
}

std::optional<std::string> encoded(const std::optional<QUrl> &url)
{
    // Keeps percent escapes as they are, so the URL is expected with "Stop%20please" although the
    // subject taken from it reads "Stop please".
    return url ? std::optional(url->toString(QUrl::FullyEncoded).toStdString()) : std::nullopt;
}

} // namespace

class UnsubscribeHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(UnsubscribeHeader, YieldsItsTargets)
{
    const HeaderCase &c = GetParam();
    const auto parsed = UnsubscribeInfo::parse(QString::fromUtf8(c.header));
    // Stops here on a mismatch, because the checks below dereference the result.
    ASSERT_EQ(parsed.has_value(), c.parses);
    if (!parsed)
        return;
    EXPECT_EQ(encoded(parsed->httpURL), optionalText(c.httpURL));
    EXPECT_EQ(encoded(parsed->mailto), optionalText(c.mailto));
    const auto subject = parsed->mailtoSubject;
    EXPECT_EQ(subject ? std::optional(subject->toStdString()) : std::nullopt, optionalText(c.mailtoSubject));
}

// Entries count only inside closed angle brackets, and an entry that cannot be used is passed over
// without spoiling the next. The two kinds of target are chosen differently: the first acceptable
// https link is kept, so localhost is skipped and one.example.com beats two.example.com, while the
// last mailto replaces earlier ones. The subject is tracked apart from the address: in
// lastMailtoWins the second entry has none, so "first" stays.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsubscribeHeader,
    testing::Values(
        HeaderCase{"mailtoWithSubjectAndHttps",
                   "<mailto:leave@lists.example.com?subject=unsubscribe>, <https://lists.example.com/u?id=9>",
                   "https://lists.example.com/u?id=9", "mailto:leave@lists.example.com?subject=unsubscribe",
                   "unsubscribe"},
        HeaderCase{"plainHttpIsPassedOver", "<http://lists.example.com/u>, <mailto:leave@example.com>", std::nullopt,
                   "mailto:leave@example.com", std::nullopt},
        HeaderCase{"plainHttpAlone", "<http://lists.example.com/u>", std::nullopt, std::nullopt, std::nullopt, false},
        HeaderCase{"firstPublicHttpsWins",
                   "<https://localhost/u>, <https://one.example.com/u>, <https://two.example.com/u>",
                   "https://one.example.com/u", std::nullopt, std::nullopt},
        HeaderCase{"lastMailtoWins", "<mailto:a@example.com?subject=first>, <mailto:b@example.com>", std::nullopt,
                   "mailto:b@example.com", "first"},
        HeaderCase{"subjectItemInAnyCaseDecoded", "<MAILTO:a@example.com?Subject=Stop%20please&x=1>", std::nullopt,
                   "mailto:a@example.com?Subject=Stop%20please&x=1", "Stop please"},
        HeaderCase{"subjectWithoutValue", "<mailto:a@example.com?subject>", std::nullopt,
                   "mailto:a@example.com?subject", std::nullopt},
        HeaderCase{"bareUrlWithoutBrackets", "https://lists.example.com/u", std::nullopt, std::nullopt, std::nullopt,
                   false},
        HeaderCase{"whitespaceInsideBracketsIsTrimmed", "< \n https://lists.example.com/u\t>",
                   "https://lists.example.com/u", std::nullopt, std::nullopt},
        HeaderCase{"emptyBracketsThenEntry", "<><https://lists.example.com/u>", "https://lists.example.com/u",
                   std::nullopt, std::nullopt},
        HeaderCase{"unreadableEntrySkipped", "<https://exa mple.com/u>, <mailto:a@example.com>", std::nullopt,
                   "mailto:a@example.com", std::nullopt},
        HeaderCase{"unclosedBracket", "<https://lists.example.com/u", std::nullopt, std::nullopt, std::nullopt, false},
        HeaderCase{"empty", "", std::nullopt, std::nullopt, std::nullopt, false}));

TEST(UnsubscribeHeaderAbsent, GivesNothing)
{
    // A message without the header is passed as nullopt and must give the same result as an empty
    // header.
    EXPECT_EQ(UnsubscribeInfo::parse(std::nullopt).has_value(), false);
}

struct HostCase {
    const char *url;
    bool isPublic;
};

void PrintTo(const HostCase &c, std::ostream *os)
{
    *os << c.url;
}

class UnsubscribePublicHttps : public testing::TestWithParam<HostCase> {};

TEST_P(UnsubscribePublicHttps, JudgesTheHostByItsText)
{
    EXPECT_EQ(UnsubscribeInfo::isPublicHTTPS(QUrl(QString::fromUtf8(GetParam().url))), GetParam().isPublic);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsubscribePublicHttps,
    testing::Values(HostCase{"https://lists.example.com/u", true}, HostCase{"HTTPS://Lists.Example.COM/u", true},
                    HostCase{"http://lists.example.com/u", false}, HostCase{"https:///u", false},
                    HostCase{"https://localhost/u", false}, HostCase{"https://api.localhost/u", false},
                    HostCase{"https://printer.local/u", false}, HostCase{"https://127.0.0.1/u", false},
                    HostCase{"https://10.1.2.3/u", false}, HostCase{"https://172.20.0.1/u", false},
                    HostCase{"https://172.16.0.1/u", false}, HostCase{"https://172.31.255.255/u", false},
                    HostCase{"https://172.32.0.1/u", true}, HostCase{"https://172.15.0.1/u", true},
                    HostCase{"https://192.168.1.1/u", false}, HostCase{"https://169.254.0.1/u", false},
                    HostCase{"https://0.0.0.0/u", false}, HostCase{"https://8.8.8.8/u", true},
                    HostCase{"https://[::1]/u", false}, HostCase{"https://[fe80::1]/u", false},
                    HostCase{"https://[fd00::1]/u", false}, HostCase{"https://[2001:db8::1]/u", true},
                    // Other spellings of the refused addresses are refused as well.
                    HostCase{"https://2130706433/u", false}, HostCase{"https://127.1/u", false},
                    HostCase{"https://localhost./u", false}, HostCase{"https://[::ffff:192.168.0.1]/u", false},
                    HostCase{"https://[::ffff:8.8.8.8]/u", true}, HostCase{"https://[::]/u", false}));

TEST(UnsubscribeIPv4Parts, NeedsFourNumbersUpTo255)
{
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"192.168.0.1"), (std::array<int, 4>{192, 168, 0, 1}));
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"1..2.3.4"), (std::array<int, 4>{1, 2, 3, 4})); // empty pieces dropped
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"1.2.3"), std::nullopt);
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"256.1.1.1"), std::nullopt);
    // Four is an exact count: a fifth number makes the text invalid instead of being ignored.
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"1.2.3.4.5"), std::nullopt);
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"a.b.c.d"), std::nullopt);
    // Reads as an integer but lies below 0, so the lower limit has to be checked as well as 255.
    EXPECT_EQ(UnsubscribeInfo::ipv4Parts(u"1.2.3.-1"), std::nullopt);
    // Not IPv4, so such hosts are names and accepted.
    EXPECT_TRUE(UnsubscribeInfo::isPublicHTTPS(QUrl(QStringLiteral("https://256.1.1.1/u"))));
}

TEST(UnsubscribeMailtoAddress, IsThePartBeforeTheQuery)
{
    using UnsubscribeInfo::mailtoAddress;
    EXPECT_EQ(mailtoAddress(QUrl(QStringLiteral("mailto:leave@example.com?subject=x"))), QStringLiteral("leave@example.com"));
    EXPECT_EQ(mailtoAddress(QUrl(QStringLiteral("mailto:leave@example.com"))), QStringLiteral("leave@example.com"));
    // The escape is not decoded: the caller gets "%2B", not a plus sign.
    EXPECT_EQ(mailtoAddress(QUrl(QStringLiteral("mailto:a%2Bb@example.com"))), QStringLiteral("a%2Bb@example.com"));
    EXPECT_EQ(mailtoAddress(QUrl(QStringLiteral("mailto:?to=x@example.com"))), QStringLiteral("to=x@example.com"));
    EXPECT_EQ(mailtoAddress(QUrl(QStringLiteral("mailto:"))), std::nullopt);
    // Another scheme gives nothing, even when the URL has a query.
    EXPECT_EQ(mailtoAddress(QUrl(QStringLiteral("https://example.com/?a=b"))), std::nullopt);
}

} // namespace unsubscribe_info_test
