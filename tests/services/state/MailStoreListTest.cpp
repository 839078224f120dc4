/*
 * Checks which messages MailStore::filteredMessages returns for a selection and a search, and when
 * it may reuse the list it computed before. A computed list is cached with the key from
 * listFilterKey, and a read whose key still matches gets the cached list back. The key tests plant
 * a recognisable list in that cache and see whether one change makes the next read drop it. The
 * search tests run the same query before and after the corpus is ready and expect equal rows. The
 * fixture's messages cover two accounts and several folders, so a wrong scope shows up as a wrong
 * id.
 */
#include "services/store/MailStore.h"

#include "ListMail.h"
#include "MessageIds.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_list_test {

using namespace tavix;
using tavix::test::idsOf;
using tavix::test::listMail;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date now = test::listNow;
const QUuid ada = test::adaAccount;
const QUuid bob = test::bobAccount;
// Carried by three messages in trash, mindful and archive, spread over both accounts, so that a
// view chosen by sub-bucket can be told from one chosen by folder.
const QUuid sub = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

class MailStoreList : public testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove(QStringLiteral("tavixmail.vipSenders"));
        const auto filed = [](MailMessage &m) { m.bucketSubId = sub; };
        // The ids begin with a for ada and b for bob and go on with the folder or state, so the
        // expected lists can be read without looking back here.
        store.setMessages({
            listMail("a-inbox", ada, MailFolder::inbox, 10, [](MailMessage &m) { m.unread = true; }),
            listMail("b-inbox", bob, MailFolder::inbox, 20, [](MailMessage &m) { m.subject = QStringLiteral("Invoice 7"); }),
            listMail("a-drafts", ada, MailFolder::drafts, 30),
            listMail("b-drafts", bob, MailFolder::drafts, 35),
            listMail("a-trash-filed", ada, MailFolder::trash, 40, filed),
            listMail("b-davivov-filed", bob, MailFolder::mindful, 50, filed),
            listMail("b-archive-filed", bob, MailFolder::archive, 60, filed),
            listMail("a-snoozed", ada, MailFolder::inbox, 70,
                 [](MailMessage &m) { m.snoozeUntil = now.addingSeconds(3600); }),
        });
    }

    // A list planted under the current key: a read that returns it did not compute.
    void plant()
    {
        // Call this after the selection, search and follow-ups are set up: the key captures them
        // at this moment, and a later change to one of its inputs leaves the planted list under an
        // outdated key.
        store.storeFilteredCache({listMail("planted", ada, MailFolder::inbox, 0)}, store.listFilterKey());
    }
    // No message in the store has the id "planted", so it can only come from the cache.
    bool servedFromCache() { return idsOf(store.filteredMessages()) == QStringList{QStringLiteral("planted")}; }

    MailStore store{nullptr, [] { return now; }};
};

// One store is walked through a chain of selections. Each step keeps what the earlier ones set, so
// the order of the steps is part of the test.
TEST_F(MailStoreList, TheSelectionChoosesTheView)
{
    // With no account selected both inboxes are merged. The message snoozed for another hour is in
    // the inbox folder too but stays out.
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-inbox", "b-inbox"));

    store.setSelectedAccountId(ada);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-inbox"));

    // A sub-bucket under Davivov gathers every account; under any other folder only the
    // selected account's, from every folder.
    store.setSelectedBucketSubId(sub);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-trash-filed"));
    store.setSelectedFolder(MailFolder::mindful);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-trash-filed", "b-davivov-filed", "b-archive-filed"));

    // A special view wins over the sub-bucket and is scoped by account even under Davivov.
    store.setSpecialView(TavixSpecialView::snoozed);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-snoozed"));
    store.setSelectedAccountId(bob);
    EXPECT_THAT(store.filteredMessages(), IsEmpty());

    // Bob has four messages. The one in the mindful folder is left out, so "all mail" does not
    // take in that folder.
    store.setSpecialView(TavixSpecialView::allMail);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("b-inbox", "b-drafts", "b-archive-filed"));

    store.setFollowUps({FollowUpItem{.messageId = QStringLiteral("b-drafts"), .dueDate = now}});
    store.setSpecialView(TavixSpecialView::followUps);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("b-drafts"));

    // Bob's inbox message enters Focused once its sender is a VIP. His draft and archived message
    // keep the same default sender and still stay out.
    store.setSpecialView(TavixSpecialView::focused);
    EXPECT_THAT(store.filteredMessages(), IsEmpty());
    store.setVipSenders({QStringLiteral("carol@example.org")});
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("b-inbox"));
}

TEST_F(MailStoreList, TheDraftCountFollowsTheAccountScope)
{
    EXPECT_EQ(store.scopedDraftCount(), 2);
    store.setSelectedAccountId(ada);
    EXPECT_EQ(store.scopedDraftCount(), 1);
    // The static function takes account, folder and time as arguments, so it finds bob's draft
    // while ada is the selected account.
    EXPECT_EQ(MailStore::mailboxMessages(store.messages(), bob, MailFolder::drafts, now).size(), 1);
}

TEST_F(MailStoreList, TwoReadsWithoutAChangeComputeOnce)
{
    // This has to be a copy. It holds on to the first result's data, and a recomputed list would
    // not share that data even if its rows were equal. A reference would compare the cache with
    // itself.
    const MessageRows first = store.filteredMessages();
    EXPECT_TRUE(store.filteredMessages().isSharedWith(first));
}

// One row of the key table: a single change to the store, and whether the list cached before it
// must be given up.
struct KeyChange {
    const char *name;
    std::function<void(MailStore &)> change;
    bool recomputes;
};

class MailStoreListKey : public MailStoreList, public testing::WithParamInterface<KeyChange> {};

TEST_P(MailStoreListKey, TurnsStaleExactlyWhenAnInputMoves)
{
    // The starting state already has a follow-up and a query, so that the table can vary them
    // slightly: the same id with another date, or the same text with one more space.
    store.setFollowUps({FollowUpItem{.messageId = QStringLiteral("a-inbox"), .dueDate = now}});
    store.setSearchQuery(QStringLiteral("about"));
    plant();
    GetParam().change(store);
    // Comparing for equality catches both failures, a stale list that is still served and a
    // needless recomputation.
    EXPECT_EQ(!servedFromCache(), GetParam().recomputes);
}

// The due time is given in seconds after the fixed now.
const auto followUp = [](const char *id, double due) {
    return FollowUpItem{.messageId = QString::fromLatin1(id), .dueDate = now.addingSeconds(due)};
};

// The key takes the query as typed, so "about " differs from "about". For follow-ups it depends on
// the ids and not the dates: moving a-inbox's due date by 999 seconds keeps the list, while adding
// b-inbox drops it.
INSTANTIATE_TEST_SUITE_P(
    Table, MailStoreListKey,
    testing::Values(
        KeyChange{"Nothing", [](MailStore &) {}, false},
        KeyChange{"Account", [](MailStore &s) { s.setSelectedAccountId(ada); }, true},
        KeyChange{"Folder", [](MailStore &s) { s.setSelectedFolder(MailFolder::sent); }, true},
        KeyChange{"SubBucket", [](MailStore &s) { s.setSelectedBucketSubId(sub); }, true},
        KeyChange{"SpecialView", [](MailStore &s) { s.setSpecialView(TavixSpecialView::allMail); }, true},
        KeyChange{"QueryBySpace", [](MailStore &s) { s.setSearchQuery(QStringLiteral("about ")); }, true},
        KeyChange{"VIPSet", [](MailStore &s) { s.setVipSenders({QStringLiteral("x@y.z")}); }, true},
        KeyChange{"FollowedUpIds", [](MailStore &s) { s.setFollowUps({followUp("a-inbox", 0), followUp("b-inbox", 0)}); },
                  true},
        KeyChange{"OnlyADueDate", [](MailStore &s) { s.setFollowUps({followUp("a-inbox", 999)}); }, false},
        KeyChange{"AMessageAdded",
                  [](MailStore &s) {
                      QList<MailMessage> more = s.messages();
                      more.prepend(listMail("new", ada, MailFolder::inbox, 0));
                      s.setMessages(more);
                  },
                  true}),
    [](const testing::TestParamInfo<KeyChange> &info) { return std::string(info.param.name); });

TEST_F(MailStoreList, AReadChangeIsPatchedIntoTheComputedList)
{
    const QStringList before = idsOf(store.filteredMessages());
    store.updateMessage(store.messagePosition(QStringLiteral("a-inbox")), [](MailMessage &m) { m.unread = false; });
    // No read happens between the update and this check, so equal keys mean updateMessage itself
    // brought the cached list up to date.
    EXPECT_EQ(store.filteredCacheKey(), store.listFilterKey());
    const MessageRows &after = store.filteredMessages();
    EXPECT_EQ(idsOf(after), before);
    EXPECT_FALSE(after.first().unread);

    // In Focused a read change can take a message out: recomputed, not patched.
    store.setSpecialView(TavixSpecialView::focused);
    // The position can be used for both updates because they change the message in place and do
    // not move it.
    const qsizetype position = store.messagePosition(QStringLiteral("a-inbox"));
    store.updateMessage(position, [](MailMessage &m) {
        m.unread = true;
        m.hasAttachments = true;
    });
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-inbox"));
    // The attachment flag stays set, so the read state alone takes the message out.
    store.updateMessage(position, [](MailMessage &m) { m.unread = false; });
    EXPECT_THAT(store.filteredMessages(), IsEmpty());
}

// --- Search ----------------------------------------------------------------------------------

class MailStoreSearch : public MailStoreList, public testing::WithParamInterface<const char *> {};

TEST_P(MailStoreSearch, GivesTheSameRowsWithAndWithoutTheCorpus)
{
    store.setSpecialView(TavixSpecialView::allMail);
    store.setSearchQuery(QString::fromUtf8(GetParam()));
    // Straight after a change the corpus is still being built: matching uses the fields.
    ASSERT_FALSE(store.searchCorpusReady());
    const QStringList fallback = idsOf(store.filteredMessages());

    ASSERT_TRUE(QTest::qWaitFor([this] { return store.searchCorpusReady(); }, 10000));
    // Reading under an empty query replaces the list cached for the real one. Without this step
    // the last read could return the first result and compare it with itself.
    store.setSearchQuery(QString());
    store.filteredMessages();
    store.setSearchQuery(QString::fromUtf8(GetParam()));
    EXPECT_EQ(idsOf(store.filteredMessages()), fallback);
}

// Only agreement between the two ways of matching is checked, so a row names no expected messages.
// The queries mix capitals, field prefixes, a phrase, a text meant to match nothing, and spaces
// alone.
INSTANTIATE_TEST_SUITE_P(Queries, MailStoreSearch,
                         testing::Values("INVOICE", "from:CAROL", "subject:about is:unread", "body of b-",
                                         "to:me@", "nothing-like-this", "   "));

TEST_F(MailStoreList, SearchNarrowsEveryViewWithoutReorderingIt)
{
    QList<MailMessage> messages = store.messages();
    // Neither storage order nor age would give the expected order. The view sorts by the end of
    // the snooze, 60, 3600 and 7200 seconds ahead, and includes this archived message.
    messages.append(listMail("a-snoozed-sooner", ada, MailFolder::archive, 5,
                         [](MailMessage &m) { m.snoozeUntil = now.addingSeconds(60); }));
    messages.append(listMail("a-snoozed-invoice", ada, MailFolder::inbox, 0,
                         [](MailMessage &m) { m.snoozeUntil = now.addingSeconds(7200); }));
    store.setMessages(messages);
    store.setSpecialView(TavixSpecialView::snoozed);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-snoozed-sooner", "a-snoozed", "a-snoozed-invoice"));

    store.setSearchQuery(QStringLiteral("snoozed"));
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-snoozed-sooner", "a-snoozed", "a-snoozed-invoice"));
    // The hyphen rules out a-snoozed, the middle row, and the two that remain keep their order.
    store.setSearchQuery(QStringLiteral("snoozed-"));
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-snoozed-sooner", "a-snoozed-invoice"));
}

TEST_F(MailStoreList, TheActivePredicateIsParsedFromTheCurrentText)
{
    store.setSearchQuery(QStringLiteral("is:unread"));
    EXPECT_TRUE(store.activeSearchPredicate().requireUnread);
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-inbox"));
    // A second query on the same store shows that the predicate does not linger from the first
    // one.
    store.setSearchQuery(QStringLiteral("is:starred"));
    EXPECT_FALSE(store.activeSearchPredicate().requireUnread);
    EXPECT_THAT(store.filteredMessages(), IsEmpty());
}

} // namespace

} // namespace mail_store_list_test
