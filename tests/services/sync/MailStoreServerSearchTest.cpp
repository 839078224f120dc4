// Server search from the search field without a mail server: the pause in typing, the texts that
// reach no server, the accounts searched and the banner when every account failed. Searches that
// find mail run against the real Dovecot (integration tests).
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "FakeAccountSecrets.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "TestCertificate.h"

#include "core/model/MailClientError.h"
#include "core/store/AccountStore.h"
#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_server_search_test {

using namespace tavix;
using namespace std::chrono_literals;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bo = QUuid::fromString(QStringLiteral("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5E"));
const QString missingCredentials = MailClientError::missingStoredPassword().errorDescription();

// POP3 accounts: with a stored password their search answers at once, empty, without a network.
MailAccount pop3Account(const QUuid &id, const QString &name)
{
    // The stored password decides the outcome: without one the search fails with
    // missingCredentials. Tests choose for each account by calling withPassword() or leaving it
    // out.
    return MailAccount::make({.id = id, .email = name.toLower() + QStringLiteral("@example.org"), .displayName = name,
                              .provider = MailProvider::custom, .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = 995, .incomingProtocol = MailIncomingProtocol::pop3});
}

// Unlike the POP3 accounts this one really connects, so the port has to be that of a running
// FakeServer.
MailAccount imapAccount(const QUuid &id, const QString &name, quint16 port)
{
    return MailAccount::make({.id = id, .email = name.toLower() + QStringLiteral("@example.com"), .displayName = name,
                              .provider = MailProvider::custom, .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = port});
}

// Ada's server: the inbox holds one message that matches "invoice".
test::Script oneInvoice()
{
    // The IMAP literals in the reply announce their length in bytes, and the client reads exactly
    // that many. The header comes to 24 + 33 + 2 = 59 bytes with its line ends and the blank line,
    // the whole message to 59 + 6 = 65, so the counts are taken from size() and follow a changed
    // text.
    const QByteArray header = "Subject: March invoice\r\nDate: 5 Mar 2024 10:00:00 +0000\r\n\r\n";
    const QByteArray message = header + "Text\r\n";
    test::IMAPFetchDialogue dialogue;
    // The exchanges are listed in the order the client sends its commands; failures() later shows
    // whether it kept to them. UID SEARCH answers with the UID 3, while the FETCH reply starts
    // with the message's sequence number 1 and names the UID inside. The fetch is matched by
    // pattern, so the items it asks for stay open.
    dialogue.signIn()
        .list("* LIST () \"/\" INBOX\r\n")
        .select(QStringLiteral("INBOX"), 1)
        .exchange(QStringLiteral("UID SEARCH OR OR SUBJECT \"invoice\" FROM \"invoice\" BODY \"invoice\""), "* SEARCH 3\r\n")
        .exchangeMatching(QStringLiteral("UID FETCH 3 .*"),
                          "* 1 FETCH (UID 3 FLAGS () BODY[HEADER.FIELDS (SUBJECT DATE)] {"
                              + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[] {"
                              + QByteArray::number(message.size()) + "}\r\n" + message + ")\r\n");
    return dialogue.script();
}

class MailStoreServerSearch : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        // statusChanged may fire several times within one search, so only the step from not
        // searching to searching counts: true, true, false adds one, not two.
        QObject::connect(&store, &MailStore::statusChanged, [this] {
            if (store.isServerSearching() && !searching)
                ++searchesRun;
            searching = store.isServerSearching();
        });
    }
    void TearDown() override
    {
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
    }

    // Call it after setAccounts(), because the list of known accounts it passes on is the store's
    // current one.
    void withPassword(const MailAccount &account)
    {
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), account, store.accounts()).has_value());
    }
    // Moves the test clock on and lets the tasks it woke run to their end.
    void pass(Clock::Duration duration)
    {
        // Advancing the clock wakes the sleepers whose time has come, but their coroutines go on
        // only while the event loop turns, hence the short real wait.
        clock.advance(duration);
        QTest::qWait(20);
    }
    void typeAndWait(const QString &text)
    {
        // 450 ms are enough to end the pause in typing, as the first test below shows. If the text
        // starts no search, the wait returns at once; otherwise it lasts until the search has
        // ended.
        store.setSearchQuery(text);
        pass(450ms);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !store.isServerSearching(); }, 5000));
    }

    // The clock and the secrets are declared before the store so that they outlive it.
    TestClock clock;
    test::FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
    int searchesRun = 0;
    bool searching = false;
};

} // namespace

TEST_F(MailStoreServerSearch, OnlyTheTextStandingAfterAPauseInTypingIsSearched)
{
    store.setAccounts({pop3Account(ada, QStringLiteral("Ada"))});
    withPassword(store.accounts().first());

    // "ab" is replaced after 300 ms. At 600 ms "abc" has stood for only 300 ms, so nothing has
    // run; a pause counted from the first letter would already be over. With the last 150 ms "abc"
    // has stood for 450 ms and one search starts.
    store.setSearchQuery(QStringLiteral("ab"));
    pass(300ms);
    store.setSearchQuery(QStringLiteral("abc"));
    pass(300ms);
    EXPECT_EQ(searchesRun, 0);
    pass(150ms);
    // The count is checked together with the end of the search, since isServerSearching() is false
    // before it starts as well.
    ASSERT_TRUE(QTest::qWaitFor([this] { return searchesRun == 1 && !store.isServerSearching(); }, 5000));

    // Another 5 s without typing must not search the same text again.
    pass(5s);
    EXPECT_EQ(searchesRun, 1);
    EXPECT_FALSE(store.serverSearchActive()) << "an empty answer merges nothing";
}

TEST_F(MailStoreServerSearch, TextsShorterThanTwoCharactersOnceTrimmedReachNoServer)
{
    // A stored password lets a search succeed, so a search that did not run was held back by its
    // text and not by a missing sign-in. "  b \n" is five characters long but trims to one.
    store.setAccounts({pop3Account(ada, QStringLiteral("Ada"))});
    withPassword(store.accounts().first());

    // Characters as the reader sees them: a letter with a combining accent, a flag, a skin-toned
    // emoji and a family joined by ZWJ are each one, though two to eight UTF-16 units long.
    for (const QString &text : {QStringLiteral("a"), QStringLiteral("  b \n"), QStringLiteral("\t\n"), QString(),
                                QStringLiteral("e\u0301"), QStringLiteral(" \U0001F1E9\U0001F1EA "),
                                QStringLiteral("\U0001F44D\U0001F3FD"),
                                QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467")})
        typeAndWait(text);

    // Counted over all the texts together; typeAndWait() let the full pause pass after each of
    // them.
    EXPECT_EQ(searchesRun, 0);
    EXPECT_FALSE(store.serverSearchActive());
    EXPECT_TRUE(store.serverSearchPinnedIds().isEmpty());
}

TEST_F(MailStoreServerSearch, EveryAccountFailingShowsOneBannerLineEachInAccountOrder)
{
    store.setAccounts({pop3Account(ada, QStringLiteral("Ada")), pop3Account(bo, QStringLiteral("Bo"))});

    // No password is stored, so both accounts fail. One search covers them both, which is why
    // searchesRun is 1 while the banner has two lines.
    typeAndWait(QStringLiteral("  invoice "));

    EXPECT_EQ(searchesRun, 1);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Server search failed.\nAda: ") + missingCredentials +
                                        QStringLiteral("\nBo: ") + missingCredentials);
}

TEST_F(MailStoreServerSearch, WithOneAccountSelectedOnlyThatAccountIsSearched)
{
    store.setAccounts({pop3Account(ada, QStringLiteral("Ada")), pop3Account(bo, QStringLiteral("Bo"))});
    store.setSelectedAccountId(bo);

    typeAndWait(QStringLiteral("invoice"));

    // Ada has no password either and would add a line of her own if she were searched.
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Server search failed.\nBo: ") + missingCredentials);
}

TEST_F(MailStoreServerSearch, AnEmptyAnswerIsNoResultSoTheOtherAccountsFailureIsShown)
{
    store.setAccounts({pop3Account(ada, QStringLiteral("Ada")), pop3Account(bo, QStringLiteral("Bo"))});
    // first() is Ada, so she answers with an empty list and Bo fails. An account that succeeds
    // without finding anything does not hide the other's failure.
    withPassword(store.accounts().first());

    typeAndWait(QStringLiteral("invoice"));

    EXPECT_EQ(store.errorMessage(), QStringLiteral("Server search failed.\nBo: ") + missingCredentials);
}

TEST_F(MailStoreServerSearch, WhileTheAddAccountSheetShowsTheBannerIsLeftAlone)
{
    store.setAccounts({pop3Account(bo, QStringLiteral("Bo"))});
    store.setErrorMessage(QStringLiteral("Earlier banner"));
    store.setShowAddAccount(true);

    typeAndWait(QStringLiteral("receipt"));

    // The search did run, and failed for want of a password; it is only its banner that is held
    // back, so the earlier text stays.
    EXPECT_EQ(searchesRun, 1);
    EXPECT_EQ(store.errorMessage(), QStringLiteral("Earlier banner"));
}

TEST_F(MailStoreServerSearch, ASearchTheFieldMovedPastWhileItRanIsDropped)
{
    // The peer holds the connection silent until the field has changed, then drops it.
    test::FakeServer server(test::parseScript(QStringLiteral("pause\nclose")), {});
    const MailAccount account = MailAccount::make({.id = ada, .email = QStringLiteral("ada@example.org"),
                                                   .displayName = QStringLiteral("Ada"),
                                                   .provider = MailProvider::custom,
                                                   .imapHost = QStringLiteral("127.0.0.1"), .imapPort = server.port()});
    store.setAccounts({account});
    withPassword(account);

    store.setSearchQuery(QStringLiteral("invoice"));
    pass(450ms);
    ASSERT_TRUE(QTest::qWaitFor([this] { return store.isServerSearching(); }, 5000));
    // Being searched is not enough: the field may change only once the connection has been
    // accepted and held, or the search might still be on its way.
    ASSERT_TRUE(server.waitUntilPaused());
    // The test clock is not moved after this, so the pause for "receipt" never ends and no second
    // search starts. The wait below therefore sees the end of the "invoice" search, whose dropped
    // connection would have put up a banner had its text still stood in the field.
    store.setSearchQuery(QStringLiteral("receipt"));
    server.resume();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !store.isServerSearching(); }, 10000));

    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_EQ(searchesRun, 1);
}

TEST_F(MailStoreServerSearch, InDemoModeNothingIsSearchedAndTheStateIsCleared)
{
    store.enableDemoMode();
    // typeAndWait() lets the whole pause pass, so a search that demo mode did not hold back would
    // have been counted.
    typeAndWait(QStringLiteral("invoice"));

    EXPECT_EQ(searchesRun, 0);
    EXPECT_FALSE(store.serverSearchActive());
    EXPECT_FALSE(store.isServerSearching());
}

TEST_F(MailStoreServerSearch, ARemovedAccountsHitsStayOutOfTheSearchStillRunningForAnother)
{
    // This server plays a whole dialogue instead of staying silent, so the client has to accept
    // its certificate.
    test::TestCertificate::trust();
    test::FakeServer answering(oneInvoice());
    // Bo's server holds the search silent until Ada is gone, then drops it.
    test::FakeServer holding(test::parseScript(QStringLiteral("pause\nclose")), {});
    // Ada comes first so that her hits are already in when Bo's server holds the search open.
    store.setAccounts({imapAccount(ada, QStringLiteral("Ada"), answering.port()),
                       imapAccount(bo, QStringLiteral("Bo"), holding.port())});
    withPassword(store.accounts()[0]);
    withPassword(store.accounts()[1]);

    store.setSearchQuery(QStringLiteral("invoice"));
    pass(450ms);
    // Ada's search ends on this thread before Bo's begins: the event loop must keep turning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return holding.waitUntilPaused(0); }, 10000));
    // Makes sure Ada's server has given its answer, the found message included, before she is
    // removed. Otherwise the empty store below could simply mean that she was never searched.
    ASSERT_TRUE(answering.waitUntilPlayed());
    store.deleteAccount(ada);
    store.syncEngine().stopIdleWatchers();
    holding.resume();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !store.isServerSearching(); }, 10000));

    // The message found for Ada was waiting for the rest of the search. It must show up neither in
    // the list nor among the pinned hits once her account is gone.
    EXPECT_TRUE(store.messages().isEmpty());
    EXPECT_TRUE(store.serverSearchPinnedIds().isEmpty());
    EXPECT_FALSE(store.serverSearchActive());
    EXPECT_THAT(answering.failures(), testing::IsEmpty());
    // The sync the removal started retries Bo's closed server on the test clock.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // 5 s at a time are more than one wait between tries, so each round lets the sync move
            // on to its next try.
            pass(5s);
            return !store.isSyncing();
        },
        20000));
}

TEST_F(MailStoreServerSearch, RemovingAnAccountStopsItsRunningSearch)
{
    // The server never answers: only the removal can end the search.
    test::FakeServer holding(test::parseScript(QStringLiteral("pause\nclose")), {});
    store.setAccounts({imapAccount(bo, QStringLiteral("Bo"), holding.port())});
    withPassword(store.accounts().first());

    store.setSearchQuery(QStringLiteral("invoice"));
    pass(450ms);
    ASSERT_TRUE(holding.waitUntilPaused());
    // The server is still paused here, so the search can end only through the removal.
    store.deleteAccount(bo);
    // The outcome is kept and checked after resume(), so the server is let go even if the search
    // did not end in time.
    const bool ended = QTest::qWaitFor([this] { return !store.isServerSearching(); }, 5000);
    holding.resume();
    EXPECT_TRUE(ended);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !store.isServerSearching() && !store.isSyncing(); }, 10000));
    // A search stopped by the removal is no failure to report, so no banner names the account that
    // is gone.
    EXPECT_EQ(store.errorMessage(), std::nullopt);
}

} // namespace mail_store_server_search_test
