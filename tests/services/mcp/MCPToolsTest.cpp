// The ten tools through the JSON-RPC handler over a store filled with messages: what a client
// reads back for each, and every refusal as an error result.
#include "MCPTestCalls.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "KeptDrafts.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/KeptDraftStore.h"
#include "core/store/MindfulStore.h"
#include "core/store/MutationQueueStore.h"
#include "core/store/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/mcp/MCPTools.h"
#include "services/workspace/SignatureStore.h"

#include <gmock/gmock.h>
#include <QTest>

namespace mcp_tools_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// The one point in time for this suite: message dates and snooze ends are offsets from it, and the
// stores are given it as their time source. A fixed value keeps ordering and snoozing the same on
// each run.
const Date now = Date::fromReferenceSeconds(800000000);
// send_email and reply_to_message with send set must both answer with this exact text while the
// switch is off.
const QString sendOffSentence = QStringLiteral("Sending over MCP is turned off. Enable it in Settings \u2192 Grok / MCP.");

// Text that is not a JSON array parses to an empty array instead of failing here, so a wrong reply
// shows up later as a size or id mismatch.
QJsonArray arrayOf(const ToolReply &reply)
{
    return QJsonDocument::fromJson(reply.text.toUtf8()).array();
}

QJsonObject objectOf(const ToolReply &reply)
{
    return QJsonDocument::fromJson(reply.text.toUtf8()).object();
}

// Keeps the order of the records, since the tests compare order as well as content. A record
// without a string id adds an empty string, so the list stays as long as the array.
QStringList idsIn(const QJsonArray &records)
{
    QStringList ids;
    for (const QJsonValue &record : records)
        ids.append(record.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

// Fixture with two accounts and six messages, each message placed to make one filter or search row
// tell right from wrong. The uids 1 to 6 are unique across accounts and folders, and the tests
// name messages by uid alone.
class MCPToolCalls : public testing::Test {
protected:
    void SetUp() override
    {
        // The clock and the account secrets are put in place before any store is loaded or filled,
        // so what follows already works with the test doubles.
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        // The files go first, so that the three stores below load from an empty state and not from
        // what an earlier test wrote.
        clean();
        (void)MutationQueueStore::load();
        (void)MindfulStore::load();
        (void)KeptDraftStore::first();
        // Ada's address is given in mixed case on purpose: list_accounts must return it in lower
        // case, and the account filter must match it in any case.
        store.setAccounts({
            MailAccount::make({.id = ada, .email = QStringLiteral("Ada@Example.org"), .displayName = QStringLiteral("Ada"),
                               .provider = MailProvider::gmail}),
            MailAccount::make({.id = bo, .email = QStringLiteral("bo@example.org"), .displayName = QStringLiteral("Bo")}),
        });
        // Newest first by the minutes argument, the order is 2 (70), 3 (60), 1 and 6 (both 50), 4
        // (40), 5 (30). The tests expect 1 before 6, which is their order in this list.
        store.setMessages({
            mail(ada, MailFolder::inbox, 1, 50, [](MailMessage &m) {
                // Message 1 is unread and comes from carol, so "from:carol is:unread" finds it
                // alone, although message 2 is unread too.
                m.unread = true;
                m.subject = QStringLiteral("Quarterly report");
                m.fromName = QStringLiteral("Carol");
                m.fromEmail = QStringLiteral("carol@example.org");
            }),
            mail(bo, MailFolder::inbox, 2, 70, [](MailMessage &m) { m.unread = true; }),
            mail(ada, MailFolder::inbox, 3, 60, [](MailMessage &m) { m.snoozeUntil = now.addingSeconds(3600); }),
            mail(ada, MailFolder::sent, 4, 40, [](MailMessage &m) { m.subject = QStringLiteral("Plan before:soon"); }),
            mail(ada, MailFolder::trash, 5, 30, [](MailMessage &m) {
                // The one starred message lies in the trash, so a starred listing or search that
                // skipped the trash would come back empty.
                m.starred = true;
                m.subject = QStringLiteral("Old quarterly numbers");
            }),
            mail(bo, MailFolder::inbox, 6, 50, [](MailMessage &m) {
                // The subject already starts with "Re:", which lets the reply test show that the
                // prefix is not doubled.
                m.subject = QStringLiteral("Re: Lunch");
                m.fromEmail = QStringLiteral("dan@example.org");
                m.bodyText = QStringLiteral("See you at noon.");
                m.bodyLoaded = true;
            }),
        });
    }
    void TearDown() override
    {
        // The shared clock and the account store were handed the addresses of fixture members,
        // which are destroyed after TearDown returns, so both are reset here.
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
        clean();
    }
    // Runs before and after each test, so neither a run that was cut short nor this test leaves
    // state behind for the next one.
    static void clean()
    {
        for (const char *file : {"pending-mutations.json", "mindful.json", "messages.json", "unsaved-drafts.json"})
            removeStoreFile(storePath(QString::fromLatin1(file)));
        // Tests that call setMcpAllowSend(true) would otherwise leave sending allowed, and
        // SendIsRefusedUntilTheUserAllowsIt starts from the switch being off.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpAllowSend"));
    }

    static QString idOf(const QUuid &account, MailFolder folder, qint64 uid)
    {
        return StoredMessageRef::makeId(account, folder, uid);
    }
    // Builds a message with defaults derived from its uid. The minutes count from one hour before
    // now: 50 gives ten minutes ago, 70 gives ten minutes ahead. The adjust function runs last and
    // so overrides any default, but the id is already built by then and would not follow a change
    // of account or folder.
    static MailMessage mail(const QUuid &account, MailFolder folder, qint64 uid, double minutes,
                            const std::function<void(MailMessage &)> &adjust = {})
    {
        MailMessage m;
        m.id = idOf(account, folder, uid);
        m.accountId = account;
        m.folder = folder;
        m.fromEmail = QStringLiteral("sender%1@example.org").arg(uid);
        m.subject = QStringLiteral("Message %1").arg(uid);
        m.preview = QStringLiteral("Preview %1").arg(uid);
        m.date = now.addingSeconds(-3600 + minutes * 60);
        m.bodyLoaded = true;
        if (adjust)
            adjust(m);
        return m;
    }
    // Finds the current id of the message with this uid. Ids contain the account's random UUID, so
    // tests cannot write them as literals. A uid that is not in the store gives an empty string.
    // If two messages shared a uid, the first in store order would win.
    QString id(int uid) const
    {
        for (const MailMessage &m : store.messages())
            if (StoredMessageRef::fromMessageId(m.id)->uid == uid)
                return m.id;
        return {};
    }

    TestClock clock;
    FakeAccountSecrets secrets;
    const QUuid ada = QUuid::createUuid();
    const QUuid bo = QUuid::createUuid();
    // Declared last, so it is destroyed first, while the clock and the secrets are still alive.
    // The time function returns the fixed now, which is what the snooze ends in the messages are
    // measured against.
    MailStore store{nullptr, [] { return now; }};
};

} // namespace

TEST_F(MCPToolCalls, ListAccountsGivesOneRecordPerAccount)
{
    const QJsonArray accounts = arrayOf(callTool(store, QStringLiteral("list_accounts")));
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts.at(0).toObject(),
              (QJsonObject{{QStringLiteral("id"), ada.toString(QUuid::WithoutBraces).toUpper()},
                           {QStringLiteral("email"), QStringLiteral("ada@example.org")},
                           {QStringLiteral("name"), QStringLiteral("Ada")},
                           {QStringLiteral("provider"), QStringLiteral("gmail")}}));
}

TEST_F(MCPToolCalls, ListMessagesFiltersByFolderAccountAndUnread)
{
    // The uids are in the order the reply must have. They are turned into ids inside the loop,
    // because the ids differ on each run.
    struct Row {
        QJsonObject arguments;
        QList<int> uids;
    };
    // Folder names are trimmed and matched in any case, and an unknown one such as "spam" gives
    // the inbox. "starred" reaches into the trash, while "all" includes the snoozed 3 and the sent
    // 4 but not the trashed 5. An unknown account gives an empty list, not an error. For
    // unread_only the number 1 counts as true but the string "true" does not, so the read message
    // 6 stays in. A limit of 0 is raised to 1, and the string "2" is read as a number.
    const QList<Row> rows{
        // Newest first; the snoozed message stays out of the inbox.
        {{}, {2, 1, 6}},
        {{{QStringLiteral("folder"), QStringLiteral(" Sent ")}}, {4}},
        {{{QStringLiteral("folder"), QStringLiteral("spam")}}, {2, 1, 6}},
        {{{QStringLiteral("folder"), QStringLiteral("starred")}}, {5}},
        {{{QStringLiteral("folder"), QStringLiteral("all")}}, {2, 3, 1, 6, 4}},
        {{{QStringLiteral("account"), QStringLiteral("ADA@example.ORG")}}, {1}},
        {{{QStringLiteral("account"), QStringLiteral("nobody@example.org")}}, {}},
        {{{QStringLiteral("unread_only"), 1}}, {2, 1}},
        {{{QStringLiteral("unread_only"), QStringLiteral("true")}}, {2, 1, 6}},
        {{{QStringLiteral("limit"), 0}}, {2}},
        {{{QStringLiteral("limit"), QStringLiteral("2")}}, {2, 1}},
    };
    for (const Row &row : rows) {
        QStringList expected;
        for (const int uid : row.uids)
            expected.append(id(uid));
        const ToolReply reply = callTool(store, QStringLiteral("list_messages"), row.arguments);
        // Checked on its own, because an error text would also parse to an empty array and pass
        // for the row that expects no messages.
        EXPECT_FALSE(reply.isError);
        EXPECT_EQ(idsIn(arrayOf(reply)), expected) << QJsonDocument(row.arguments).toJson().toStdString();
    }
}

TEST_F(MCPToolCalls, SearchUsesTheLanguageOrFallsBackToPlainText)
{
    struct Row {
        QString query;
        QList<int> uids;
    };
    // "quarterly" matches the subjects of 1 and 5 in any case, newest first. "soon" is no date, so
    // "before:soon" gives no criterion and is looked up as plain text, which message 4 has in its
    // subject. A query of blanks finds nothing, unlike a call with no query at all, which is
    // checked after the rows.
    const QList<Row> rows{
        // Search runs over every folder and account, trash included, whatever is selected.
        {QStringLiteral("quarterly"), {1, 5}},
        {QStringLiteral("from:carol is:unread"), {1}},
        {QStringLiteral("is:starred"), {5}},
        // No criterion: the text as given is looked for in the listed fields.
        {QStringLiteral("   "), {}},
        {QStringLiteral("before:soon"), {4}},
        {QStringLiteral("BEFORE:Soon"), {4}},
    };
    // Selecting Bo must not narrow the search: the hits expected below all belong to Ada.
    store.selectAccount(bo);
    // On the messages' own fields while the corpus is being built, then on its documents.
    ASSERT_FALSE(store.searchCorpusReady());
    // The same rows must give the same hits on both search paths. The pass without the corpus has
    // to come first, since nothing here takes the store back to the state before it was built.
    for (const bool corpus : {false, true}) {
        if (corpus) {
            // qWaitFor keeps the event loop running while it polls, so the store can finish the
            // corpus in the meantime. After ten seconds the test fails instead of hanging.
            ASSERT_TRUE(QTest::qWaitFor([this] { return store.searchCorpusReady(); }, 10000));
        }
        for (const Row &row : rows) {
            QStringList expected;
            for (const int uid : row.uids)
                expected.append(id(uid));
            const ToolReply reply = callTool(store, QStringLiteral("search_mail"), {{QStringLiteral("query"), row.query}});
            EXPECT_EQ(idsIn(arrayOf(reply)), expected) << row.query.toStdString() << (corpus ? " (corpus)" : "");
        }
        // Without a query the empty text matches everything, cut to the default 25.
        EXPECT_EQ(arrayOf(callTool(store, QStringLiteral("search_mail"))).size(), 6);
    }
}

TEST_F(MCPToolCalls, ReadMessageGivesTheBodyOrNamesTheUnknownId)
{
    // Message 6 belongs to Bo, and the record names the account by its address, not by its UUID.
    const QJsonObject record = objectOf(callTool(store, QStringLiteral("read_message"), {{QStringLiteral("id"), id(6)}}));
    EXPECT_EQ(record.value(QStringLiteral("body")).toString(), QStringLiteral("See you at noon."));
    EXPECT_TRUE(record.value(QStringLiteral("body_loaded")).toBool());
    EXPECT_EQ(record.value(QStringLiteral("account")).toString(), QStringLiteral("bo@example.org"));

    const ToolReply unknown = callTool(store, QStringLiteral("read_message"), {{QStringLiteral("id"), QStringLiteral("nope")}});
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ(unknown.text, QStringLiteral("No message with id nope"));
    // An id of the wrong JSON type counts as absent: the number 6 gives "Missing id", although a
    // message with uid 6 exists. Only a string gets as far as the lookup and its "No message with
    // id" answer.
    const ToolReply numeric = callTool(store, QStringLiteral("read_message"), {{QStringLiteral("id"), 6}});
    EXPECT_TRUE(numeric.isError);
    EXPECT_EQ(numeric.text, QStringLiteral("Missing id"));
}

// A text body comes back as written: angle brackets and line breaks included.
TEST_F(MCPToolCalls, ReadMessageGivesATextBodyWithItsAngleBrackets)
{
    // Holds what a tag stripper would damage: addresses in angle brackets and the pair "a<b and
    // c>d". The one change expected in the reply is that each CRLF becomes a single LF.
    const QString written = QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\r\n"
                                           "Second line stays.\r\nIf a<b and c>d then 3 < 4.");
    store.updateMessage(store.messagePosition(id(6)), [&](MailMessage &m) { m.bodyText = written; });
    const QJsonObject record = objectOf(callTool(store, QStringLiteral("read_message"), {{QStringLiteral("id"), id(6)}}));
    EXPECT_EQ(record.value(QStringLiteral("body")).toString(),
              QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\nSecond line stays.\n"
                             "If a<b and c>d then 3 < 4."));
}

TEST_F(MCPToolCalls, UnreadSummaryCountsAllButListsFifteen)
{
    QList<MailMessage> many;
    // Forty unread messages with uids 100 to 139. The uid also serves as the minutes, so 139 is
    // the newest and must be listed first.
    for (int uid = 100; uid < 140; ++uid)
        many.append(mail(ada, MailFolder::inbox, uid, uid, [](MailMessage &m) { m.unread = true; }));
    // Unread but snoozed for another minute: 41 unread messages are stored, and the summary must
    // count 40.
    many.append(mail(ada, MailFolder::inbox, 200, 10, [](MailMessage &m) {
        m.unread = true;
        m.snoozeUntil = now.addingSeconds(60);
    }));
    // Replaces the fixture's messages, whose unread 1 and 2 would otherwise raise the count to 42.
    store.setMessages(many);
    const QJsonObject summary = objectOf(callTool(store, QStringLiteral("unread_summary")));
    EXPECT_EQ(summary.value(QStringLiteral("unread_count")).toInt(), 40);
    const QJsonArray listed = summary.value(QStringLiteral("messages")).toArray();
    // The count covers all 40 while the list stops at 15. ASSERT ends the test here on a wrong
    // size, before the first element is read.
    ASSERT_EQ(listed.size(), 15);
    EXPECT_EQ(listed.at(0).toObject().value(QStringLiteral("id")).toString(), idOf(ada, MailFolder::inbox, 139));
}

const QString draftOpenedSentence = QStringLiteral("Opened a compose window in Tavix Mail. It has not been sent.");
const QString replyOpenedSentence = QStringLiteral("Opened a reply in Tavix Mail. It has not been sent.");

TEST_F(MCPToolCalls, DraftFillsComposeAndKeepsOnlyWhatAPersonTyped)
{
    // Stands for a draft a person was writing. It is set directly on the store and not through a
    // tool, so it must be kept when the client's draft takes its place.
    ComposeDraft typed;
    typed.accountId = ada;
    typed.to = QStringLiteral("earlier@example.org");
    typed.body = QStringLiteral("Half a thought");
    store.setComposeDraft(typed);
    store.setShowCompose(true);

    const ToolReply reply = callTool(store, QStringLiteral("draft_email"),
                                     {{QStringLiteral("to"), QStringLiteral("bob@example.org")},
                                      {QStringLiteral("subject"), QStringLiteral("Hi")},
                                      {QStringLiteral("body"), QStringLiteral("Hello Bob")},
                                      {QStringLiteral("account"), QStringLiteral("bo@example.org")}});
    EXPECT_FALSE(reply.isError);
    EXPECT_EQ(reply.text, draftOpenedSentence);
    EXPECT_TRUE(store.showCompose());
    // The account named in the call wins over Ada, whose draft was open before.
    EXPECT_EQ(store.composeDraft().accountId, bo);
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("bob@example.org"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Hello Bob"));

    // The client's draft was never typed by anyone: the next one replaces it without keeping it.
    EXPECT_EQ(callTool(store, QStringLiteral("draft_email"),
                       {{QStringLiteral("to"), QStringLiteral("carol@example.org")},
                        {QStringLiteral("account"), QStringLiteral("bo@example.org")}})
                  .text,
              draftOpenedSentence);
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("carol@example.org"));
    // Read after both calls: exactly one entry means that the typed draft was kept once and that
    // the client's "Hello Bob" was dropped when the second call replaced it.
    EXPECT_THAT(takeKeptDrafts(), ElementsAre(QStringLiteral("|Half a thought")));
}

TEST_F(MCPToolCalls, DraftRefusalsLeaveComposeAlone)
{
    struct Row {
        QJsonObject arguments;
        QString sentence;
    };
    // The last row puts a line break into the subject. In a mail header that would start a new
    // line and add a Bcc recipient, so the whole draft is refused and the subject is not trimmed
    // to fit.
    const QList<Row> rows{
        // Two accounts and none selected: the account must be named.
        {{{QStringLiteral("to"), QStringLiteral("bob@example.org")}}, QStringLiteral("Name the account by its full email address.")},
        {{{QStringLiteral("to"), QStringLiteral("bob@example.org")}, {QStringLiteral("account"), QStringLiteral("x@y.org")}},
         QStringLiteral("No account matches x@y.org. Use the full email address.")},
        {{{QStringLiteral("to"), QStringLiteral("bob@example.org")},
          {QStringLiteral("account"), QStringLiteral("bo@example.org")},
          {QStringLiteral("subject"), QStringLiteral("Hi\r\nBcc: eve@example.org")}},
         QStringLiteral("The subject field holds a control character.")},
    };
    for (const Row &row : rows) {
        const ToolReply reply = callTool(store, QStringLiteral("draft_email"), row.arguments);
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(reply.text, row.sentence);
    }
    // Checked after all the rows: a single refusal that had still opened the window would show
    // here.
    EXPECT_FALSE(store.showCompose());
}

TEST_F(MCPToolCalls, SendIsRefusedUntilTheUserAllowsIt)
{
    // The switch is checked before anything else, even an account that does not exist.
    const ToolReply off = callTool(store, QStringLiteral("send_email"),
                                   {{QStringLiteral("to"), QStringLiteral("bob@example.org")},
                                    {QStringLiteral("account"), QStringLiteral("nobody@example.org")}});
    EXPECT_TRUE(off.isError);
    EXPECT_EQ(off.text, sendOffSentence);
    // Replying with send set passes the same switch, although the message exists and could be
    // answered.
    const ToolReply replyOff = callTool(store, QStringLiteral("reply_to_message"),
                                        {{QStringLiteral("id"), id(6)}, {QStringLiteral("send"), true}});
    EXPECT_EQ(replyOff.text, sendOffSentence);

    // From here on the switch no longer hides the later checks, so each row below reaches its own
    // refusal.
    FeatureSettings::setMcpAllowSend(true);
    struct Row {
        QJsonObject arguments;
        QString sentence;
    };
    // The rows follow a call further and further: an unknown account, a recipient that is no
    // address, no recipient at all, and last a complete call. The fixture stores no password for
    // Bo, so even the complete call ends in an error and no mail leaves the test.
    const QList<Row> rows{
        {{{QStringLiteral("to"), QStringLiteral("bob@example.org")}, {QStringLiteral("account"), QStringLiteral("nobody@x.org")}},
         QStringLiteral("No account matches nobody@x.org. Use the full email address.")},
        {{{QStringLiteral("to"), QStringLiteral("bob")}, {QStringLiteral("account"), QStringLiteral("bo@example.org")}},
         QStringLiteral("\u201cbob\u201d in the To field is not an email address.")},
        {{{QStringLiteral("account"), QStringLiteral("bo@example.org")}}, QStringLiteral("Add at least one recipient email address.")},
        // Everything checked: the account's sign-in is missing, and the send road says so.
        {{{QStringLiteral("to"), QStringLiteral("bob@example.org")}, {QStringLiteral("account"), QStringLiteral("bo@example.org")}},
         MailClientError::missingStoredPassword().errorDescription()},
    };
    for (const Row &row : rows) {
        const ToolReply reply = callTool(store, QStringLiteral("send_email"), row.arguments);
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(reply.text, row.sentence) << QJsonDocument(row.arguments).toJson().toStdString();
    }
}

TEST_F(MCPToolCalls, DemoMailIsNeverSent)
{
    MailStore demo{nullptr, [] { return now; }};
    // Demo mode is turned on in a store of its own, so the fixture's two accounts play no part in
    // the answer.
    demo.enableDemoMode();
    // Sending is allowed first, otherwise the reply would be the switched-off sentence and would
    // say nothing about demo mode.
    FeatureSettings::setMcpAllowSend(true);
    const ToolReply reply = callTool(demo, QStringLiteral("send_email"), {{QStringLiteral("to"), QStringLiteral("bob@example.org")}});
    // The opt-in is a saved setting that clean() does not cover. It is put back before the checks,
    // so it is reset whatever they find.
    SettingsStore::saveDemoOptIn(false);
    EXPECT_TRUE(reply.isError);
    EXPECT_EQ(reply.text, QStringLiteral("Connect a real account to send mail."));
}

TEST_F(MCPToolCalls, ReplyWithoutSendOpensComposeWithTheTextBeforeTheSignature)
{
    // The signature belongs to Bo, the account that received message 6. The call names no account,
    // so finding this signature in the draft shows that the reply is written from the message's
    // own account.
    SignatureStore::addSignature(QStringLiteral("Short"), QStringLiteral("Bo"), bo);
    struct Row {
        QString body;
        QString composeBody;
    };
    // With a blank body the draft holds just the signature block, "\n\nBo". With text, the text
    // and one more "\n\n" go in front of it, which makes the four line breaks after "Thanks". A
    // body of spaces counts as blank and is not copied.
    const QList<Row> rows{
        {QStringLiteral("Thanks"), QStringLiteral("Thanks\n\n\n\nBo")},
        {QStringLiteral("  "), QStringLiteral("\n\nBo")},
    };
    for (const Row &row : rows) {
        const ToolReply reply = callTool(store, QStringLiteral("reply_to_message"),
                                         {{QStringLiteral("id"), id(6)}, {QStringLiteral("body"), row.body}});
        EXPECT_FALSE(reply.isError);
        EXPECT_EQ(reply.text, replyOpenedSentence);
        EXPECT_EQ(store.composeDraft().body, row.composeBody);
        EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Re: Lunch"));
        // The reply goes to the sender of message 6, and its subject keeps the single "Re:" it
        // already had.
        EXPECT_EQ(store.composeDraft().to, QStringLiteral("dan@example.org"));
        EXPECT_EQ(store.composeDraft().kind, ComposeKind::reply);
    }
    // The second reply replaced a draft holding only the client's text, which nobody typed.
    EXPECT_THAT(takeKeptDrafts(), IsEmpty());
    EXPECT_EQ(callTool(store, QStringLiteral("reply_to_message"), {{QStringLiteral("id"), QStringLiteral("gone")}}).text,
              QStringLiteral("No message with id gone"));
}

TEST_F(MCPToolCalls, ArchiveAndMarkReadActOnKnownIdsOnly)
{
    const ToolReply archived = callTool(store, QStringLiteral("archive_message"), {{QStringLiteral("id"), id(1)}});
    EXPECT_FALSE(archived.isError);
    // id(1) searches the store again after the move, so the text is compared with the id the
    // message has now.
    EXPECT_EQ(archived.text, QStringLiteral("Archived ") + id(1));
    EXPECT_EQ(store.message(id(1))->folder, MailFolder::archive);

    const ToolReply read = callTool(store, QStringLiteral("mark_read"), {{QStringLiteral("id"), id(2)}});
    EXPECT_EQ(read.text, QStringLiteral("Marked read: ") + id(2));
    EXPECT_FALSE(store.message(id(2))->unread);
    // Already read: still the success text.
    EXPECT_EQ(callTool(store, QStringLiteral("mark_read"), {{QStringLiteral("id"), id(2)}}).text,
              QStringLiteral("Marked read: ") + id(2));

    // Both tools share the two refusals: an unknown id is named in the text, and a call without
    // arguments reports the missing one.
    for (const char *tool : {"archive_message", "mark_read"}) {
        const ToolReply unknown = callTool(store, QString::fromLatin1(tool), {{QStringLiteral("id"), QStringLiteral("nope")}});
        EXPECT_TRUE(unknown.isError) << tool;
        EXPECT_EQ(unknown.text, QStringLiteral("No message with id nope")) << tool;
        const ToolReply missing = callTool(store, QString::fromLatin1(tool));
        EXPECT_EQ(missing.text, QStringLiteral("Missing id")) << tool;
    }
}

TEST_F(MCPToolCalls, UnknownNamesAreErrorResults)
{
    // Tool names are matched with their case, so "List_Accounts" is unknown. An empty name gives
    // the same sentence with nothing after the colon.
    for (const char *name : {"List_Accounts", ""}) {
        const ToolReply reply = callTool(store, QString::fromLatin1(name));
        EXPECT_TRUE(reply.isError);
        EXPECT_EQ(reply.text, QStringLiteral("Unknown tool: ") + QString::fromLatin1(name));
    }
}

TEST(MCPToolCatalogue, ListsTenToolsInOrderEachWithARequiredArray)
{
    QStringList names;
    for (const QJsonValue &tool : MCPTools::tools()) {
        names.append(tool.toObject().value(QStringLiteral("name")).toString());
        const QJsonObject schema = tool.toObject().value(QStringLiteral("inputSchema")).toObject();
        EXPECT_EQ(schema.value(QStringLiteral("type")).toString(), QStringLiteral("object"));
        // A tool that needs no arguments must still carry an empty array: a member left out reads
        // as undefined and isArray() is false.
        EXPECT_TRUE(schema.value(QStringLiteral("required")).isArray()) << names.last().toStdString();
    }
    // ElementsAre checks order and number too, so a tool that is added, dropped or moved has to be
    // changed here as well.
    EXPECT_THAT(names, ElementsAre("list_accounts", "list_messages", "search_mail", "read_message", "unread_summary",
                                   "draft_email", "send_email", "reply_to_message", "archive_message", "mark_read"));
}

TEST(MCPToolLimit, ClampsBetweenOneAndTheMaximum)
{
    struct Row {
        QJsonValue value;
        qint64 expected;
    };
    // 25 is the default and 100 the maximum passed below. Numbers lose their fraction and are then
    // clamped: 12.7 gives 12, and -0.5 gives 0 and so 1. Strings must be whole numbers without
    // blanks: "+30" is read, " 30" falls back to 25. A digit string too long for 64 bits also
    // gives the default, while the number 1e30 gives the maximum. It has to be limited while still
    // a double, since converting it to an integer is undefined in C++. A boolean counts as no
    // number.
    const QList<Row> rows{
        {QJsonValue(), 25},
        {QJsonValue(0), 1},
        {QJsonValue(-5), 1},
        {QJsonValue(1000), 100},
        {QJsonValue(12.7), 12},
        {QJsonValue(-0.5), 1},
        {QJsonValue(QStringLiteral("30")), 30},
        {QJsonValue(QStringLiteral("+30")), 30},
        {QJsonValue(QStringLiteral(" 30")), 25},
        {QJsonValue(QStringLiteral("abc")), 25},
        {QJsonValue(QStringLiteral("99999999999999999999")), 25},
        {QJsonValue(1e30), 100},
        {QJsonValue(-1e30), 1},
        {QJsonValue(true), 25},
    };
    // The value is wrapped in an array for the failure text, because a QJsonDocument holds an
    // object or an array but not a bare value.
    for (const Row &row : rows)
        EXPECT_EQ(MCPTools::intValue(row.value, 25, 100), row.expected)
            << QJsonDocument(QJsonArray{row.value}).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace mcp_tools_test
