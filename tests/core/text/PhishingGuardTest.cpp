/*
 * Checks which warning sentence, if any, PhishingGuard gives for a link. Each case pairs a URL
 * with the whole expected sentence, or with nullopt for no warning. Some URLs break several rules
 * at once, and these fix the order: a user name outranks a raw IP address, and both outrank
 * missing HTTPS. A separate test holds the remote content policy to letting a message through.
 */
#include "core/text/PhishingGuard.h"
#include "core/model/RemoteContentPolicy.h"

#include <gmock/gmock.h>

namespace phishing_guard_test {

using namespace tavix;

namespace {

const QString userNameTrick = QStringLiteral(
    "This link hides its real destination behind a username. The page that actually opens is “%1”, which is a common "
    "phishing trick.");
const QString rawIP = QStringLiteral(
    "This link points to a raw IP address (%1) instead of a normal website name. Legitimate companies rarely do this.");
const QString punycode = QStringLiteral(
    "This link uses a disguised (“punycode”) domain that can be made to look like a trusted site. Continue only if "
    "you're sure.");
const QString notSecure =
    QStringLiteral("This link is not secure (no HTTPS). Do not enter passwords or personal details on this page.");

struct LinkCase {
    const char *description;
    const char *url;
    std::optional<QString> warning;
};

class PhishingGuardTest : public testing::TestWithParam<LinkCase> {};

TEST_P(PhishingGuardTest, WarnsByFirstRuleThatApplies)
{
    // Read as UTF-8 because one case spells its host in Cyrillic letters, which must get the same
    // warning as a label already written with xn--.
    EXPECT_EQ(PhishingGuard::suspicion(QUrl(QString::fromUtf8(GetParam().url))), GetParam().warning);
}

// The description becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhishingGuardTest,
    testing::Values(
        LinkCase{"userNameTrick", "https://www.bank.example@evil.example/login", userNameTrick.arg("evil.example")},
        LinkCase{"userAndPassword", "https://user:pw@host.example/", userNameTrick.arg("host.example")},
        LinkCase{"userNameBeatsPlainHttp", "http://paypal.example@198.51.100.7/", userNameTrick.arg("198.51.100.7")},
        LinkCase{"ipv4Https", "https://203.0.113.5/account", rawIP.arg("203.0.113.5")},
        LinkCase{"ipv4HttpStillIP", "http://10.0.0.1:8080/", rawIP.arg("10.0.0.1")},
        LinkCase{"punycodeLabel", "https://xn--pple-43d.com/", punycode},
        LinkCase{"punycodeUpperCase", "https://login.XN--80ak6aa92e.com/", punycode},
        LinkCase{"internationalNameIsPunycode", "https://аррӏе.com/", punycode},
        LinkCase{"ordinaryHttps", "https://www.example.com/path?q=1", std::nullopt},
        LinkCase{"ordinaryHttp", "http://www.example.com/", notSecure},
        LinkCase{"upperCaseScheme", "HTTP://www.example.com/", notSecure},
        LinkCase{"mailto", "mailto:ann@example.com", std::nullopt},
        LinkCase{"noScheme", "www.example.com", std::nullopt},
        LinkCase{"noHost", "https:///path", std::nullopt}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(RemoteContentPolicyTest, NeverBlocks)
{
    EXPECT_FALSE(RemoteContentPolicy::shouldBlock(MailMessage{.fromEmail = QStringLiteral("tracker@example.com")}));
}

} // namespace

} // namespace phishing_guard_test
