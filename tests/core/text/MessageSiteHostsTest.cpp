#include "core/text/MessageSiteHosts.h"

#include <gmock/gmock.h>

namespace message_site_hosts_test {

using namespace tavix;
using namespace tavix::MessageSiteHosts;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

MailMessage message(const QString &from, std::optional<QString> html, std::optional<QString> text = std::nullopt,
                    const QString &preview = {})
{
    MailMessage m;
    m.fromEmail = from;
    m.bodyHTML = std::move(html);
    m.bodyText = std::move(text);
    m.preview = preview;
    return m;
}

} // namespace

TEST(MessageSiteHostsTest, SenderDomainLeadsAndBodyChoiceFollowsPresenceNotContent)
{
    // An HTML body that is present but empty wins over the text body.
    EXPECT_THAT(candidateHosts(message("orders@shop.example", QString(), "see https://other.example/x")),
                ElementsAre("shop.example"));
    // No HTML: the text body's bare addresses count; no body at all: the preview.
    EXPECT_THAT(candidateHosts(message("a@shop.example", std::nullopt, "go to https://pay.example/now")),
                ElementsAre("shop.example", "pay.example"));
    EXPECT_THAT(candidateHosts(message("a@shop.example", std::nullopt, std::nullopt, "https://pv.example")),
                ElementsAre("shop.example", "pv.example"));
    // A sender at a service's domain stays out of the ranked links but still leads the candidates.
    EXPECT_THAT(meaningfulLinkHosts(QString(), QStringLiteral("bounce@sendgrid.net")), IsEmpty());
    EXPECT_THAT(candidateHosts(message("bounce@sendgrid.net", QStringLiteral("<a href=\"https://real.example\">x</a>"))),
                ElementsAre("sendgrid.net", "real.example"));
    // No "@": the whole address is the domain. Empty: no domain.
    EXPECT_THAT(candidateHosts(message("shop.example", std::nullopt)), ElementsAre("shop.example"));
    EXPECT_THAT(candidateHosts(message("", std::nullopt)), IsEmpty());
}

TEST(MessageSiteHostsTest, AnchorsDecideAndBareAddressesOnlyWhenNoAnchorGaveAHost)
{
    const QString onlyNonSites = QStringLiteral(
        R"(<a href="#top">t</a><a href="mailto:x@y.example">m</a><A HREF='tel:123'>p</A>)"
        R"(<img src="https://cdn-pics.example/pixel?id=1">)");
    EXPECT_THAT(meaningfulLinkHosts(onlyNonSites, std::nullopt), ElementsAre("cdn-pics.example"));

    const QString withAnchor = QStringLiteral(R"(<a href="https://site.example/a">a</a> https://bare.example/)");
    EXPECT_THAT(meaningfulLinkHosts(withAnchor, std::nullopt), ElementsAre("site.example"));

    const QString dropped = QStringLiteral(
        R"(<a href="https://x.example/page?style=a.css">s</a><a href="https://y.example/favicon.ico">i</a>)"
        R"(<a href="a.b/login">l</a><a href="a b.c/login">sp</a>)");
    EXPECT_THAT(meaningfulLinkHosts(dropped, std::nullopt), ElementsAre("a.b"));
}

struct LinkCase {
    const char *link;
    const char *sender;
    std::optional<QString> host;
};

class NormalizedHostTest : public testing::TestWithParam<LinkCase> {};

TEST_P(NormalizedHostTest, LinkGivesSiteHost)
{
    const LinkCase &c = GetParam();
    const std::optional<QString> sender = c.sender ? std::optional<QString>(QString::fromUtf8(c.sender)) : std::nullopt;
    EXPECT_EQ(normalizedMeaningfulHost(QString::fromUtf8(c.link), sender), c.host) << c.link;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizedHostTest,
    testing::Values(LinkCase{"https://click.a.b.c/track?id=1", nullptr, QStringLiteral("b.c")},
                    LinkCase{"https://links.mail.a.b/x", nullptr, QStringLiteral("a.b")},
                    LinkCase{"https://shop.a.b/cart", "me@a.b", QStringLiteral("a.b")},
                    LinkCase{"https://shopa.b/cart", "me@a.b", QStringLiteral("shopa.b")},
                    LinkCase{"  HTTPS://User@Mixed.Example:8443/p  ", nullptr, QStringLiteral("mixed.example")},
                    LinkCase{"host.example:8080/path", nullptr, QStringLiteral("host.example:8080")},
                    LinkCase{"https://www.facebook.com/page", nullptr, std::nullopt},
                    LinkCase{"https://google.com/", nullptr, std::nullopt},
                    LinkCase{"https://news.google.com/", nullptr, QStringLiteral("news.google.com")},
                    LinkCase{"https://example.com/unsubscribe", nullptr, QStringLiteral("example.com")},
                    LinkCase{"https://unsubscribe.example.com/", nullptr, std::nullopt},
                    LinkCase{"#section", nullptr, std::nullopt}, LinkCase{"nodot", nullptr, std::nullopt}));

TEST(MessageSiteHostsTest, RankingPutsSenderSiteFirstThenShorterHostsStably)
{
    const QStringList hosts{QStringLiteral("x.y.z"), QStringLiteral("m.a.b"), QStringLiteral("q.r"),
                            QStringLiteral("q.r")};
    EXPECT_THAT(rankedUniqueHosts(hosts, QStringLiteral("me@a.b")), ElementsAre("m.a.b", "q.r", "x.y.z"));
    EXPECT_THAT(rankedUniqueHosts(hosts, std::nullopt), ElementsAre("q.r", "x.y.z", "m.a.b"));
}

TEST(MessageSiteHostsTest, HostsMatchBySubHostWithOrWithoutWWW)
{
    EXPECT_TRUE(hostsMatch("www.a.b", "a.b"));
    EXPECT_TRUE(hostsMatch("www.a.b", "www.c.a.b"));
    EXPECT_TRUE(hostsMatch("A.B", "a.b"));
    EXPECT_FALSE(hostsMatch("a.b", "xa.b"));
    EXPECT_FALSE(hostsMatch("a.b", "c.d"));
}

} // namespace message_site_hosts_test
