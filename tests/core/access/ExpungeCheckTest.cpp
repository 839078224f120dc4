/*
 * Checks which cached UIDs ExpungeCheck::expungedCachedUIDs declares gone from the server. For
 * each folder that has cached UIDs and a mailbox, the check selects it, asks for those UIDs with
 * UID SEARCH in groups of eighty, and compares the answer through ServerUIDWindow::absentUIDs. A
 * wrong "gone" would cost cached mail, so a folder whose SELECT or SEARCH gives no usable answer
 * must be missing from the result. Failures before the first folder are thrown instead. The
 * fixture runs the fake server and the client, and the time-out test replaces the shared clock as
 * well.
 */
#include "core/access/ExpungeCheck.h"

#include "core/model/MailClientError.h"
#include "core/store/MailboxValidityStore.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

#include <QScopeGuard>

#include <chrono>
#include <future>
#include <thread>

namespace expunge_check_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::IsEmpty;
using Gone = QMap<MailFolder, QSet<qint64>>;

namespace {

using Dialogue = IMAPFetchDialogue;

// Both ends are included: uids(161, 170) holds ten numbers. It is empty when first is above last.
QList<qint64> uids(qint64 first, qint64 last)
{
    QList<qint64> list;
    for (qint64 uid = first; uid <= last; ++uid)
        list.append(uid);
    return list;
}

// Builds the UID set of a search command, such as "1,2". For a scripted SEARCH reply the callers
// swap the commas for spaces.
QString joined(const QList<qint64> &list)
{
    QStringList pieces;
    for (const qint64 uid : list)
        pieces.append(QString::number(uid));
    return pieces.join(QLatin1Char(','));
}

// Without uidNext the UIDNEXT line is left out altogether, and the check then has nothing but the
// search result to go by.
QByteArray selectReply(quint32 validity, std::optional<qint64> uidNext)
{
    QByteArray reply = "* 3 EXISTS\r\n* OK [UIDVALIDITY " + QByteArray::number(validity) + "] UIDs valid\r\n";
    if (uidNext)
        reply += "* OK [UIDNEXT " + QByteArray::number(*uidNext) + "] Predicted next UID\r\n";
    return reply;
}

class ExpungeCheckTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }

    // Must run before check() and expectPlayed(): it starts the server that the account's port
    // leads to, and server is null until then.
    MailAccount serve(const Dialogue &dialogue)
    {
        server = std::make_unique<FakeServer>(dialogue.script());
        return scriptedAccount(server->port());
    }
    Gone check(const MailAccount &owner, const QMap<MailFolder, QList<qint64>> &cached)
    {
        return ExpungeCheck::expungedCachedUIDs(client, owner, MailAuthSession::password(QStringLiteral("secret")), cached);
    }
    void expectPlayed()
    {
        EXPECT_TRUE(server->waitUntilPlayed());
        EXPECT_THAT(server->failures(), IsEmpty());
    }

    // A pointer, because the script is known only inside the test and one test puts a second
    // server in the place of the first.
    std::unique_ptr<FakeServer> server;
    IMAPClient client;
};

// Drafts is missing on purpose: the first folder test caches a UID there and expects no command
// for it.
const QByteArray fourMailboxes = "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Trash\r\n"
                                 "* LIST () \"/\" Archive\r\n";

} // namespace

// A cached UID is gone if the search did not report it, or if it is not below the next UID, even
// when the search did report it.
TEST(ServerUIDWindowAbsentUIDs, GoneWhenNotReportedOrNotBelowTheNextUID)
{
    using W = ServerUIDWindow;
    EXPECT_EQ(W::absentUIDs({10, 11, 12}, {11}, std::nullopt), (QSet<qint64>{10, 12}));
    // 10 was not found. 12 was found, but it equals the next UID, a number the server has yet to
    // give out, so it counts as gone as well.
    EXPECT_EQ(W::absentUIDs({10, 11, 12}, {11, 12}, 12), (QSet<qint64>{10, 12}));
    EXPECT_EQ(W::absentUIDs({}, {1, 2}, 1), QSet<qint64>{});
    // Order and duplicates do not matter; a found UID the cache never asked about is not gone.
    EXPECT_EQ(W::absentUIDs({12, 10, 10, 11}, {11, 11, 99}, std::nullopt), (QSet<qint64>{10, 12}));
    // The next UID is an exclusive bound: with 3, the found UID 2 is still valid.
    EXPECT_EQ(W::absentUIDs({1, 2}, {1, 2}, 3), QSet<qint64>{});
}

TEST_F(ExpungeCheckTest, ReportsPerFolderOnlyWhatTheServerNoLongerHolds)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list(fourMailboxes)
        // Inbox: 11 was not reported, 12 is not below UIDNEXT; each UID is asked about once.
        .exchange(QStringLiteral("SELECT INBOX"), selectReply(7, 12))
        .exchange(QStringLiteral("UID SEARCH UID 10,11,12"), "* SEARCH 10 12\r\n")
        // Sent: a new generation of the mailbox; its cached UIDs are not asked about.
        .exchange(QStringLiteral("SELECT \"Sent\""), selectReply(7, std::nullopt))
        // Archive: the select fails.
        .exchange(QStringLiteral("SELECT \"Archive\""), {}, "NO [SERVERBUG] Internal error")
        // Trash: every cached UID is still there.
        .exchange(QStringLiteral("SELECT \"Trash\""), selectReply(3, std::nullopt))
        .exchange(QStringLiteral("UID SEARCH UID 2,4"), "* SEARCH 4 2\r\n");
    const MailAccount ada = serve(dialogue);
    // The inbox's 7 matches its SELECT reply, while sent's 5 meets a 7 and is skipped. Trash has
    // no saved generation and is still checked.
    MailboxValidityStore::save(ada.id, {{MailFolder::inbox, 7, false}, {MailFolder::sent, 5, false}});

    // QMap sorts by folder, so the order of these entries plays no part in the order of the
    // SELECTs. The doubled 10 and the descending 4, 2 must reach the server as "10,11,12" and
    // "2,4".
    const Gone gone = check(ada, {{MailFolder::inbox, {10, 10, 11, 12}},
                                  {MailFolder::sent, {1, 2}},
                                  {MailFolder::drafts, {3}}, // no mailbox on the server
                                  {MailFolder::starred, {8}}, // never a server mailbox
                                  {MailFolder::archive, {5}},
                                  {MailFolder::trash, {4, 2}}});
    // Trash lost nothing and has no entry at all, not an empty set.
    EXPECT_EQ(gone, (Gone{{MailFolder::inbox, {11, 12}}}));
    EXPECT_FALSE(client.isConnected());
    expectPlayed();
}

TEST_F(ExpungeCheckTest, AsksEightyUIDsAQueryInAscendingOrder)
{
    QList<qint64> cached = uids(1, 170);
    // Turned round so that the ascending order in the commands has to come from the check, not
    // from the input.
    std::reverse(cached.begin(), cached.end());
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .exchange(QStringLiteral("SELECT INBOX"), selectReply(1, std::nullopt))
        .exchange(QStringLiteral("UID SEARCH UID ") + joined(uids(1, 80)), "* SEARCH " + joined(uids(2, 80)).replace(u',', u' ').toUtf8() + "\r\n")
        .exchange(QStringLiteral("UID SEARCH UID ") + joined(uids(81, 160)), "* SEARCH " + joined(uids(81, 160)).replace(u',', u' ').toUtf8() + "\r\n")
        .exchange(QStringLiteral("UID SEARCH UID ") + joined(uids(161, 170)), "* SEARCH 161 162 163 164 165 166 167 168 169\r\n");
    const MailAccount ada = serve(dialogue);
    // 170 UIDs make queries of 80, 80 and 10. UID 1 is missing from the first reply and 170 from
    // the last, so the result must join what separate queries found.
    EXPECT_EQ(check(ada, {{MailFolder::inbox, cached}}), (Gone{{MailFolder::inbox, {1, 170}}}));
    expectPlayed();
}

namespace {

// One unusable answer to a search: untagged holds the lines before the tagged one, and status is
// the tagged line without its tag.
struct SearchFailureCase {
    const char *name;
    QByteArray untagged;
    QByteArray status;
};
void PrintTo(const SearchFailureCase &row, std::ostream *out) { *out << row.name; }

class SearchFailure : public ExpungeCheckTest, public testing::WithParamInterface<SearchFailureCase> {};

// One more number than a reply may hold, none of them asked about.
QByteArray searchPastTheEntryCeiling()
{
    QByteArray line = "* SEARCH";
    // The upper end is included, so the loop writes entryCeiling + 1 numbers. Starting at 1000
    // keeps the cached 1 and 2 out of the reply: were it believed, both would look gone.
    for (qint64 uid = 1000; uid <= 1000 + IMAPWire::entryCeiling; ++uid)
        line += ' ' + QByteArray::number(uid);
    return line + "\r\n";
}

} // namespace

// A query that tells nothing keeps the folder's cached mail; the next folder is still checked.
TEST_P(SearchFailure, SkipsTheFolder)
{
    // The two folders show the line between no answer and an empty one. The inbox gets no usable
    // SEARCH line and is left out, while the bare "* SEARCH" for Sent is a valid reply with no
    // hits, so UID 3 is gone.
    const SearchFailureCase &row = GetParam();
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .exchange(QStringLiteral("UID SEARCH UID 1,2"), row.untagged, row.status)
        .select(QStringLiteral("\"Sent\""), 1)
        .exchange(QStringLiteral("UID SEARCH UID 3"), "* SEARCH\r\n");
    const MailAccount ada = serve(dialogue);
    EXPECT_EQ(check(ada, {{MailFolder::inbox, {1, 2}}, {MailFolder::sent, {3}}}), (Gone{{MailFolder::sent, {3}}}));
    expectPlayed();
}

INSTANTIATE_TEST_SUITE_P(ExpungeCheck, SearchFailure,
                         testing::Values(SearchFailureCase{"OnlyTheTaggedOK", {}, "OK Search completed"},
                                         SearchFailureCase{"TaggedNO", {}, "NO Search failed"},
                                         SearchFailureCase{"TaggedBAD", {}, "BAD Error in IMAP command"},
                                         SearchFailureCase{"OtherUntaggedLinesOnly", "* 4 EXISTS\r\n", "OK done"},
                                         SearchFailureCase{"FarMoreNumbersThanOneReplyHolds",
                                                           searchPastTheEntryCeiling(), "OK done"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Folders without UIDs are not selected: the script ends after the listing.
TEST_F(ExpungeCheckTest, NothingCachedStillSignsInAndListsThenAnswersEmpty)
{
    Dialogue dialogue;
    dialogue.signIn().list("* LIST () \"/\" INBOX\r\n");
    const MailAccount ada = serve(dialogue);
    EXPECT_THAT(check(ada, {{MailFolder::inbox, {}}, {MailFolder::sent, {}}}), IsEmpty());
    EXPECT_FALSE(client.isConnected());
    expectPlayed();
}

TEST_F(ExpungeCheckTest, FailuresBeforeTheFoldersAreThrownAndCloseTheConnection)
{
    Dialogue dialogue;
    dialogue.signIn().exchange(QStringLiteral("LIST \"\" \"*\""), {}, "NO [UNAVAILABLE] List failed");
    const MailAccount ada = serve(dialogue);
    try {
        check(ada, {{MailFolder::inbox, {1}}});
        FAIL() << "a failed mailbox listing passed";
    } catch (const MailClientError &error) {
        // The error carries the server's tagged line whole, tag included.
        EXPECT_EQ(error, MailClientError::protocolError(QStringLiteral("A003 NO [UNAVAILABLE] List failed")));
    }
    EXPECT_FALSE(client.isConnected());
    expectPlayed();

    // Replaces the first server with one that refuses the login. The same client connects again,
    // and its tags must start over at A001.
    server = std::make_unique<FakeServer>(parseScript(
        QStringLiteral("S: * OK IMAP ready\nC: A001 STARTTLS\nS: A001 OK Begin TLS now\nstarttls\n"
                       "C: A002 LOGIN \"ada@example.com\" \"secret\"\nS: A002 NO [AUTHENTICATIONFAILED] Authentication failed.\n")));
    try {
        check(scriptedAccount(server->port()), {{MailFolder::inbox, {1}}});
        FAIL() << "a refused sign-in passed";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed);
    }
    EXPECT_FALSE(client.isConnected());
    expectPlayed();
}

// A query that times out drops the connection: every later folder fails its select and is left
// out, and the folders checked before still count.
TEST_F(ExpungeCheckTest, AQueryTimeOutKeepsWhatWasFoundBefore)
{
    TestClock clock;
    Clock::setShared(&clock);
    // Restores the real clock on every way out, the FAIL below included. Being declared after
    // clock, it runs before clock is destroyed.
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Trash\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .exchange(QStringLiteral("UID SEARCH UID 1,2"), "* SEARCH 2\r\n")
        .select(QStringLiteral("\"Sent\""), 1);
    Script script = dialogue.script();
    // Two SELECTs and one SEARCH after the three opening commands bring the search in Sent to
    // A007. The silence after it is what the client has to time out on.
    script.append({ScriptStep::Kind::Expect, "A007 UID SEARCH UID 5"});
    script.append({ScriptStep::Kind::Silence, {}});
    server = std::make_unique<FakeServer>(script);
    const MailAccount ada = scriptedAccount(server->port());

    // The check blocks while it waits for the server, so it runs on its own thread and leaves this
    // one free to move the clock.
    auto outcome = std::async(std::launch::async, [&] {
        return check(ada, {{MailFolder::inbox, {1, 2}}, {MailFolder::sent, {5}}, {MailFolder::trash, {9}}});
    });
    // Time moves only once the client waits for the query's answer.
    EXPECT_TRUE(server->waitUntilReceived("A007 UID SEARCH UID 5") && clock.waitForSleepers(1, 10s));
    // Each round that finds the check still running moves virtual time on by 21 seconds. The real
    // deadline keeps the loop from running for ever if the query never gives up.
    const auto realDeadline = std::chrono::steady_clock::now() + 10s;
    while (outcome.wait_for(20ms) != std::future_status::ready && std::chrono::steady_clock::now() < realDeadline)
        clock.advance(21s);
    if (outcome.wait_for(0s) != std::future_status::ready) {
        // The future's destructor waits for its thread, so the client has to be abandoned first or
        // leaving the test could hang.
        client.abandon();
        FAIL() << "the query did not time out";
    }
    EXPECT_EQ(outcome.get(), (Gone{{MailFolder::inbox, {1}}}));
    EXPECT_FALSE(client.isConnected());
    // A008 would be the next tag; with the connection dropped, the SELECT for Trash must not reach
    // the server.
    EXPECT_FALSE(server->received().contains("A008 SELECT \"Trash\""));
    EXPECT_THAT(server->failures(), IsEmpty());
}

} // namespace expunge_check_test
