/*
 * Runs account fetches against a scripted IMAP server and checks both the commands sent and the
 * batch that comes back. A test writes the expected dialogue, serve() starts a server that plays
 * it and returns an account pointing there, fetch() runs the code under test, and expectPlayed()
 * confirms that the script was used up. The listing test skips serve() and fetch() and drives the
 * client directly. Between them the tests fix which mailboxes a scope selects, how saved and
 * fetched mail are combined, and when a failure becomes a warning or an exception.
 */
#include "core/access/AccountFetch.h"

#include "core/model/MailClientError.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

#include <QTimeZone>

namespace account_fetch_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Dialogue = IMAPFetchDialogue;

// Roles come from the special-use flags: \All marks the mailbox read as the archive, while the
// \Noselect parent "[Gmail]" exists only as a level in the hierarchy and cannot be selected.
const QByteArray gmailList = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                             "* LIST (\\HasChildren \\Noselect) \"/\" \"[Gmail]\"\r\n"
                             "* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n"
                             "* LIST (\\Drafts \\HasNoChildren) \"/\" \"[Gmail]/Drafts\"\r\n"
                             "* LIST (\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"\r\n"
                             "* LIST (\\HasNoChildren \\Trash) \"/\" \"[Gmail]/Trash\"\r\n";

// Builds a message as if an earlier fetch had saved it. The id is made from account, folder and
// UID, the same way the tests expect for fetched mail, so a held message can be matched to a
// listed UID. It starts unread, which makes a later \Seen flag visible in the result.
MailMessage held(const MailAccount &owner, MailFolder folder, qint64 uid, const char *subject, bool unread = true)
{
    return MailMessage{.id = StoredMessageRef::makeId(owner.id, folder, uid),
                       .accountId = owner.id,
                       .folder = folder,
                       .subject = QString::fromUtf8(subject),
                       .unread = unread};
}

QStringList subjects(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.subject);
    return result;
}

class AccountFetchTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }

    // The server plays the dialogue; the account points at it.
    MailAccount serve(const Dialogue &dialogue, MailProvider provider = MailProvider::custom)
    {
        // The server has to exist before the account is built, because the account needs its port.
        server = std::make_unique<FakeServer>(dialogue.script());
        return scriptedAccount(server->port(), provider);
    }
    // Uses the fixture's client, so a test can check the connection state afterwards. A
    // MailClientError is not caught here; the failure tests rely on it reaching them.
    MailFetchBatch fetch(const MailAccount &owner, const MailFetchScope &scope, const QList<MailMessage> &cached = {})
    {
        return AccountFetch::fetchAccountMail(client, owner, MailAuthSession::password(QStringLiteral("secret")), 20, scope, cached, {});
    }
    // Call this last: it waits for the script to finish before it reads the failures. Without it,
    // a fetch that left out a scripted command could still pass on its batch alone.
    void expectPlayed()
    {
        EXPECT_TRUE(server->waitUntilPlayed());
        EXPECT_THAT(server->failures(), IsEmpty());
    }

    // Members are destroyed in reverse order, so the client goes away before the server it talks
    // to.
    std::unique_ptr<FakeServer> server;
    IMAPClient client;
};

} // namespace

// Sent shows the split between new and held mail: UID 2 is unknown and gets a header fetch, while
// UID 1 is held and only has its flags refreshed. The archive is All Mail narrowed by a Gmail
// search, since All Mail also contains messages that belong to the other folders.
TEST_F(AccountFetchTest, GmailOtherFoldersEndWithTheArchiveSearch)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list(gmailList)
        .select(QStringLiteral("\"[Gmail]/Sent Mail\""), 11)
        .searchAll("1 2")
        .headers(QStringLiteral("2"), Dialogue::headerRecord(2, "sent two"))
        .flags(QStringLiteral("1"), Dialogue::flagRecord(1, "\\Seen"))
        .select(QStringLiteral("\"[Gmail]/Drafts\""), 12)
        .searchAll("")
        .select(QStringLiteral("\"[Gmail]/Trash\""), 13)
        .searchAll("")
        .exchange(QStringLiteral("SELECT \"[Gmail]/All Mail\""),
                  "* 3 EXISTS\r\n* OK [UIDVALIDITY 14] UIDs valid\r\n* OK [UIDNEXT 6] Predicted next UID\r\n",
                  "OK [READ-WRITE] Select completed")
        .exchange(QStringLiteral("UID SEARCH X-GM-RAW \"in:all -in:inbox -in:spam -in:trash -in:drafts\""), "* SEARCH 5\r\n")
        .headers(QStringLiteral("5"), Dialogue::headerRecord(5, "archived"));
    const MailAccount ada = serve(dialogue, MailProvider::gmail);
    const MailFetchBatch batch = fetch(ada, MailFetchScope::nonInbox(), {held(ada, MailFolder::sent, 1, "sent one")});

    EXPECT_THAT(subjects(batch.messages),
                ElementsAre(QStringLiteral("sent two"), QStringLiteral("sent one"), QStringLiteral("archived")));
    EXPECT_FALSE(batch.messages[1].unread); // fresh flags on the held message
    // The message came from All Mail but is filed under the archive folder, with its All Mail UID.
    EXPECT_EQ(batch.messages[2].id, StoredMessageRef::makeId(ada.id, MailFolder::archive, 5));
    EXPECT_EQ(batch.warning, std::nullopt);
    // The last field tells whether the validity differs from the one saved before;
    // AChangedValidityRefetchesEveryListedUIDAndIgnoresHeldMail has the case where it is true.
    EXPECT_THAT(batch.validityUpdates,
                ElementsAre(FolderValidityUpdate{MailFolder::sent, 11, false}, FolderValidityUpdate{MailFolder::drafts, 12, false},
                            FolderValidityUpdate{MailFolder::trash, 13, false},
                            FolderValidityUpdate{MailFolder::archive, 14, false}));
    // This is not the order of the visits: trash is selected before All Mail, yet archive precedes
    // trash among the keys.
    EXPECT_EQ(batch.uidWindows.keys(),
              (QList<MailFolder>{MailFolder::sent, MailFolder::drafts, MailFolder::archive, MailFolder::trash}));
    // The window holds what the search returned, not the 3 messages that SELECT counted in All
    // Mail.
    EXPECT_EQ(batch.uidWindows.value(MailFolder::archive).uids, QSet<qint64>{5});
    // A UID from the next one on was given after the listing began: the window says where that is.
    EXPECT_EQ(batch.uidWindows.value(MailFolder::archive).uidNext, 6);
    EXPECT_EQ(batch.uidWindows.value(MailFolder::sent).uidNext, std::nullopt);
    EXPECT_FALSE(client.isConnected());
    expectPlayed();
}

// Two failures at different depths. Sent fails on SELECT, so nothing is known about its contents
// and its saved mail is kept unchanged. Trash fails on the flag fetch, after its listing and new
// headers have arrived, so those results still count.
TEST_F(AccountFetchTest, FailedFoldersKeepTheirSavedMailAndAreNamedInTheWarning)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Trash\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .searchAll("1")
        .headers(QStringLiteral("1"), Dialogue::headerRecord(1, "inbox one"))
        .exchange(QStringLiteral("SELECT \"Sent\""), {}, "NO [SERVERBUG] Internal error")
        .select(QStringLiteral("\"Trash\""), 5)
        .searchAll("3 4 5")
        .headers(QStringLiteral("5,4"), Dialogue::headerRecord(5, "trash five") + Dialogue::headerRecord(4, "trash four"))
        .flags(QStringLiteral("3"), {}, "BAD flags unavailable");
    const MailAccount ada = serve(dialogue);
    // UID 6 is saved but missing from the trash listing "3 4 5", so it must disappear even though
    // that folder fails later.
    const QList<MailMessage> cached{held(ada, MailFolder::sent, 8, "saved sent"), held(ada, MailFolder::trash, 3, "saved three"),
                                    held(ada, MailFolder::trash, 6, "gone six")};
    const MailFetchBatch batch = fetch(ada, MailFetchScope::all(), cached);

    // Trash failed after its listing: its new headers first, then saved mail the listing still has.
    EXPECT_THAT(subjects(batch.messages),
                ElementsAre(QStringLiteral("inbox one"), QStringLiteral("saved sent"), QStringLiteral("trash five"),
                            QStringLiteral("trash four"), QStringLiteral("saved three")));
    EXPECT_EQ(batch.warning, QStringLiteral("Could not refresh sent, trash. Showing saved mail for those folders."));
    // Trash was selected with validity 5 but did not finish, so it reports no update; only a
    // folder that was read to the end does.
    EXPECT_THAT(batch.validityUpdates, ElementsAre(FolderValidityUpdate{MailFolder::inbox, 1, false}));
    // A window needs a completed listing, which trash has and sent does not.
    EXPECT_EQ(batch.uidWindows.keys(), (QList<MailFolder>{MailFolder::inbox, MailFolder::trash}));
    expectPlayed();
}

// A header reply padded with records the fetch never asked for: only the first record of each
// asked UID reaches the batch the store merges, so no message the user never had is added, nor
// downloaded later, and a held message keeps its own copy.
TEST_F(AccountFetchTest, HeaderRecordsForUIDsNotAskedForNeverReachTheBatch)
{
    // Three kinds of unwanted record: a repeat of UID 2, UID 3, which is listed but held and so
    // was not asked for, and UID 7, which the search never returned.
    QByteArray reply = Dialogue::headerRecord(2, "two") + Dialogue::headerRecord(2, "two again")
        + Dialogue::headerRecord(3, "pushed over the held one") + Dialogue::headerRecord(7, "never listed");
    for (qint64 uid = 1000; uid < 1500; ++uid)
        reply += Dialogue::headerRecord(uid, "flood");
    // The wanted record for UID 1 comes after the 500 flood records, so giving up partway through
    // the reply would lose it.
    reply += Dialogue::headerRecord(1, "one");
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .searchAll("1 2 3")
        .headers(QStringLiteral("2,1"), reply)
        .flags(QStringLiteral("3"), Dialogue::flagRecord(3, "\\Seen"));
    const MailAccount ada = serve(dialogue);
    const MailFetchBatch batch = fetch(ada, MailFetchScope::inbox(), {held(ada, MailFolder::inbox, 3, "saved three")});

    // Fetched mail comes first and held mail after it, which is why UID 3 follows UIDs 2 and 1.
    EXPECT_THAT(subjects(batch.messages),
                ElementsAre(QStringLiteral("two"), QStringLiteral("one"), QStringLiteral("saved three")));
    expectPlayed();
}

// A server that answers every header fetch with records for other messages, tens of thousands a
// reply: the one-by-one fetches that follow the empty batch keep only what names the UID asked,
// so nothing the server made up is stored under a listed UID, and the first reply that describes
// only other messages ends them rather than costing such a reply for every UID listed.
TEST_F(AccountFetchTest, RecordsForOtherUIDsAreNeverStoredUnderTheUIDsAsked)
{
    // Makes 49,000 well-formed records with consecutive UIDs, starting far above the listed 1 to
    // 4. The literal length {21} counts "Subject: injected" (17 bytes) plus two line ends (4), so
    // a different subject needs a different number.
    const auto injected = [](qint64 from) {
        QByteArray records;
        for (qint64 uid = from; uid < from + 49'000; ++uid)
            records += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid)
                + " BODY[HEADER.FIELDS (SUBJECT)] {21}\r\nSubject: injected\r\n\r\n)\r\n";
        return records;
    };
    // The group fetch yields nothing usable, so the UIDs are tried singly, newest first. UID 4
    // gets only a flag update, which is no reason to stop. UID 3 is found among the injected
    // records. UID 2 gets nothing but other messages, and that ends the fetches before UID 1.
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .searchAll("1 2 3 4")
        .headers(QStringLiteral("4,3,2,1"), injected(100))
        // A flag update of another message says nothing about the server's answers.
        .exchangeMatching(QStringLiteral("UID FETCH 4 \\(FLAGS .*"), Dialogue::flagRecord(9, "\\Seen"))
        .exchangeMatching(QStringLiteral("UID FETCH 3 \\(FLAGS .*"), injected(300) + Dialogue::headerRecord(3, "three"))
        .exchangeMatching(QStringLiteral("UID FETCH 2 \\(FLAGS .*"), injected(200));
    const MailAccount ada = serve(dialogue);
    const MailFetchBatch batch = fetch(ada, MailFetchScope::inbox());

    EXPECT_THAT(subjects(batch.messages), ElementsAre(QStringLiteral("three")));
    // value(0) returns a default message when the list is empty, so a failed expectation above
    // does not turn into an out-of-range access here.
    EXPECT_EQ(batch.messages.value(0).id, StoredMessageRef::makeId(ada.id, MailFolder::inbox, 3));
    expectPlayed();
    // The trailing space limits the match to a fetch of UID 1 alone; the group fetch "4,3,2,1"
    // does not contain this text.
    for (const QByteArray &line : server->received())
        EXPECT_FALSE(line.contains("UID FETCH 1 ")) << line.toStdString();
}

// An empty reply to the group fetch is not final: each UID is tried once more by itself. Only when
// these replies are empty too does the fetch fail, so that an inbox known to hold mail is not
// reported as empty.
TEST_F(AccountFetchTest, AnInboxThatListsMailButYieldsNoneFailsTheFetch)
{
    Dialogue dialogue;
    dialogue.signIn().list("* LIST () \"/\" INBOX\r\n").select(QStringLiteral("INBOX"), 1).searchAll("1 2").headers(QStringLiteral("2,1"), {});
    // The pattern is a regular expression, hence the escaped parenthesis before FLAGS.
    for (const char *uid : {"2", "1"})
        dialogue.exchangeMatching(QStringLiteral("UID FETCH ") + QLatin1String(uid) + QStringLiteral(" \\(FLAGS .*"));
    const MailAccount ada = serve(dialogue);
    try {
        fetch(ada, MailFetchScope::inbox());
        // FAIL returns from the test body, so the checks after the catch run only when the
        // expected exception was thrown.
        FAIL() << "an inbox without readable messages passed";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error, MailClientError::protocolError(QStringLiteral("Could not read inbox messages from the server.")));
    }
    // The connection is closed on the error path too, not just after a successful fetch.
    EXPECT_FALSE(client.isConnected());
    expectPlayed();
}

// With no saved mail to fall back on, a warning would have nothing to show, so the fetch throws.
// INBOX is listed but lies outside the scope and is never selected.
TEST_F(AccountFetchTest, WhenEveryFolderFailsWithNothingSavedTheLastErrorIsThrown)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Drafts\r\n")
        .exchange(QStringLiteral("SELECT \"Sent\""), {}, "NO no sent")
        .exchange(QStringLiteral("SELECT \"Drafts\""), {}, "NO no drafts");
    const MailAccount ada = serve(dialogue);
    try {
        fetch(ada, MailFetchScope::nonInbox());
        FAIL() << "a fetch in which every folder failed passed";
    } catch (const MailClientError &error) {
        // The text is the server's tagged reply to the Drafts SELECT, not the earlier one for
        // Sent. Because it includes the tag, this expectation is tied to the commands sent before
        // it.
        EXPECT_EQ(error, MailClientError::protocolError(QStringLiteral("A005 NO no drafts")));
    }
    expectPlayed();
}

// The \Sent flag alone identifies the mailbox, as its name is German. The SELECT uses the server's
// name, while the message is filed under the sent folder.
TEST_F(AccountFetchTest, ALocalisedServerIsReadThroughItsSpecialUseMailboxes)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren \\Sent) \".\" \"Gesendete Objekte\"\r\n")
        .select(QStringLiteral("\"Gesendete Objekte\""), 3)
        .searchAll("7")
        .headers(QStringLiteral("7"), Dialogue::headerRecord(7, "gesendet"));
    const MailAccount ada = serve(dialogue);
    const MailFetchBatch batch = fetch(ada, MailFetchScope::folder(MailFolder::sent));
    EXPECT_THAT(subjects(batch.messages), ElementsAre(QStringLiteral("gesendet")));
    EXPECT_EQ(batch.messages[0].folder, MailFolder::sent);
    expectPlayed();
}

// UIDs mean something only within one validity value. Once 8 has become 9, UID 1 may be a
// different message, so the held copy is dropped and headers are fetched instead of flags.
TEST_F(AccountFetchTest, AChangedValidityRefetchesEveryListedUIDAndIgnoresHeldMail)
{
    Dialogue dialogue;
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .select(QStringLiteral("INBOX"), 9)
        .searchAll("1")
        .headers(QStringLiteral("1"), Dialogue::headerRecord(1, "new generation"));
    const MailAccount ada = serve(dialogue);
    // Has to happen after serve(), which supplies the account id, and before the fetch, which
    // compares the saved 8 with the server's 9.
    MailboxValidityStore::save(ada.id, {{MailFolder::inbox, 8, false}});
    const MailFetchBatch batch = fetch(ada, MailFetchScope::inbox(), {held(ada, MailFolder::inbox, 1, "old generation")});
    EXPECT_THAT(subjects(batch.messages), ElementsAre(QStringLiteral("new generation")));
    EXPECT_THAT(batch.validityUpdates, ElementsAre(FolderValidityUpdate{MailFolder::inbox, 9, true}));
    expectPlayed();
}

TEST_F(AccountFetchTest, ListingKeepsTheNewestAndAddsTheDateSearch)
{
    // Noon in the system's own time zone keeps the day at 5 March wherever the test runs; noon UTC
    // would already be 6 March at UTC+13. The searches below expect 05-Mar for SINCE and, one day
    // earlier, 2024/03/04 for after:.
    const Date since = Date::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::systemTimeZone()));
    Dialogue dialogue;
    dialogue.searchAll("9 3 12 7")
        .searchAll("9 3 12 7")
        .exchange(QStringLiteral("UID SEARCH SINCE 05-Mar-2024"), "* SEARCH 1 2\r\n")
        .searchAll("")
        .exchange(QStringLiteral("UID SEARCH X-GM-RAW \"in:all -in:inbox -in:spam -in:trash -in:drafts\""), "* SEARCH 4 8 6\r\n")
        .exchange(QStringLiteral("UID SEARCH X-GM-RAW \"in:all -in:inbox -in:spam -in:trash -in:drafts after:2024/03/04\""),
                  "* SEARCH 2\r\n");
    // The script has no sign-in or LIST, so the client connects directly and goes straight to the
    // searches.
    server = std::make_unique<FakeServer>(dialogue.script());
    client.connect(QStringLiteral("127.0.0.1"), server->port());

    // The limit of 100 exceeds the four UIDs listed, so all are kept and coverage starts at the
    // lowest, 3. Without a date there is no second search.
    const ServerUIDWindow few = AccountFetch::listMessageUIDs(client, MailFolder::inbox, MailProvider::custom, 100, std::nullopt);
    EXPECT_EQ(few.uids, (QSet<qint64>{3, 7, 9, 12}));
    EXPECT_EQ(few.coveredFrom, 3);

    // The two highest of 9, 3, 12 and 7 are 9 and 12, and the date search adds 1 and 2. Coverage
    // still starts at 9: starting at 1 would claim that 3 and 7 are gone, although they were only
    // cut by the limit.
    const ServerUIDWindow newestTwo = AccountFetch::listMessageUIDs(client, MailFolder::sent, MailProvider::custom, 2, since);
    EXPECT_EQ(newestTwo.uids, (QSet<qint64>{9, 12, 1, 2}));
    EXPECT_EQ(newestTwo.coveredFrom, 9);

    // With nothing listed there is no lowest UID, so coverage is absent rather than zero.
    const ServerUIDWindow none = AccountFetch::listMessageUIDs(client, MailFolder::trash, MailProvider::custom, 0, std::nullopt);
    EXPECT_TRUE(none.uids.isEmpty());
    EXPECT_EQ(none.coveredFrom, std::nullopt);

    // The archive uses the Gmail search for both steps. From 4, 8 and 6 the newest two are 6 and
    // 8, the dated search adds 2, and coverage starts at 6 because 4 was left out.
    const ServerUIDWindow archive = AccountFetch::listMessageUIDs(client, MailFolder::archive, MailProvider::gmail, 2, since);
    EXPECT_EQ(archive.uids, (QSet<qint64>{6, 8, 2}));
    EXPECT_EQ(archive.coveredFrom, 6);
    expectPlayed();
}

namespace {

struct ScopeCase {
    // Becomes part of the test's name, so it must be unique among the rows and use only letters,
    // digits and underscores.
    const char *name;
    QByteArray list;
    MailProvider provider;
    MailFetchScope scope;
    QStringList selected; // the SELECT arguments, in order
};
// GoogleTest finds this through the namespace of ScopeCase, so it has to stay beside the struct;
// it shows the row's name in place of a dump of its bytes.
void PrintTo(const ScopeCase &row, std::ostream *out) { *out << row.name; }

class FetchScopeTable : public AccountFetchTest, public testing::WithParamInterface<ScopeCase> {};

} // namespace

TEST_P(FetchScopeTable, SelectsTheMailboxesTheScopeCovers)
{
    const ScopeCase &row = GetParam();
    Dialogue dialogue;
    dialogue.signIn().list(row.list);
    for (const QString &mailbox : row.selected) {
        dialogue.select(mailbox, 1);
        // All Mail is searched with the Gmail filter and the others with a plain search. All
        // replies are empty, so no header or flag fetch follows.
        if (mailbox == QStringLiteral("\"[Gmail]/All Mail\""))
            dialogue.exchange(QStringLiteral("UID SEARCH X-GM-RAW \"in:all -in:inbox -in:spam -in:trash -in:drafts\""), "* SEARCH\r\n");
        else
            dialogue.searchAll("");
    }
    const MailFetchBatch batch = fetch(serve(dialogue, row.provider), row.scope);
    // An empty mailbox still gets a window and causes no warning. The inbox is no exception: it
    // fails only when it lists mail that cannot be read.
    EXPECT_EQ(batch.uidWindows.size(), row.selected.size());
    EXPECT_EQ(batch.warning, std::nullopt);
    expectPlayed();
}

// The rows without a listed inbox differ on purpose: the inbox scope selects nothing, while asking
// for the inbox folder by itself still tries INBOX. An empty LIST under the all scope falls back
// to INBOX, or to All Mail for Gmail. In allInFolderOrder the server lists the mailboxes
// backwards, which shows that the order of the SELECTs does not come from the listing.
INSTANTIATE_TEST_SUITE_P(
    AccountFetch, FetchScopeTable,
    testing::Values(
        ScopeCase{"inboxScopeWithoutListedInbox", "* LIST () \"/\" Sent\r\n", MailProvider::custom, MailFetchScope::inbox(), {}},
        ScopeCase{"inboxFolderWithoutListedInbox", "* LIST () \"/\" Sent\r\n", MailProvider::custom,
                  MailFetchScope::folder(MailFolder::inbox), {QStringLiteral("INBOX")}},
        ScopeCase{"emptyListAll", "", MailProvider::custom, MailFetchScope::all(), {QStringLiteral("INBOX")}},
        ScopeCase{"emptyListNonInbox", "", MailProvider::custom, MailFetchScope::nonInbox(), {}},
        ScopeCase{"gmailEmptyListAll", "", MailProvider::gmail, MailFetchScope::all(), {QStringLiteral("\"[Gmail]/All Mail\"")}},
        ScopeCase{"allInFolderOrder",
                  "* LIST () \"/\" Archive\r\n* LIST () \"/\" Trash\r\n* LIST () \"/\" Drafts\r\n* LIST () \"/\" Sent\r\n"
                  "* LIST () \"/\" INBOX\r\n",
                  MailProvider::custom, MailFetchScope::all(),
                  {QStringLiteral("INBOX"), QStringLiteral("\"Sent\""), QStringLiteral("\"Drafts\""), QStringLiteral("\"Trash\""),
                   QStringLiteral("\"Archive\"")}},
        ScopeCase{"gmailArchiveFolder", gmailList, MailProvider::gmail, MailFetchScope::folder(MailFolder::archive),
                  {QStringLiteral("\"[Gmail]/All Mail\"")}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace account_fetch_test
