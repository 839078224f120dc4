// The one-click unsubscribe request against a TLS peer on loopback that presents the test
// certificate: what is sent (and what never is), redirects left unfollowed, addresses refused
// before any connection, and the store's bookkeeping around a request.
#include "ActionStore.h"
#include "KeptSettings.h"
#include "OneClickPeer.h"
#include "TestCertificate.h"

#include "core/model/UnsubscribeInfo.h"
#include "core/store/UnsubscribedSenderStore.h"
#include "services/assistant/AssistantEngine.h"
#include "services/assistant/OneClickUnsubscribe.h"

#include <gmock/gmock.h>

#include <QTest>
#include <QtConcurrent>

namespace one_click_unsubscribe_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// The request runs on a pool thread while qWaitFor keeps this thread's event loop turning, so
// whatever is served from this thread can still answer. A timeout only records a failure: result()
// then blocks until the request ends.
OneClickUnsubscribe::Outcome post(const QUrl &url)
{
    QFuture<OneClickUnsubscribe::Outcome> future = QtConcurrent::run(&OneClickUnsubscribe::post, url);
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 30000));
    return future.result();
}

// Reads only what comes before the first blank line, so text in the body cannot match. Splitting
// at \n leaves a \r on each line, which trimmed() drops with the space after the colon:
// "Content-Length: 26\r" gives "26". A missing header and an empty one both give an empty array.
QByteArray headerValue(const QByteArray &request, const QByteArray &name)
{
    for (const QByteArray &line : request.left(request.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(QByteArray(name.toLower() + ':')))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

class OneClickTest : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        TestCertificate::trust();
        ASSERT_TRUE(peer.isListening());
        // Without this exemption the loopback peer would be refused as notPublic before any
        // connection.
        UnsubscribeInfo::setPublicHostsForTests({QStringLiteral("localhost")});
        // Both the setting and the set held by the store are cleared: a sender left from an
        // earlier test would make unsubscribe() send nothing.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.unsubscribedSenders"));
        store.setUnsubscribedSenders({});
    }
    void TearDown() override
    {
        // The exemption is not held by the fixture, so it would carry over to later tests in the
        // same process.
        UnsubscribeInfo::setPublicHostsForTests({});
        ActionStoreTest::TearDown();
    }

    KeptSettings kept{QStringLiteral("tavixmail.unsubscribedSenders")};
    OneClickPeer peer;
};

TEST_F(OneClickTest, TheRequestIsThePostOfRFC8058AndNothingElse)
{
    const OneClickUnsubscribe::Outcome outcome = post(peer.url(QStringLiteral("/u/ab%2Fc?list=7&t=x")));
    ASSERT_EQ(outcome.kind, OneClickUnsubscribe::Outcome::Kind::answered) << outcome.error.toStdString();
    EXPECT_EQ(outcome.status, 200);
    ASSERT_EQ(peer.received.size(), 1);
    const QByteArray request = peer.received.first();
    // The %2F has to stay encoded, since decoding it would turn one path segment into two.
    EXPECT_TRUE(request.startsWith("POST /u/ab%2Fc?list=7&t=x HTTP/1.1\r\n")) << request.left(60).constData();
    EXPECT_EQ(headerValue(request, "Host"), "localhost:" + QByteArray::number(peer.serverPort()));
    EXPECT_EQ(headerValue(request, "Content-Type"), "application/x-www-form-urlencoded");
    // The body is 16 + 1 + 9 = 26 bytes: the field name, the equals sign and the value.
    EXPECT_EQ(headerValue(request, "Content-Length"), "26");
    EXPECT_TRUE(request.endsWith("\r\n\r\nList-Unsubscribe=One-Click"));
    for (const QByteArray name : {"Cookie", "Authorization", "Proxy-Authorization"})
        EXPECT_TRUE(headerValue(request, name).isEmpty()) << name.constData();
}

TEST_F(OneClickTest, ARedirectIsAnAnswerNotARoadAndAnHTTPFailureIsAStatus)
{
    // Answers are used in order, one per request. The redirect goes to localhost, which SetUp
    // exempts, so the address check is not what keeps it from being followed.
    peer.answers = {"HTTP/1.1 302 Found\r\nLocation: https://localhost:1/elsewhere", "HTTP/1.1 404 Not Found",
                     "not http at all"};
    EXPECT_EQ(post(peer.url(QStringLiteral("/a"))).status, 302);
    EXPECT_EQ(post(peer.url(QStringLiteral("/b"))).status, 404);
    // A reply without a readable HTTP status gives -1.
    EXPECT_EQ(post(peer.url(QStringLiteral("/c"))).status, -1);
    EXPECT_EQ(peer.received.size(), 3); // the redirect was never followed
}

TEST_F(OneClickTest, PrivateAddressesAreRefusedBeforeAnyConnection)
{
    // Takes back the exemption from SetUp, so localhost is judged like any other host.
    UnsubscribeInfo::setPublicHostsForTests({});
    // Covers loopback by number, by name and as an IPv4-mapped address, then private,
    // carrier-shared, link-local and unique-local ranges. The last address is public, but its
    // plain http scheme is refused with the same kind.
    for (const char *url : {"https://127.0.0.1:%1/x", "https://localhost:%1/x", "https://10.1.2.3:%1/x",
                            "https://[::ffff:127.0.0.1]:%1/x", "https://100.64.0.9:%1/x", "https://169.254.1.1:%1/x",
                            "https://[fd00::1]:%1/x", "http://93.184.216.34:%1/x"}) {
        SCOPED_TRACE(url);
        // The port is the peer's own, so a loopback address that slipped through would show up in
        // peer.received.
        const OneClickUnsubscribe::Outcome outcome = post(QUrl(QString::fromLatin1(url).arg(peer.serverPort())));
        EXPECT_EQ(outcome.kind, OneClickUnsubscribe::Outcome::Kind::notPublic);
    }
    EXPECT_TRUE(peer.received.isEmpty());

    using OneClickUnsubscribe::isPublicAddress;
    EXPECT_TRUE(isPublicAddress(QHostAddress(QStringLiteral("93.184.216.34"))));
    EXPECT_TRUE(isPublicAddress(QHostAddress(QStringLiteral("100.128.0.1"))));
    EXPECT_TRUE(isPublicAddress(QHostAddress(QStringLiteral("2606:2800:220:1::1"))));
    for (const char *address : {"0.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "100.127.255.255",
                                "224.0.0.1", "255.255.255.255", "::1", "::", "fe80::1", "fc00::1",
                                "::ffff:8.8.8.8", "::8.8.8.8"})
        EXPECT_FALSE(isPublicAddress(QHostAddress(QString::fromLatin1(address)))) << address;
}

TEST_F(OneClickTest, TheNameOnTheCertificateMustBeTheLinksHost)
{
    // The peer's certificate names localhost and 127.0.0.1 only.
    OneClickPeer other(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(other.isListening());
    // With the address exempted, the request gets as far as the TLS handshake, where the name is
    // checked.
    UnsubscribeInfo::setPublicHostsForTests({QStringLiteral("127.0.0.2")});
    const OneClickUnsubscribe::Outcome outcome =
        post(QUrl(QStringLiteral("https://127.0.0.2:%1/x").arg(other.serverPort())));
    EXPECT_EQ(outcome.kind, OneClickUnsubscribe::Outcome::Kind::failed);
    EXPECT_TRUE(outcome.error.contains(QStringLiteral("host name"), Qt::CaseInsensitive)) << outcome.error.toStdString();
    // The peer lists a connection even when no request bytes arrive, so one empty entry means
    // connected but nothing sent.
    EXPECT_EQ(other.received.size(), 1);
    EXPECT_TRUE(other.received.first().isEmpty()); // nothing was sent over the refused connection
}

TEST_F(OneClickTest, TheStoreRecordsAnAcceptedRequestOnceAndOffersArchiveAll)
{
    MailMessage message = mail(1);
    message.listUnsubscribe = QStringLiteral("<") + peer.url(QStringLiteral("/leave")).toString()
        + QStringLiteral(">, <mailto:leave@example.org>");
    message.listUnsubscribeOneClick = true;
    store.setMessages({message, mail(2)});
    store.unsubscribe(message);
    // The sender is pending as soon as unsubscribe() returns, which is how the second press can be
    // ignored.
    EXPECT_EQ(store.unsubscribePending(), QSet<QString>{QStringLiteral("carol@example.org")});
    store.unsubscribe(message); // a second press while the request runs does nothing
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsubscribePending().isEmpty(); }, 30000));
    EXPECT_EQ(peer.received.size(), 1);
    EXPECT_EQ(store.unsubscribedSenders(), QSet<QString>{QStringLiteral("carol@example.org")});
    EXPECT_EQ(UnsubscribedSenderStore::all(), QSet<QString>{QStringLiteral("carol@example.org")});
    const auto &toast = ToastCenter::shared().current();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message, QStringLiteral("Unsubscribed from Carol Jones"));
    EXPECT_EQ(toast->actionTitle, QStringLiteral("Archive all"));
    // The two archived are this message and mail(2), which come from the same sender.
    ToastCenter::shared().performAction();
    EXPECT_EQ(toastText(), QStringLiteral("Archived 2 and muted carol@example.org"));

    // Done once, never again.
    store.unsubscribe(message);
    // Checked without waiting: a recorded sender must not become pending even briefly.
    EXPECT_TRUE(store.unsubscribePending().isEmpty());
    EXPECT_EQ(peer.received.size(), 1);
}

TEST_F(OneClickTest, ARefusedRequestLeavesTheSenderFreeToTryAgain)
{
    // Only the first request gets this answer. The second falls back to the peer's default, the
    // 200 seen in the first test.
    peer.answers = {"HTTP/1.1 500 Oops"};
    MailMessage message = mail(1);
    message.listUnsubscribe = QStringLiteral("<") + peer.url(QStringLiteral("/leave")).toString() + u'>';
    message.listUnsubscribeOneClick = true;
    store.unsubscribe(message);
    // Pending has to clear after a refusal too, or the second press below would be ignored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.unsubscribePending().isEmpty(); }, 30000));
    EXPECT_EQ(toastText(), QStringLiteral("The unsubscribe request was not accepted."));
    EXPECT_TRUE(store.unsubscribedSenders().isEmpty());
    store.unsubscribe(message);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.unsubscribedSenders().isEmpty(); }, 30000));
    EXPECT_EQ(peer.received.size(), 2);
}

} // namespace
} // namespace one_click_unsubscribe_test
