/*
 * Runs the local listener that catches the browser's redirect at the end of a Google sign-in,
 * using real sockets on the loopback addresses. The first parts check the two pure steps, reading
 * parameters out of a request and building the answer page. The rest connect a raw client and
 * follow one wait to its single outcome: a query, a timeout or a cancellation. Client and listener
 * share one thread, so nothing moves unless the test runs the event loop through runToEnd or
 * spinUntil. A waiting connection is answered only after waitForRedirect has started.
 */
#include "core/oauth/LoopbackRedirectServer.h"

#include "OAuthTestEnvironment.h"
#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QTcpSocket>

namespace loopback_redirect_server_test {

using namespace tavix;
using namespace std::chrono_literals;
using test::runToEnd;
using test::spinUntil;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// A browser's connection, driven by this thread's event loop like the listener itself.
class RawClient {
public:
    // Starts connecting at once and sends the request as soon as the connection is up. An empty
    // request therefore makes a browser that connects and stays silent.
    RawClient(quint16 port, QByteArray request, const QHostAddress &host = QHostAddress::LocalHost)
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket, [this, request] {
            m_connected = true;
            m_socket.write(request);
        });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] { m_closed = true; });
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket, [this](QAbstractSocket::SocketError error) {
            // The listener closing the connection is the normal end of an answer and is reported
            // as an error too, so it must not count as a failure. Other errors, such as a refused
            // connection, do.
            if (error != QAbstractSocket::RemoteHostClosedError)
                m_failed = true;
            // Set here as well, since a connection that was never established need not report a
            // disconnect, and a test waiting for the end would run into its limit.
            m_closed = true;
        });
        // Comes last so that the handlers are in place before the socket can report anything.
        m_socket.connectToHost(host, port);
    }

    // The whole answer, once the listener closed the connection.
    QByteArray answer()
    {
        // Spins the event loop rather than blocking, because the listener needs this same thread
        // to write its answer.
        EXPECT_TRUE(spinUntil([this] { return m_closed; })) << "the listener never closed the connection";
        return m_received;
    }
    bool connected() const { return m_connected; }
    bool closed() const { return m_closed; }
    bool failed() const { return m_failed; }
    const QByteArray &received() const { return m_received; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_connected = false;
    bool m_closed = false;
    bool m_failed = false;
};

QByteArray get(const QByteArray &target)
{
    // The empty line at the end completes the request head.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}

// Runs the task to its end and gives the error's text, or "no error" if it finished normally.
// Other exception types are not caught, so they fail the test instead of being mistaken for a
// sign-in error.
std::string errorOf(QCoro::Task<RedirectQuery> task)
{
    try {
        runToEnd(std::move(task));
    } catch (const GoogleOAuthError &error) {
        return error.errorDescription().toStdString();
    }
    return "no error";
}

// Replaces the shared clock for as long as the object lives, so a test can pass minutes of waiting
// in an instant. The destructor body runs before the member is destroyed, so the shared pointer is
// reset while the clock still exists. Declare it before the listener, which is then destroyed
// first.
struct InstalledTestClock {
    InstalledTestClock() { Clock::setShared(&clock); }
    ~InstalledTestClock() { Clock::setShared(nullptr); }
    TestClock clock;
};

} // namespace

// ---- Reading the query -------------------------------------------------------------------------

namespace {
struct QueryCase {
    const char *name;
    QString request;
    RedirectQuery expected;
};

void PrintTo(const QueryCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class RedirectQueryParse : public testing::TestWithParam<QueryCase> {};

TEST_P(RedirectQueryParse, TakesTheTargetsParameters)
{
    EXPECT_EQ(LoopbackRedirectServer::parseQuery(GetParam().request), GetParam().expected);
}

// Empty pieces vanish on both sides of the split: "=orphan" leaves one piece, which becomes a key
// with an empty value, while "=" and the gap in "&&" leave no entry. Only the first "=" separates,
// so "v=a=b" gives "a=b". Escapes are decoded as UTF-8, a plus sign stays a plus, and a value
// whose escapes cannot be decoded is kept as it was sent.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectQueryParse,
    testing::Values(
        QueryCase{"codeAndState", QString::fromLatin1(get("/?code=4/0Ab&state=xyz")),
                  {{QStringLiteral("code"), QStringLiteral("4/0Ab")}, {QStringLiteral("state"), QStringLiteral("xyz")}}},
        QueryCase{"anyPathAnyMethod", QStringLiteral("POST /callback/x?a=1 HTTP/1.0\r\n\r\n"),
                  {{QStringLiteral("a"), QStringLiteral("1")}}},
        QueryCase{"laterKeyWins", QStringLiteral("GET /?k=1&k=2 HTTP/1.1\r\n\r\n"), {{QStringLiteral("k"), QStringLiteral("2")}}},
        QueryCase{"keyWithoutEquals", QStringLiteral("GET /?flag&x= HTTP/1.1\r\n\r\n"),
                  {{QStringLiteral("flag"), QString()}, {QStringLiteral("x"), QString()}}},
        QueryCase{"leadingEqualsMakesAKey", QStringLiteral("GET /?=orphan&=&&y=1 HTTP/1.1\r\n\r\n"),
                  {{QStringLiteral("orphan"), QString()}, {QStringLiteral("y"), QStringLiteral("1")}}},
        QueryCase{"onlyFirstEqualsSplits", QStringLiteral("GET /?v=a=b HTTP/1.1\r\n\r\n"),
                  {{QStringLiteral("v"), QStringLiteral("a=b")}}},
        QueryCase{"percentDecodedPlusKept", QStringLiteral("GET /?p=a%2Fb+c%20d&u=%C3%A9 HTTP/1.1\r\n\r\n"),
                  {{QStringLiteral("p"), QStringLiteral("a/b+c d")}, {QStringLiteral("u"), QStringLiteral("\u00e9")}}},
        QueryCase{"invalidEscapeKeptRaw", QStringLiteral("GET /?bad=100%&worse=%zz&cut=%A HTTP/1.1\r\n\r\n"),
                  {{QStringLiteral("bad"), QStringLiteral("100%")},
                   {QStringLiteral("worse"), QStringLiteral("%zz")},
                   {QStringLiteral("cut"), QStringLiteral("%A")}}},
        QueryCase{"escapeNotUtf8KeptRaw", QStringLiteral("GET /?b=%FF HTTP/1.1\r\n\r\n"), {{QStringLiteral("b"), QStringLiteral("%FF")}}},
        QueryCase{"firstQuestionMarkStarts", QStringLiteral("GET /?a=1?b=2 HTTP/1.1\r\n\r\n"),
                  {{QStringLiteral("a"), QStringLiteral("1?b=2")}}},
        QueryCase{"noQuery", QString::fromLatin1(get("/favicon.ico")), {}},
        QueryCase{"oneWordLine", QStringLiteral("GET\r\n\r\n"), {}},
        QueryCase{"loneLineFeedsAreOneLine", QStringLiteral("GET /?a=1 HTTP/1.1\nHost: x\n\n"), {{QStringLiteral("a"), QStringLiteral("1")}}},
        QueryCase{"empty", QString(), {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RedirectPage, ContentLengthCountsTheBodyAndTheHeadIsFixed)
{
    for (const bool success : {true, false}) {
        const QByteArray answer = LoopbackRedirectServer::response(success);
        const qsizetype split = answer.indexOf("\r\n\r\n");
        ASSERT_GT(split, 0);
        // Skips the four bytes of the blank line, so `body` is exactly what Content-Length has to
        // count, in bytes rather than characters.
        const QByteArray body = answer.mid(split + 4);
        EXPECT_EQ(answer.left(split + 4), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        EXPECT_THAT(body.toStdString(), StartsWith("<!doctype html><html><head><meta charset=\"utf-8\"><title>"));
        EXPECT_THAT(body.toStdString(), testing::EndsWith("</p></div></body></html>"));
        const std::string heading = success ? "Signed in" : "Sign-in finished";
        EXPECT_THAT(body.toStdString(), HasSubstr("<title>" + heading + "</title>\n<style>"));
        EXPECT_THAT(body.toStdString(), HasSubstr("<h1>" + heading + "</h1><p>"));
        // Pins the page's line layout, so a changed template shows up here even if its texts stay
        // the same.
        EXPECT_EQ(body.count('\n'), 5);
    }
    EXPECT_THAT(LoopbackRedirectServer::response(true).toStdString(),
                HasSubstr("<p>You're signed in to Tavix Mail. You can close this tab and return to the app.</p>"));
    EXPECT_THAT(LoopbackRedirectServer::response(false).toStdString(),
                HasSubstr("<p>You can close this tab and return to Tavix Mail.</p>"));
}

// ---- One request, one outcome ------------------------------------------------------------------

namespace {
struct ServedCase {
    const char *name;
    QByteArray request;
    RedirectQuery expected;
    // True in the rows whose query has a code or an error. The page therefore says "Signed in"
    // even for a refusal, and a state alone is not enough.
    bool signedInPage;
};

void PrintTo(const ServedCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class FirstRequest : public testing::TestWithParam<ServedCase> {};

TEST_P(FirstRequest, EndsTheWaitWithItsQueryAndGetsThePage)
{
    const ServedCase &c = GetParam();
    LoopbackRedirectServer listener;
    // The port is known before any wait starts, which lets a sign-in address be built from it
    // first.
    ASSERT_GT(listener.port(), 0);
    RawClient browser(listener.port(), c.request);
    // Has to run before answer(): the client is already connecting, but the listener serves it
    // only during the wait.
    EXPECT_EQ(runToEnd(listener.waitForRedirect(240s)), c.expected);
    EXPECT_EQ(browser.answer(), LoopbackRedirectServer::response(c.signedInPage));
    listener.stop();
}

// The last rows show that the wait ends with whatever arrived. Silence or bytes that are not UTF-8
// give an empty query, and a head without its closing empty line is still read, so "code" comes
// out as 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstRequest,
    testing::Values(
        ServedCase{"codeAndState", get("/?code=abc&state=s1"),
                   {{QStringLiteral("code"), QStringLiteral("abc")}, {QStringLiteral("state"), QStringLiteral("s1")}}, true},
        ServedCase{"providerRefusal", get("/?error=access_denied&state=s1"),
                   {{QStringLiteral("error"), QStringLiteral("access_denied")}, {QStringLiteral("state"), QStringLiteral("s1")}},
                   true},
        ServedCase{"siteIcon", get("/favicon.ico"), {}, false},
        ServedCase{"stateOnly", get("/?state=s1"), {{QStringLiteral("state"), QStringLiteral("s1")}}, false},
        ServedCase{"silentConnection", QByteArray(), {}, false},
        ServedCase{"notUtf8", "GET /?code=\xff\xfe HTTP/1.1\r\n\r\n", {}, false},
        ServedCase{"headInPieces", "GET /?code=1 HTTP/1.1\r\n", {{QStringLiteral("code"), QStringLiteral("1")}}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LoopbackRedirectServer, OnlyTheFirstRequestIsServed)
{
    LoopbackRedirectServer listener;
    // Even a request for the site icon uses up the single turn, and the wait ends with an empty
    // query.
    RawClient first(listener.port(), get("/favicon.ico"));
    EXPECT_EQ(runToEnd(listener.waitForRedirect(240s)), RedirectQuery());
    first.answer();
    RawClient second(listener.port(), get("/?code=late&state=s"));
    // Waiting well beyond a served request's time shows the second connection is never answered.
    EXPECT_FALSE(spinUntil([&] { return !second.received().isEmpty(); }, 500ms));
    listener.stop();
}

TEST(LoopbackRedirectServer, ABrowserThatConnectsBeforeTheWaitIsServedOnceItStarts)
{
    LoopbackRedirectServer listener;
    RawClient early(listener.port(), get("/?code=early&state=s"));
    // Spinning without a wait gives the listener every chance to answer too early; the request has
    // to stay pending until the next line.
    EXPECT_FALSE(spinUntil([&] { return !early.received().isEmpty(); }, 200ms));
    EXPECT_EQ(runToEnd(listener.waitForRedirect(240s)).value(QStringLiteral("code")), QStringLiteral("early"));
    EXPECT_EQ(early.answer(), LoopbackRedirectServer::response(true));
}

TEST(LoopbackRedirectServer, AnswersOnTheIPv6LoopbackWithTheSamePort)
{
    LoopbackRedirectServer listener;
    RawClient browser(listener.port(), get("/?code=six&state=s"), QHostAddress::LocalHostIPv6);
    // The listener does not accept before the wait starts, but the system completes the connection.
    ASSERT_TRUE(spinUntil([&] { return browser.connected() || browser.failed(); }));
    // Decided before the wait begins, as without a connected browser nothing would end it short of
    // the time limit.
    if (browser.failed())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    EXPECT_EQ(runToEnd(listener.waitForRedirect(240s)).value(QStringLiteral("code")), QStringLiteral("six"));
}

TEST(LoopbackRedirectServer, GivesUpAfterTheTimeLimitButKeepsListeningUntilStopped)
{
    InstalledTestClock installed;
    LoopbackRedirectServer listener;
    // Started before the clock moves, so that the time limit is already sleeping on the test clock
    // when it advances.
    QCoro::Task<RedirectQuery> wait = listener.waitForRedirect(240s);
    installed.clock.advance(239s);
    // One sleeper left after 239 of 240 seconds means the limit is still pending; the next second
    // completes it.
    EXPECT_EQ(installed.clock.sleepers(), 1) << "the time limit ended early";
    EXPECT_FALSE(wait.isReady());
    installed.clock.advance(1s);
    EXPECT_EQ(errorOf(std::move(wait)), "Google denied the sign-in request. Timed out waiting for sign-in. Please try again.");

    // The outcome is decided; a browser arriving now is not served, but can still connect.
    RawClient late(listener.port(), get("/?code=late"));
    // The connection stays open without an answer, because the timeout ends the wait but does not
    // close the listening sockets. Only stop() below closes it, still without a byte sent.
    EXPECT_FALSE(spinUntil([&] { return late.closed(); }, 200ms));
    listener.stop();
    EXPECT_TRUE(spinUntil([&] { return late.closed(); }));
    EXPECT_TRUE(late.received().isEmpty());
}

TEST(LoopbackRedirectServer, StopEndsTheWaitAsCancelledAndClosesTheSocketsOnce)
{
    LoopbackRedirectServer listener;
    // Kept aside because the port is needed again after the listener has stopped.
    const quint16 port = listener.port();
    QCoro::Task<RedirectQuery> wait = listener.waitForRedirect(240s);
    // Queued on the event loop, so the stop arrives in the middle of the wait; calling it directly
    // here would not go through the running loop.
    QTimer::singleShot(0, &listener, [&listener] { listener.stop(); }); // once the wait runs
    EXPECT_EQ(errorOf(std::move(wait)), "Google sign-in was cancelled.");
    // A second stop has to be accepted without effect.
    listener.stop();

    RawClient refused(port, get("/?code=x"));
    EXPECT_TRUE(spinUntil([&] { return refused.closed(); }));
    // Tells a refused connection from one that was accepted and then closed, which would leave
    // this false.
    EXPECT_TRUE(refused.failed());
}

TEST(LoopbackRedirectServer, AWaitAfterStopEndsAtOnce)
{
    LoopbackRedirectServer listener;
    listener.stop();
    // No test clock is installed, so the cancellation has to come from the earlier stop and not
    // from the limit running out.
    EXPECT_EQ(errorOf(listener.waitForRedirect(240s)), "Google sign-in was cancelled.");
}

} // namespace loopback_redirect_server_test
