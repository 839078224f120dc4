// The replay of pending changes against scripted servers: selection runs, read and star changes
// sent together, moves with and without MOVE or COPYUID, refusals of one change, reset and missing
// mailboxes.
#include "core/access/MutationReplay.h"

#include "core/model/MailClientError.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace mutation_replay_test {

using namespace tavix;
using namespace tavix::test;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;
using Case = MailClientError::Case;
using Dialogue = IMAPFetchDialogue;

namespace {

const QByteArray everyMailbox = "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Trash\r\n"
                                "* LIST () \"/\" Archive\r\n";

MailAuthSession password()
{
    return MailAuthSession::password(QStringLiteral("secret"));
}

class MutationReplayTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }

    // A fresh id per test keeps the stored validities of the tests apart.
    MailAccount accountOn(const FakeServer &server) const
    {
        return MailAccount::make({.id = accountId,
                                  .email = QStringLiteral("ada@example.com"),
                                  .imapHost = QStringLiteral("127.0.0.1"),
                                  .imapPort = server.port()});
    }
    QString id(MailFolder folder, qint64 uid) const { return StoredMessageRef::makeId(accountId, folder, uid); }
    MailMutation change(MailFolder folder, qint64 uid, MailMutationKind kind) const
    {
        return change(id(folder, uid), kind);
    }
    MailMutation change(const QString &messageId, MailMutationKind kind) const
    {
        return MailMutation{QUuid::createUuid(), accountId, messageId, kind, 0};
    }

    MutationFlushResult replay(FakeServer &server, const QList<MailMutation> &changes)
    {
        IMAPClient client;
        MutationFlushResult result = MutationReplay::applyMutations(client, accountOn(server), password(), changes);
        EXPECT_FALSE(client.isConnected());
        EXPECT_TRUE(server.waitUntilPlayed());
        EXPECT_THAT(server.failures(), IsEmpty());
        return result;
    }

    static QList<QUuid> ids(const QList<MailMutation> &changes, const QList<qsizetype> &indexes)
    {
        QList<QUuid> result;
        for (const qsizetype index : indexes)
            result.append(changes[index].id);
        return result;
    }

    QUuid accountId = QUuid::createUuid();
};

using Seen = MailMutationKind::Seen;
using Flagged = MailMutationKind::Flagged;
using Move = MailMutationKind::Move;
using Delete = MailMutationKind::Delete;

} // namespace

TEST_F(MutationReplayTest, AnEmptyListStillSignsInAndLists)
{
    Dialogue dialogue;
    dialogue.signIn().list(everyMailbox);
    FakeServer server(dialogue.script());
    EXPECT_EQ(replay(server, {}), MutationFlushResult{});
}

TEST_F(MutationReplayTest, ChangesOfOneMailboxShareOneSelect)
{
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 1, Seen{true}),
        change(MailFolder::inbox, 2, Seen{false}),
        change(QStringLiteral("mindful-1234"), Seen{true}), // not a server message: settled unsent
        change(StoredMessageRef::makeId(QUuid::createUuid(), MailFolder::inbox, 5), Seen{true}), // another account
        change(MailFolder::inbox, 3, Flagged{true}),
        change(MailFolder::archive, 9, Flagged{false}),
        change(MailFolder::archive, 9, Delete{true}),
        change(MailFolder::archive, 10, Seen{true}),
    };
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"))
        .exchange(QStringLiteral("UID STORE 2 -FLAGS (\\Seen)"))
        .exchange(QStringLiteral("UID STORE 3 +FLAGS (\\Flagged)"))
        .select(QStringLiteral("\"Archive\""), 8)
        .exchange(QStringLiteral("UID STORE 9 -FLAGS (\\Flagged)"))
        .exchange(QStringLiteral("UID STORE 9 +FLAGS (\\Deleted)"))
        .exchange(QStringLiteral("UID EXPUNGE 9"), "* 1 EXPUNGE\r\n")
        // After a permanent delete the mailbox is selected again.
        .select(QStringLiteral("\"Archive\""), 8)
        .exchange(QStringLiteral("UID STORE 10 +FLAGS (\\Seen)"));
    FakeServer server(dialogue.script());

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1, 2, 3, 4, 5, 6, 7})));
    EXPECT_THAT(result.remaps, IsEmpty());
    EXPECT_THAT(result.invalidatedFolders, IsEmpty());
}

TEST_F(MutationReplayTest, LaterChangesFollowAMessageToTheUIDTheServerReported)
{
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 4, Move{MailFolder::archive}),
        change(MailFolder::inbox, 4, Seen{true}),
        change(MailFolder::inbox, 4, Delete{false}),
        change(MailFolder::inbox, 4, Flagged{true}),
    };
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID MOVE 4 \"Archive\""), "* OK [COPYUID 8 4 120] Moved\r\n* 2 EXPUNGE\r\n")
        .select(QStringLiteral("\"Archive\""), 8)
        .exchange(QStringLiteral("UID STORE 120 +FLAGS (\\Seen)"))
        .exchange(QStringLiteral("UID MOVE 120 \"Trash\""), {}, "OK [COPYUID 9 120 31] Moved")
        .select(QStringLiteral("\"Trash\""), 9)
        .exchange(QStringLiteral("UID STORE 31 +FLAGS (\\Flagged)"));
    FakeServer server(dialogue.script());

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1, 2, 3})));
    // One message moved twice: the chain runs from its first id to its last.
    const QHash<QString, QString> expected{{id(MailFolder::inbox, 4), id(MailFolder::archive, 120)},
                                           {id(MailFolder::archive, 120), id(MailFolder::trash, 31)}};
    EXPECT_EQ(result.remaps, expected);
}

TEST_F(MutationReplayTest, AServerWithoutMoveCopiesAndRemovesTheOriginal)
{
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 4, Move{MailFolder::archive}),
        change(MailFolder::inbox, 4, Seen{true}),
        change(MailFolder::inbox, 6, Delete{false}),
        change(MailFolder::inbox, 6, Flagged{true}),
    };
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID MOVE 4 \"Archive\""), {}, "BAD Unknown command MOVE")
        .exchange(QStringLiteral("UID COPY 4 \"Archive\""), {}, "OK Copy completed") // no COPYUID
        .exchange(QStringLiteral("UID STORE 4 +FLAGS (\\Deleted)"))
        // Without UIDPLUS the original stays marked deleted, and the move still counts.
        .exchange(QStringLiteral("UID EXPUNGE 4"), {}, "BAD Unknown command EXPUNGE")
        // The message's UID in the archive is unknown: its read change waits for the next sync.
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID MOVE 6 \"Trash\""), {}, "NO [CANNOT] Not supported")
        .exchange(QStringLiteral("UID COPY 6 \"Trash\""), {}, "OK [COPYUID 9 6 40] Copy completed")
        .exchange(QStringLiteral("UID STORE 6 +FLAGS (\\Deleted)"))
        .exchange(QStringLiteral("UID EXPUNGE 6"))
        .select(QStringLiteral("\"Trash\""), 9)
        .exchange(QStringLiteral("UID STORE 40 +FLAGS (\\Flagged)"));
    FakeServer server(dialogue.script());

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 2, 3})));
    const QHash<QString, QString> expected{{id(MailFolder::inbox, 6), id(MailFolder::trash, 40)}};
    EXPECT_EQ(result.remaps, expected);
}

namespace {

struct RefusalCase {
    const char *name;
    QByteArray answer; // to the second change; empty: the connection drops instead
    // What the server sees after it; the third change is of the same message, the fourth not.
    QList<std::pair<QString, QByteArray>> rest;
    QList<qsizetype> settled;
    QList<qsizetype> failed; // the unsettled ones that count an attempt
    std::optional<Case> thrown = std::nullopt;
};

void PrintTo(const RefusalCase &row, std::ostream *out)
{
    *out << row.name;
}

class MutationReplayRefusalTest : public MutationReplayTest, public testing::WithParamInterface<RefusalCase> {};

} // namespace

TEST_P(MutationReplayRefusalTest, OneChangeFailing)
{
    const RefusalCase &row = GetParam();
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 1, Seen{true}),
        change(MailFolder::inbox, 2, Flagged{true}),
        change(MailFolder::inbox, 2, Seen{true}),
        change(MailFolder::inbox, 3, Seen{true}),
    };
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"));
    Script script;
    if (row.answer.isEmpty()) {
        script = dialogue.script();
        script.append({ScriptStep::Kind::Expect, "A006 UID STORE 2 +FLAGS (\\Flagged)"});
        script.append({ScriptStep::Kind::Close, {}});
    } else {
        dialogue.exchange(QStringLiteral("UID STORE 2 +FLAGS (\\Flagged)"), {}, row.answer);
        for (const auto &[command, answer] : row.rest)
            dialogue.exchange(command, {}, answer);
        script = dialogue.script();
    }
    FakeServer server(script);

    IMAPClient client;
    try {
        const MutationFlushResult result = MutationReplay::applyMutations(client, accountOn(server), password(), changes);
        EXPECT_FALSE(row.thrown) << "nothing was thrown";
        EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, row.settled)));
        EXPECT_THAT(result.failed, UnorderedElementsAreArray(ids(changes, row.failed)));
    } catch (const MailClientError &error) {
        ASSERT_TRUE(row.thrown) << error.errorDescription().toStdString();
        EXPECT_EQ(error.errorCase(), *row.thrown);
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MutationReplayRefusalTest,
    testing::Values(
        // A refused change waits with the later changes of its message; the others go on. Only the
        // refused one failed: the one held behind it did not.
        RefusalCase{"No", "NO [SERVERBUG] Internal error", {{QStringLiteral("UID STORE 3 +FLAGS (\\Seen)"), "OK done"}},
                    {0, 3}, {1}},
        RefusalCase{"Bad", "BAD Error in IMAP command", {{QStringLiteral("UID STORE 3 +FLAGS (\\Seen)"), "OK done"}},
                    {0, 3}, {1}},
        // A message the server no longer has needs no further replay. The read changes of 2 and 3
        // share one command; refused, each goes again alone.
        RefusalCase{"MissingMessage",
                    "NO [NONEXISTENT] No such message",
                    {{QStringLiteral("UID STORE 2,3 +FLAGS (\\Seen)"), "NO [NONEXISTENT] No such message"},
                     {QStringLiteral("UID STORE 2 +FLAGS (\\Seen)"), "NO [NONEXISTENT] No such message"},
                     {QStringLiteral("UID STORE 3 +FLAGS (\\Seen)"), "OK done"}},
                    {0, 1, 2, 3}, {}},
        // A broken connection ends the call with what it settled; the change under way failed,
        // the ones never reached did not.
        RefusalCase{"ConnectionLost", {}, {}, {0}, {1}},
        RefusalCase{"SignInRevoked", "NO [AUTHENTICATIONFAILED] Session expired", {}, {}, {}, Case::authenticationFailed}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

namespace {

struct BatchCase {
    const char *name;
    // After the grouped read change, a script step per command; an empty answer drops the
    // connection after that command.
    QList<std::pair<QString, QByteArray>> steps;
    QList<qsizetype> settled;
    QList<qsizetype> failed;
};

void PrintTo(const BatchCase &row, std::ostream *out)
{
    *out << row.name;
}

class MutationReplayBatchTest : public MutationReplayTest, public testing::WithParamInterface<BatchCase> {};

} // namespace

// Read and star changes of one mailbox go as one STORE per flag and value, in the order the
// batches were begun; a refused batch is sent again message by message.
TEST_P(MutationReplayBatchTest, ReadAndStarChangesShareACommand)
{
    const BatchCase &row = GetParam();
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 1, Seen{true}),
        change(MailFolder::inbox, 2, Seen{true}),
        change(MailFolder::inbox, 2, Flagged{true}),
        change(MailFolder::inbox, 3, Seen{true}),
        change(MailFolder::inbox, 3, Flagged{true}),
        change(MailFolder::inbox, 4, Seen{false}),
    };
    Dialogue dialogue;
    dialogue.signIn().list(everyMailbox).select(QStringLiteral("INBOX"), 7);
    Script script;
    bool dropped = false;
    for (qsizetype step = 0; step < row.steps.size() && !dropped; ++step) {
        const auto &[command, answer] = row.steps[step];
        if (!answer.isEmpty()) {
            dialogue.exchange(command, {}, answer);
            continue;
        }
        // Sign-in, listing and SELECT took the tags up to A004.
        script = dialogue.script();
        const QString tag = QStringLiteral("A%1 ").arg(5 + step, 3, 10, QLatin1Char('0'));
        script.append({ScriptStep::Kind::Expect, (tag + command).toUtf8()});
        script.append({ScriptStep::Kind::Close, {}});
        dropped = true;
    }
    if (!dropped)
        script = dialogue.script();
    FakeServer server(script);

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, row.settled)));
    EXPECT_THAT(result.failed, UnorderedElementsAreArray(ids(changes, row.failed)));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MutationReplayBatchTest,
    testing::Values(
        BatchCase{"Accepted",
                  {{QStringLiteral("UID STORE 1,2,3 +FLAGS (\\Seen)"), "OK done"},
                   {QStringLiteral("UID STORE 2,3 +FLAGS (\\Flagged)"), "OK done"},
                   {QStringLiteral("UID STORE 4 -FLAGS (\\Seen)"), "OK done"}},
                  {0, 1, 2, 3, 4, 5}, {}},
        // 2 is refused on its own: its star change waits behind it, everything else goes on.
        BatchCase{"OneRefusedInTheMiddle",
                  {{QStringLiteral("UID STORE 1,2,3 +FLAGS (\\Seen)"), "NO [SERVERBUG] Internal error"},
                   {QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"), "OK done"},
                   {QStringLiteral("UID STORE 2 +FLAGS (\\Seen)"), "NO [SERVERBUG] Internal error"},
                   {QStringLiteral("UID STORE 3 +FLAGS (\\Seen)"), "OK done"},
                   {QStringLiteral("UID STORE 3 +FLAGS (\\Flagged)"), "OK done"},
                   {QStringLiteral("UID STORE 4 -FLAGS (\\Seen)"), "OK done"}},
                  {0, 3, 4, 5}, {1}},
        // Every change of the command was under way; the later batches were never reached.
        BatchCase{"ConnectionLost", {{QStringLiteral("UID STORE 1,2,3 +FLAGS (\\Seen)"), {}}}, {}, {0, 1, 3}},
        BatchCase{"ConnectionLostInTheSecondBatch",
                  {{QStringLiteral("UID STORE 1,2,3 +FLAGS (\\Seen)"), "OK done"},
                   {QStringLiteral("UID STORE 2,3 +FLAGS (\\Flagged)"), {}}},
                  {0, 1, 3}, {2, 4}}),
    [](const testing::TestParamInfo<BatchCase> &info) { return std::string(info.param.name); });

TEST_F(MutationReplayTest, AResetMailboxSettlesItsChangesUnsent)
{
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 1, Seen{true}),
        change(MailFolder::inbox, 3, Seen{true}),
        change(MailFolder::archive, 7, Seen{true}),
        change(MailFolder::inbox, 2, Delete{true}),
        // Batched after the reset was found: settled without another SELECT.
        change(MailFolder::inbox, 4, Flagged{true}),
        change(MailFolder::inbox, 5, Flagged{true}),
    };
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 6)
        .select(QStringLiteral("\"Archive\""), 3)
        .exchange(QStringLiteral("UID STORE 7 +FLAGS (\\Seen)"));
    FakeServer server(dialogue.script());
    MailboxValidityStore::save(accountId, {{MailFolder::inbox, 5, false}, {MailFolder::archive, 3, false}});

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1, 2, 3, 4, 5})));
    EXPECT_THAT(result.invalidatedFolders, UnorderedElementsAre(MailFolder::inbox));
}

TEST_F(MutationReplayTest, AChangeWithoutItsMailboxWaitsWhileTheOthersGoOn)
{
    const QList<MailMutation> changes{
        change(MailFolder::archive, 3, Seen{true}),             // no source mailbox
        change(MailFolder::inbox, 1, Delete{false}),            // no trash
        change(MailFolder::inbox, 2, Move{MailFolder::archive}), // no archive
        change(MailFolder::inbox, 1, Seen{true}),               // waits behind its message's delete
        change(MailFolder::sent, 4, Seen{true}),
    };
    // Nothing is sent for the inbox: each of its changes waits on a mailbox the server lacks.
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n")
        .select(QStringLiteral("\"Sent\""), 2)
        .exchange(QStringLiteral("UID STORE 4 +FLAGS (\\Seen)"));
    FakeServer server(dialogue.script());

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {4})));
    // Nothing was tried, so nothing failed; the missing destinations are named.
    EXPECT_THAT(result.failed, IsEmpty());
    EXPECT_THAT(result.missingMailboxes, UnorderedElementsAre(MailFolder::trash, MailFolder::archive));
}

// A held move whose message is not in its destination any more: a later move of ours (made before
// the answers were lost) or another client's took it on. It is found where the later move put it,
// that move is then already done, and the read change goes to the UID it has there.
TEST_F(MutationReplayTest, AHeldMessageIsSoughtInItsDestinationThenWhereItsLaterMovesLead)
{
    MailMutation held = change(MailFolder::inbox, 4, Move{MailFolder::archive});
    held.held = MailMutationHold{MailFolder::archive, QStringLiteral("Lunch@Example.com")};
    const QList<MailMutation> changes{
        held,
        change(MailFolder::inbox, 4, Move{MailFolder::trash}),
        change(MailFolder::inbox, 4, Seen{true}),
        change(MailFolder::inbox, 6, Seen{true}),
    };
    const QString search = QStringLiteral("UID SEARCH HEADER Message-ID \"<Lunch@Example.com>\"");
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(search, "* SEARCH 31 33\r\n")
        .exchange(QStringLiteral("UID STORE 33 +FLAGS (\\Seen)"))
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 6 +FLAGS (\\Seen)"));
    FakeServer server(dialogue.script());

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1, 2, 3})));
    EXPECT_EQ(result.remaps, (QHash<QString, QString>{{id(MailFolder::inbox, 4), id(MailFolder::trash, 33)}}));
    EXPECT_THAT(result.heldLost, IsEmpty());
    EXPECT_THAT(result.failed, IsEmpty());
}

// After a kill took a replay's answer away, the journal may name a message by a UID a move already
// left (its changes made under two ids). The server answers OK to a STORE on a UID it no longer
// has, so a read or star change would be settled without reaching anything: the message is asked
// for first, found by its Message-ID where it is, and its changes, moves too, follow it there. One
// still where it was, or without a Message-ID, is sent to as before.
TEST_F(MutationReplayTest, AReadOrStarChangeOfAMessageThatLeftItsUIDFollowsItsMessageID)
{
    const QList<MailMutation> changes{
        change(MailFolder::trash, 9, Flagged{true}),
        change(MailFolder::trash, 9, Move{MailFolder::archive}),
        change(MailFolder::trash, 12, Seen{true}),
        change(MailFolder::inbox, 6, Seen{true}), // no Message-ID known: not asked for
    };
    const QHash<QString, QString> internetMessageIds{{id(MailFolder::trash, 9), QStringLiteral("<Lunch@Example.com>")},
                                                     {id(MailFolder::trash, 12), QStringLiteral("<Tea@Example.com>")}};
    const QString search = QStringLiteral("UID SEARCH HEADER Message-ID \"<Lunch@Example.com>\"");
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(QStringLiteral("UID SEARCH UID 9,12"), "* SEARCH 12\r\n")
        // Its old folder first, then where its later moves lead, then the Inbox.
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("INBOX"), 7)
        .exchange(search, "* SEARCH 30\r\n")
        .exchange(QStringLiteral("UID STORE 30 +FLAGS (\\Flagged)"))
        .exchange(QStringLiteral("UID MOVE 30 \"Archive\""), "* OK [COPYUID 9 30 41] Moved\r\n* 2 EXPUNGE\r\n")
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(QStringLiteral("UID STORE 12 +FLAGS (\\Seen)"))
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 6 +FLAGS (\\Seen)"));
    FakeServer server(dialogue.script());

    IMAPClient client;
    const MutationFlushResult result =
        MutationReplay::applyMutations(client, accountOn(server), password(), changes, internetMessageIds);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1, 2, 3})));
    EXPECT_EQ(result.remaps, (QHash<QString, QString>{{id(MailFolder::trash, 9), id(MailFolder::inbox, 30)},
                                                      {id(MailFolder::inbox, 30), id(MailFolder::archive, 41)}}));
    EXPECT_THAT(result.failed, IsEmpty());
}

// The cache may have saved a message under the id a settled move left (the kill came after the
// journal heard of the move, before the cache did): a move back to the folder that id names would
// settle as done. The message is asked for, found by its Message-ID, and moved from where it is.
TEST_F(MutationReplayTest, AMoveToTheFolderAnIdNamesOfAMessageThatLeftItGoesFromWhereItIs)
{
    const QList<MailMutation> changes{change(MailFolder::inbox, 8, Move{MailFolder::inbox})};
    const QHash<QString, QString> internetMessageIds{{id(MailFolder::inbox, 8), QStringLiteral("<Tea@Example.com>")}};
    const QString search = QStringLiteral("UID SEARCH HEADER Message-ID \"<Tea@Example.com>\"");
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID SEARCH UID 8"), "* SEARCH\r\n")
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(search, "* SEARCH 50\r\n")
        .exchange(QStringLiteral("UID MOVE 50 \"INBOX\""), "* OK [COPYUID 7 50 61] Moved\r\n* 3 EXPUNGE\r\n");
    FakeServer server(dialogue.script());

    IMAPClient client;
    const MutationFlushResult result =
        MutationReplay::applyMutations(client, accountOn(server), password(), changes, internetMessageIds);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0})));
    EXPECT_EQ(result.remaps, (QHash<QString, QString>{{id(MailFolder::inbox, 8), id(MailFolder::trash, 50)},
                                                      {id(MailFolder::trash, 50), id(MailFolder::inbox, 61)}}));
}

// One message under two ids in the journal (the store listed the server's copy while the move of
// the local one still waited for its lost answer): a change made under the second id after the
// move waits while the move is held, since it would otherwise reach the message before the
// changes held behind the move, and an older value would win. A change that came before the move
// goes on.
TEST_F(MutationReplayTest, ALaterChangeUnderAnotherIdOfAHeldMessageWaitsWithIt)
{
    const QList<MailMutation> changes{
        change(MailFolder::archive, 20, Flagged{true}),
        change(MailFolder::inbox, 4, Move{MailFolder::archive}),
        change(MailFolder::inbox, 4, Seen{true}),
        change(MailFolder::archive, 20, Flagged{false}),
    };
    const QHash<QString, QString> internetMessageIds{{id(MailFolder::archive, 20), QStringLiteral("<Lunch@Example.com>")},
                                                     {id(MailFolder::inbox, 4), QStringLiteral("<lunch@example.com>")}};
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(QStringLiteral("UID SEARCH UID 20"), "* SEARCH 20\r\n")
        .exchange(QStringLiteral("UID STORE 20 +FLAGS (\\Flagged)"))
        .select(QStringLiteral("INBOX"), 7)
        // Moved, with no new UID said: held.
        .exchange(QStringLiteral("UID MOVE 4 \"Archive\""), "* 1 EXPUNGE\r\n");
    FakeServer server(dialogue.script());

    IMAPClient client;
    const MutationFlushResult result =
        MutationReplay::applyMutations(client, accountOn(server), password(), changes, internetMessageIds);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1})));
    EXPECT_THAT(result.movedWithoutUID.keys(), UnorderedElementsAreArray(ids(changes, {1})));
    EXPECT_THAT(result.failed, IsEmpty());
}

// A held move found again, with later changes of its message under a second id whose UID is gone
// (an earlier replay, its answer lost, moved the message on): those follow it too, in the order
// they were made, so the last move made is where the message ends.
TEST_F(MutationReplayTest, AHeldMessageFoundAgainTakesItsChangesUnderAnIdItHasLeft)
{
    MailMutation held = change(MailFolder::trash, 96, Move{MailFolder::inbox});
    held.held = MailMutationHold{MailFolder::inbox, QStringLiteral("<Lunch@Example.com>"), false};
    const QList<MailMutation> changes{
        held,
        change(MailFolder::trash, 96, Move{MailFolder::archive}),
        change(MailFolder::inbox, 14, Move{MailFolder::trash}),
    };
    const QHash<QString, QString> internetMessageIds{{id(MailFolder::trash, 96), QStringLiteral("<Lunch@Example.com>")},
                                                     {id(MailFolder::inbox, 14), QStringLiteral("<Lunch@Example.com>")}};
    const QString search = QStringLiteral("UID SEARCH HEADER Message-ID \"<Lunch@Example.com>\"");
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(search, "* SEARCH\r\n")
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(search, "* SEARCH 47\r\n")
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID SEARCH UID 14"), "* SEARCH\r\n")
        .select(QStringLiteral("\"Trash\""), 5)
        .exchange(QStringLiteral("UID MOVE 47 \"Archive\""), "* 1 EXPUNGE\r\n", "OK [COPYUID 9 47 60] Moved")
        .select(QStringLiteral("\"Archive\""), 9)
        .exchange(QStringLiteral("UID MOVE 60 \"Trash\""), "* 1 EXPUNGE\r\n", "OK [COPYUID 5 60 48] Moved");
    FakeServer server(dialogue.script());

    IMAPClient client;
    const MutationFlushResult result =
        MutationReplay::applyMutations(client, accountOn(server), password(), changes, internetMessageIds);
    EXPECT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 1, 2})));
    EXPECT_EQ(result.remaps, (QHash<QString, QString>{{id(MailFolder::trash, 96), id(MailFolder::trash, 47)},
                                                      {id(MailFolder::inbox, 14), id(MailFolder::trash, 47)},
                                                      {id(MailFolder::trash, 47), id(MailFolder::archive, 60)},
                                                      {id(MailFolder::archive, 60), id(MailFolder::trash, 48)}}));
    EXPECT_THAT(result.heldLost, IsEmpty());
}

// A held move the server made nothing of (the message had left the UID it was sent to) whose
// message is found again: where our own changes left it (where the user saw it when moving it,
// after a replay whose answer a kill took away moved it on and back; or where an earlier change
// of ours sent it) the move still has to be made, and goes from there with the star behind it.
// Where another client put it, that move stands and only the star follows.
TEST_F(MutationReplayTest, AHeldMoveThatMovedNothingGoesOnFromWhereOurOwnChangesLeftItsMessage)
{
    const QString search = QStringLiteral("UID SEARCH HEADER Message-ID \"<Lunch@Example.com>\"");
    struct Row {
        const char *name;
        bool earlierMoveToInbox; // an earlier change under another id took the message to the Inbox
        MailFolder foundIn;
        bool sentAgain;
    };
    for (const Row &row : {Row{"found where it was moved from", false, MailFolder::trash, true},
                           Row{"found where an earlier change sent it", true, MailFolder::inbox, true},
                           Row{"found where another client put it", false, MailFolder::inbox, false}}) {
        SCOPED_TRACE(row.name);
        MailMutation held = change(MailFolder::trash, 9, Move{MailFolder::archive});
        held.held = MailMutationHold{MailFolder::archive, QStringLiteral("<Lunch@Example.com>"), false};
        QList<MailMutation> changes{held, change(MailFolder::trash, 9, Flagged{true})};
        if (row.earlierMoveToInbox)
            changes.prepend(change(MailFolder::archive, 20, Move{MailFolder::inbox}));
        const QHash<QString, QString> internetMessageIds{
            {id(MailFolder::trash, 9), QStringLiteral("<Lunch@Example.com>")},
            {id(MailFolder::archive, 20), QStringLiteral("<lunch@example.com>")}};
        const qint64 foundUid = row.foundIn == MailFolder::trash ? 47 : 31;
        const QString foundBox = row.foundIn == MailFolder::trash ? QStringLiteral("\"Trash\"") : QStringLiteral("INBOX");
        const quint32 foundValidity = row.foundIn == MailFolder::trash ? 5 : 7;

        Dialogue dialogue;
        dialogue.signIn().list(everyMailbox);
        if (row.earlierMoveToInbox)
            dialogue.select(QStringLiteral("\"Archive\""), 9)
                .exchange(QStringLiteral("UID MOVE 20 \"INBOX\""), "* 1 EXPUNGE\r\n", "OK [COPYUID 7 20 31] Moved");
        dialogue.select(QStringLiteral("\"Archive\""), 9).exchange(search, "* SEARCH\r\n");
        dialogue.select(QStringLiteral("INBOX"), 7);
        if (row.foundIn == MailFolder::trash)
            dialogue.exchange(search, "* SEARCH\r\n").select(foundBox, foundValidity);
        dialogue.exchange(search, "* SEARCH " + QByteArray::number(foundUid) + "\r\n");
        qint64 starredUid = foundUid;
        if (row.sentAgain) {
            dialogue.exchange(QStringLiteral("UID MOVE %1 \"Archive\"").arg(foundUid), "* 1 EXPUNGE\r\n",
                              "OK [COPYUID 9 " + QByteArray::number(foundUid) + " 60] Moved");
            dialogue.select(QStringLiteral("\"Archive\""), 9);
            starredUid = 60;
        }
        dialogue.exchange(QStringLiteral("UID STORE %1 +FLAGS (\\Flagged)").arg(starredUid));
        FakeServer server(dialogue.script());

        IMAPClient client;
        const MutationFlushResult result =
            MutationReplay::applyMutations(client, accountOn(server), password(), changes, internetMessageIds);
        EXPECT_TRUE(server.waitUntilPlayed());
        EXPECT_THAT(server.failures(), IsEmpty());
        EXPECT_EQ(result.settled.size(), changes.size());
        EXPECT_THAT(result.failed, IsEmpty());
        EXPECT_THAT(result.heldLost, IsEmpty());
        EXPECT_THAT(result.movedWithoutUID, IsEmpty());
        const QString found = id(row.foundIn, foundUid);
        QHash<QString, QString> remaps{{id(MailFolder::trash, 9), found}};
        if (row.earlierMoveToInbox)
            remaps.insert(id(MailFolder::archive, 20), found);
        if (row.sentAgain)
            remaps.insert(found, id(MailFolder::archive, 60));
        EXPECT_EQ(result.remaps, remaps);
    }
}

TEST_F(MutationReplayTest, ARefusedSelectWaitsAndForgetsTheSelection)
{
    const QList<MailMutation> changes{
        change(MailFolder::inbox, 1, Seen{true}),
        change(MailFolder::archive, 3, Seen{true}),
        change(MailFolder::inbox, 2, Flagged{true}),
    };
    Dialogue dialogue;
    dialogue.signIn()
        .list(everyMailbox)
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 1 +FLAGS (\\Seen)"))
        // Gone since the listing: not a missing message, so the change waits.
        .exchange(QStringLiteral("SELECT \"Archive\""), {}, "NO [NONEXISTENT] Mailbox doesn't exist: Archive")
        .select(QStringLiteral("INBOX"), 7)
        .exchange(QStringLiteral("UID STORE 2 +FLAGS (\\Flagged)"));
    FakeServer server(dialogue.script());

    const MutationFlushResult result = replay(server, changes);
    EXPECT_THAT(result.settled, UnorderedElementsAreArray(ids(changes, {0, 2})));
    EXPECT_THAT(result.failed, UnorderedElementsAreArray(ids(changes, {1})));
}

TEST_F(MutationReplayTest, SettingUpTheSessionThrows)
{
    Dialogue dialogue;
    dialogue.exchange(QStringLiteral("LOGIN \"ada@example.com\" \"secret\""), {}, "NO [AUTHENTICATIONFAILED] bad");
    FakeServer server(dialogue.script());
    IMAPClient client;
    try {
        MutationReplay::applyMutations(client, accountOn(server), password(), {change(MailFolder::inbox, 1, Seen{true})});
        FAIL() << "a refused sign-in passed";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), Case::authenticationFailed);
    }
    EXPECT_FALSE(client.isConnected());

    Dialogue listing;
    listing.signIn().exchange(QStringLiteral("LIST \"\" \"*\""), {}, "BAD no listing here");
    FakeServer refusing(listing.script());
    try {
        MutationReplay::applyMutations(client, accountOn(refusing), password(), {});
        FAIL() << "a refused listing passed";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), Case::protocolError);
    }
    EXPECT_FALSE(client.isConnected());
}

} // namespace mutation_replay_test
