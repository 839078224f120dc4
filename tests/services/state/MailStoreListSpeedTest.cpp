/*
 * Checks that what MailStore keeps between reads, the search corpus and the gathered contact
 * candidates, still gives current answers after the mail, people or accounts change. Each test
 * fills a fresh store with three messages from two accounts, reads a result, changes one input
 * through the store and reads again. The search test waits for the corpus first, because it is not
 * ready straight after the messages are set.
 */
#include "services/store/MailStore.h"

#include "ListMail.h"
#include "MessageIds.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_list_speed_test {

using namespace tavix;
using tavix::test::idsOf;
using tavix::test::listMail;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const Date now = test::listNow;
const QUuid ada = test::adaAccount;
const QUuid bob = test::bobAccount;

QStringList emailsOf(const QList<PersonSuggestion> &suggestions)
{
    QStringList emails;
    for (const PersonSuggestion &suggestion : suggestions)
        emails.append(suggestion.email);
    return emails;
}

class MailStoreListSpeed : public testing::Test {
protected:
    void SetUp() override
    {
        // UserDefaults::standard() is shared by the whole process, so a stored VIP list would
        // otherwise outlast the test that wrote it.
        UserDefaults::standard().remove(QStringLiteral("tavixmail.vipSenders"));
        store.setMessages({
            listMail("a-inbox", ada, MailFolder::inbox, 10,
                     [](MailMessage &m) { m.subject = QStringLiteral("Invoice 7"); }),
            listMail("b-inbox", bob, MailFolder::inbox, 20, [](MailMessage &m) {
                m.fromName = QStringLiteral("Dan");
                m.fromEmail = QStringLiteral("dan@example.org");
            }),
            listMail("a-archive", ada, MailFolder::archive, 30,
                     [](MailMessage &m) { m.bodyText = QStringLiteral("the INVOICE is attached"); }),
        });
    }

    // The fixed clock keeps everything that depends on the date independent of when the test runs.
    MailStore store{nullptr, [] { return now; }};
};

// Documents are taken by position once the corpus has landed; an in-place change that leaves the
// searchable text alone keeps the corpus, and the rows still follow the messages' own state.
TEST_F(MailStoreListSpeed, SearchWithTheLandedCorpusFollowsInPlaceChanges)
{
    ASSERT_TRUE(QTest::qWaitFor([this] { return store.searchCorpusReady(); }, 10000));
    store.setSpecialView(TavixSpecialView::allMail);
    store.setSearchQuery(QStringLiteral("invoice is:starred"));
    // Two messages contain the word but neither is starred, so both terms of the query have to
    // hold.
    EXPECT_THAT(store.filteredMessages(), IsEmpty());

    store.updateMessage(store.messagePosition(QStringLiteral("a-archive")), [](MailMessage &m) { m.starred = true; });
    // There is no wait here: the corpus must have survived the starring, not been rebuilt after
    // it.
    ASSERT_TRUE(store.searchCorpusReady());
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-archive"));

    store.setSearchQuery(QStringLiteral("invoice"));
    EXPECT_THAT(idsOf(store.filteredMessages()), ElementsAre("a-inbox", "a-archive"));
}

// Candidates are gathered once and filtered per keystroke; any change of the mail, the people or
// the own addresses they came from gathers them again.
TEST_F(MailStoreListSpeed, ContactSuggestionsFollowTheMailThePeopleAndTheAccounts)
{
    EXPECT_THAT(emailsOf(store.contactSuggestions(QString(), 10)),
                ElementsAre("carol@example.org", "dan@example.org", "me@example.com"));
    EXPECT_THAT(emailsOf(store.contactSuggestions(QStringLiteral("DAN"), 10)), ElementsAre("dan@example.org"));

    // The query "dan" would match the old address as well as the new one, so a single result
    // proves the old candidate is gone.
    store.updateMessage(store.messagePosition(QStringLiteral("b-inbox")),
                        [](MailMessage &m) { m.fromEmail = QStringLiteral("daniel@example.org"); });
    EXPECT_THAT(emailsOf(store.contactSuggestions(QStringLiteral("dan"), 10)), ElementsAre("daniel@example.org"));

    MailPerson saved;
    saved.normalizedEmail = QStringLiteral("carol@example.org");
    saved.displayName = QStringLiteral("Carol");
    saved.source = PersonSource::userCreated;
    // Carol still sends mail in the store, but once she is a saved, user-created person she is no
    // longer suggested.
    store.setPeople({saved});
    EXPECT_THAT(emailsOf(store.contactSuggestions(QString(), 10)), ElementsAre("daniel@example.org", "me@example.com"));

    MailAccount own;
    own.id = ada;
    // The capitals differ from the address in the mail, so own addresses must be matched ignoring
    // case.
    own.email = QStringLiteral("Me@Example.com");
    store.setAccounts({own});
    EXPECT_THAT(emailsOf(store.contactSuggestions(QString(), 10)), ElementsAre("daniel@example.org"));
}

} // namespace

} // namespace mail_store_list_speed_test
