/*
 * Checks the people pane: which people it lists, which mail belongs to a person, and how the store
 * selects, adds, counts and saves people. The first tests call PeopleViews directly with fixed
 * lists. The rest go through MailStore, whose refresh counts messages in the background, so those
 * tests wait until refreshingPeople turns false. Saves are queued as well, so a test closes the
 * store before it reads people.json. The file is removed before each test, which keeps one test's
 * people out of the next.
 */
#include "services/mailviews/PeopleViews.h"
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "MessageIds.h"

#include "core/store/DemoMailData.h"

#include <gmock/gmock.h>

#include <QMap>
#include <QSignalSpy>
#include <QTest>

namespace mail_store_people_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);
const QUuid workAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid homeAccount = QUuid::fromString(QStringLiteral("7A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

MailAccount account(const QUuid &id, const QString &email)
{
    return MailAccount::make({.id = id, .email = email, .provider = MailProvider::gmail});
}

// The count starts at zero and both dates at now, so any other value seen later was worked out by
// a refresh. Without an account id the person is tied to no account.
MailPerson person(const QString &email, const QString &name = {}, std::optional<QUuid> accountId = std::nullopt,
                  bool isNew = false)
{
    return MailPerson{.normalizedEmail = email,
                      .displayName = name,
                      .accountId = accountId,
                      .messageCount = 0,
                      .firstSeen = now,
                      .lastSeen = now,
                      .isNew = isNew};
}

// Age is in seconds before now. The message always belongs to the work account, whatever its
// addresses say.
MailMessage mail(const QString &id, const QString &from, const QString &to, double age = 0,
                 MailFolder folder = MailFolder::inbox)
{
    MailMessage m;
    m.id = id;
    m.accountId = workAccount;
    m.folder = folder;
    m.fromEmail = from;
    m.to = to;
    m.subject = QStringLiteral("Subject of ") + id;
    m.date = Date::fromReferenceSeconds(now.referenceSeconds() - age);
    return m;
}

QStringList emailsOf(const QList<MailPerson> &people)
{
    QStringList emails;
    for (const MailPerson &each : people)
        emails.append(each.normalizedEmail);
    return emails;
}

// --- The pane's list, pure ---------------------------------------------------------------------

struct PeopleFilter {
    const char *name;
    // An empty value stands for the unified view over every account.
    std::optional<QUuid> account;
    QString search;
    QStringList expected;
};

class FilteredPeople : public testing::TestWithParam<PeopleFilter> {};

TEST_P(FilteredPeople, FollowsAccountAndSearchInListOrder)
{
    // The order is deliberately not alphabetical, so a result that had been sorted would fail.
    const QList<MailPerson> people{
        person(QStringLiteral("zoe@x.org"), QStringLiteral("Zoë Adler"), homeAccount),
        person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"), std::nullopt),
        person(QStringLiteral("me@x.org"), QStringLiteral("Me"), std::nullopt),
        person(QStringLiteral("noreply@shop.example"), QStringLiteral("Shop"), std::nullopt),
        person(QStringLiteral("bob@x.org"), QStringLiteral("Bob Stone"), workAccount),
    };
    // The own address and the noreply sender appear in no expected list, not even in the
    // unfiltered view.
    EXPECT_EQ(emailsOf(PeopleViews::filtered(people, {QStringLiteral("me@x.org")}, GetParam().account, GetParam().search)),
              GetParam().expected);
}

// Ann has no account and is therefore kept under both accounts, while Zoë drops out under the work
// account because she is tied to home. In the last row it is the search, not the account, that
// removes Zoë. Searching for "ZOË" also shows that case is ignored beyond plain ASCII letters.
INSTANTIATE_TEST_SUITE_P(
    Table, FilteredPeople,
    testing::Values(
        PeopleFilter{"unified", std::nullopt, {}, {"zoe@x.org", "ann@x.org", "bob@x.org"}},
        PeopleFilter{"oneAccountKeepsUntied", workAccount, {}, {"ann@x.org", "bob@x.org"}},
        PeopleFilter{"nameIgnoringCase", std::nullopt, QStringLiteral("ZOË"), {"zoe@x.org"}},
        PeopleFilter{"address", std::nullopt, QStringLiteral("ann@"), {"ann@x.org"}},
        // A lone space is a search: only names holding one remain.
        PeopleFilter{"singleSpace", std::nullopt, QStringLiteral(" "), {"zoe@x.org", "bob@x.org"}},
        PeopleFilter{"searchUnderAccount", homeAccount, QStringLiteral("an"), {"ann@x.org"}}),
    [](const testing::TestParamInfo<PeopleFilter> &info) { return std::string(info.param.name); });

TEST(PeopleViews, APersonsMailIsFromOrToThemNewestFirstNeverOnlyCc)
{
    // At one second old this would be the first row if Cc counted, so a mistake there is easy to
    // see.
    MailMessage ccOnly = mail(QStringLiteral("INBOX:4"), QStringLiteral("x@y.org"), QStringLiteral("z@y.org"), 1);
    ccOnly.cc = QStringLiteral("ann@x.org");
    const QList<MailMessage> messages{
        mail(QStringLiteral("INBOX:1"), QStringLiteral("Ann@X.org"), QStringLiteral("me@x.org"), 30),
        mail(QStringLiteral("SENT:2"), QStringLiteral("me@x.org"), QStringLiteral("Bob <bob@x.org>, Ann <ANN@x.org>"), 10),
        mail(QStringLiteral("TRASH:3"), QStringLiteral("ann@x.org"), QString(), 10, MailFolder::trash),
        ccOnly,
        mail(QStringLiteral("mindful-5"), QStringLiteral("ann@x.org"), QString(), 20, MailFolder::mindful),
        // Addresses that merely hold hers are other people.
        mail(QStringLiteral("INBOX:6"), QStringLiteral("joann@x.org"), QStringLiteral("Jo <joann@x.org>"), 40),
        mail(QStringLiteral("INBOX:7"), QStringLiteral("x@y.org"), QStringLiteral("ann@x.org.example, mary-ann@x.org"), 50),
    };
    // SENT:2 and TRASH:3 are equally old and keep their stored order, followed by ages 20 and 30.
    // Mail in the trash is included.
    EXPECT_THAT(idsOf(PeopleViews::messagesOf(messages, QStringLiteral("ann@x.org"))),
                ElementsAre("SENT:2", "TRASH:3", "mindful-5", "INBOX:1"));
    // Two of the messages have an empty To, so an empty address must be refused outright and not
    // matched against them.
    EXPECT_TRUE(PeopleViews::messagesOf(messages, QString()).isEmpty());
    EXPECT_THAT(idsOf(PeopleViews::messagesOf(messages, QStringLiteral("Bob@X.ORG"))), ElementsAre("SENT:2"));
}

// --- The store's people operations -------------------------------------------------------------

class MailStorePeople : public testing::Test {
protected:
    void SetUp() override
    {
        // This has to come before the store is made, so that it cannot start from people saved by
        // an earlier test.
        removeStoreFile(storePath(QStringLiteral("people.json")));
        store = std::make_unique<MailStore>(nullptr, [] { return now; });
    }

    // Ends the store, which finishes its queued saves, and reads what reached the file.
    QList<MailPerson> savedAfterClosing()
    {
        // The pointer is null after this, so a test must not use the store again unless it makes a
        // new one.
        store.reset();
        return PeopleStore::load();
    }
    // The answer is only final once the store is closed, because until then a save may still be
    // queued.
    bool savedAnything() const { return QFile::exists(storePath(QStringLiteral("people.json"))); }

    std::unique_ptr<MailStore> store;
};

TEST_F(MailStorePeople, CountsFollowTheFilterWhileTheTotalDoesNot)
{
    store->setPeople({person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"), std::nullopt, true),
                      person(QStringLiteral("bob@x.org"), QStringLiteral("Bob"), std::nullopt, false)});
    EXPECT_EQ(store->newPeopleCount(), 1);
    // The search leaves only Bob, who is not new, so the new count falls to 0 while the total
    // stays at 2.
    store->setSearchQuery(QStringLiteral("bob"));
    EXPECT_EQ(store->newPeopleCount(), 0);
    EXPECT_EQ(store->personalPeopleCount(), 2);
    EXPECT_THAT(emailsOf(store->filteredPeople()), ElementsAre("bob@x.org"));
}

TEST_F(MailStorePeople, DemoAccountsAreTheOwnAddressesInDemoMode)
{
    const QString demoAddress = DemoMailData::accounts().first().email;
    // Before demo mode the demo address is a person like any other, which gives 2. Once the mode
    // is on it is one of the user's own and drops out.
    store->setPeople({person(demoAddress), person(QStringLiteral("ann@x.org"))});
    EXPECT_EQ(store->personalPeopleCount(), 2);
    store->enableDemoMode();
    EXPECT_EQ(store->personalPeopleCount(), 1);
    EXPECT_THAT(emailsOf(store->filteredPeople()), ElementsAre("ann@x.org"));
}

TEST_F(MailStorePeople, SelectingLowerCasesClearsTheNewFlagAndSaves)
{
    store->setPeople({person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"), std::nullopt, true)});
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("ann@x.org"), QString())});
    // Written in capitals on purpose: the selection must be stored in lower case to match the
    // person's normalized address.
    store->selectPerson(QStringLiteral("ANN@x.org"));
    EXPECT_EQ(store->selectedPersonEmail(), QStringLiteral("ann@x.org"));
    ASSERT_TRUE(store->selectedPerson().has_value());
    EXPECT_FALSE(store->selectedPerson()->isNew);
    EXPECT_THAT(idsOf(store->messagesForSelectedPerson()), ElementsAre("INBOX:1"));
    const QList<MailPerson> saved = savedAfterClosing();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved[0].isNew);
}

TEST_F(MailStorePeople, SelectingNobodyClearsAndSavesNothing)
{
    store->setPeople({person(QStringLiteral("ann@x.org"))});
    store->selectPerson(QStringLiteral("ann@x.org"));
    // Close first, then delete. The other way round, a save still in the queue could write the
    // file again after it was removed.
    store.reset();
    removeStoreFile(storePath(QStringLiteral("people.json")));

    store = std::make_unique<MailStore>(nullptr, [] { return now; });
    store->setPeople({person(QStringLiteral("ann@x.org"))});
    // This setter only moves the selection and saves nothing, unlike selectPerson. The last check
    // of the test would fail if it did.
    store->setSelectedPersonEmail(QStringLiteral("ann@x.org"));
    store->selectPerson(std::nullopt);
    EXPECT_FALSE(store->selectedPersonEmail().has_value());
    EXPECT_FALSE(store->selectedPerson().has_value());
    EXPECT_TRUE(store->messagesForSelectedPerson().isEmpty());
    store.reset();
    EXPECT_FALSE(savedAnything());
}

TEST_F(MailStorePeople, SelectingAnAlreadySeenPersonStillSaves)
{
    store->setPeople({person(QStringLiteral("ann@x.org"))});
    // Ann's new flag is already off, so nothing about her changes, and the file is written all the
    // same.
    store->selectPerson(QStringLiteral("ann@x.org"));
    EXPECT_EQ(savedAfterClosing().size(), 1);
}

TEST_F(MailStorePeople, AddingAContactSelectsItUnderTheChosenAccount)
{
    store->setAccounts({account(workAccount, QStringLiteral("me@work.example")),
                        account(homeAccount, QStringLiteral("me@home.example"))});
    QSignalSpy revisions(store.get(), &MailStore::peopleRevisionChanged);

    EXPECT_TRUE(store->addContact(QStringLiteral("Ann"), QStringLiteral("Ann@X.org")));
    // Adding also selects the new contact, yet the revision moves just once for the whole call.
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(store->selectedPersonEmail(), QStringLiteral("ann@x.org"));
    ASSERT_TRUE(store->selectedPerson().has_value());
    EXPECT_FALSE(store->selectedPerson()->isNew);
    // No account is selected at this point, so the contact gets the first one in the list.
    EXPECT_EQ(store->selectedPerson()->accountId, workAccount);

    store->setSelectedAccountId(homeAccount);
    EXPECT_TRUE(store->addContact(QString(), QStringLiteral("bob@x.org")));
    EXPECT_EQ(PeopleViews::find(store->people(), QStringLiteral("bob@x.org"))->accountId, homeAccount);

    // A known address and one without an at sign are both refused. The revision count stays at 2,
    // so a refusal announces nothing either.
    EXPECT_FALSE(store->addContact(QStringLiteral("Again"), QStringLiteral("ann@x.org")));
    EXPECT_FALSE(store->addContact(QString(), QStringLiteral("no-at-sign")));
    EXPECT_EQ(revisions.count(), 2);

    // The save of the selection comes after the save of the addition, and it is the one kept.
    const QList<MailPerson> saved = savedAfterClosing();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_FALSE(saved[0].isNew || saved[1].isNew);
}

TEST_F(MailStorePeople, AContactAddedWithoutAnyAccountHasNone)
{
    // Demo mode shows accounts of its own, but the store holds no real one to tie the contact to.
    store->enableDemoMode();
    EXPECT_TRUE(store->addContact(QStringLiteral("Ann"), QStringLiteral("ann@x.org")));
    EXPECT_FALSE(store->selectedPerson()->accountId.has_value());
}

TEST_F(MailStorePeople, RefreshingPublishesOnlyWhenACountOrDateChanged)
{
    store->setAccounts({account(workAccount, QStringLiteral("me@work.example"))});
    store->setPeople({person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"))});
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("ann@x.org"), QStringLiteral("me@work.example"))});
    // The spies are created after the setup, so the signals from setting people and messages are
    // not counted.
    QSignalSpy people(store.get(), &MailStore::peopleChanged);
    QSignalSpy revisions(store.get(), &MailStore::peopleRevisionChanged);

    // The refresh returns before its count is finished. The wait keeps the event loop running for
    // up to ten seconds until the result has arrived.
    const auto refresh = [&] {
        store->refreshPeopleFromMessages();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->refreshingPeople(); }, 10000));
    };
    refresh();
    EXPECT_EQ(store->people().first().messageCount, 1);
    EXPECT_EQ(revisions.count(), 1);
    // Nothing has changed since the first refresh, so the count comes out as 1 again and neither
    // signal may fire a second time.
    refresh();
    EXPECT_EQ(people.count(), 1);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(savedAfterClosing().first().messageCount, 1);
}

// A contact added while the count runs is neither lost nor left uncounted, and a count started
// before the messages changed never lands over the newer one.
TEST_F(MailStorePeople, ARefreshOverlappingChangesCountsWhatTheStoreHoldsAtTheEnd)
{
    store->setAccounts({account(workAccount, QStringLiteral("me@work.example"))});
    store->setPeople({person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"))});
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("ann@x.org"), QStringLiteral("me@work.example"))});
    // Deliberately not waited for: the contact and the new messages below come in while this count
    // may still be running on the old data.
    store->refreshPeopleFromMessages();
    EXPECT_TRUE(store->addContact(QStringLiteral("Bob"), QStringLiteral("bob@x.org")));
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("ann@x.org"), QStringLiteral("me@work.example")),
                        mail(QStringLiteral("INBOX:2"), QStringLiteral("bob@x.org"), QStringLiteral("ann@x.org"))});
    store->refreshPeopleFromMessages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->refreshingPeople(); }, 10000));
    QMap<QString, qint64> counts;
    for (const MailPerson &each : store->people())
        counts.insert(each.normalizedEmail, each.messageCount);
    // Ann sent INBOX:1 and received INBOX:2, which makes 2, and Bob sent INBOX:2, which makes 1.
    // The count started first knew neither Bob nor INBOX:2, so these numbers need the later state.
    EXPECT_EQ(counts.value(QStringLiteral("ann@x.org")), 2);
    EXPECT_EQ(counts.value(QStringLiteral("bob@x.org")), 1);
}

// Once a refresh has indexed the mail, a person's messages are looked up in that index: every
// later change of a sender, a To or the array itself shows at once, and again after the next
// refresh has indexed the changed mail.
TEST_F(MailStorePeople, APersonsMailFollowsChangesMadeAfterTheMailWasIndexed)
{
    store->setAccounts({account(workAccount, QStringLiteral("me@work.example"))});
    store->setPeople({person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"))});
    // INBOX:3 is the newest, but joann only contains Ann's address and is someone else, so it
    // stays out until its sender changes.
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("ann@x.org"), QStringLiteral("me@work.example"), 30),
                        mail(QStringLiteral("SENT:2"), QStringLiteral("me@work.example"), QStringLiteral("Ann <ann@x.org>"), 10),
                        mail(QStringLiteral("INBOX:3"), QStringLiteral("joann@x.org"), QStringLiteral("me@work.example"), 5)});
    const auto refresh = [&] {
        store->refreshPeopleFromMessages();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->refreshingPeople(); }, 10000));
    };
    const auto countOfAnn = [&] { return PeopleViews::find(store->people(), QStringLiteral("ann@x.org"))->messageCount; };
    refresh();
    store->selectPerson(QStringLiteral("ann@x.org"));
    EXPECT_THAT(idsOf(store->messagesForSelectedPerson()), ElementsAre("SENT:2", "INBOX:1"));
    EXPECT_EQ(countOfAnn(), 2);

    // Position 1 is SENT:2. Ann was only its recipient, so changing To takes the message away from
    // her.
    store->updateMessage(1, [](MailMessage &message) { message.to = QStringLiteral("bob@x.org"); });
    EXPECT_THAT(idsOf(store->messagesForSelectedPerson()), ElementsAre("INBOX:1"));
    // Position 2 is INBOX:3. It now comes from Ann, in capitals, and at 5 seconds old goes ahead
    // of INBOX:1 at 30.
    store->updateMessage(2, [](MailMessage &message) { message.fromEmail = QStringLiteral("ANN@x.org"); });
    EXPECT_THAT(idsOf(store->messagesForSelectedPerson()), ElementsAre("INBOX:3", "INBOX:1"));

    QList<MailMessage> grown = store->messages();
    // Putting a message at the front moves every other one up by a position, so positions
    // remembered from before would now point at the wrong mail.
    grown.prepend(mail(QStringLiteral("INBOX:4"), QStringLiteral("cy@x.org"), QStringLiteral("ann@x.org, bob@x.org"), 1));
    store->setMessages(grown);
    EXPECT_THAT(idsOf(store->messagesForSelectedPerson()), ElementsAre("INBOX:4", "INBOX:3", "INBOX:1"));

    refresh();
    EXPECT_THAT(idsOf(store->messagesForSelectedPerson()), ElementsAre("INBOX:4", "INBOX:3", "INBOX:1"));
    // INBOX:4, INBOX:3 and INBOX:1 make 3. Until this refresh the stored count was still the old
    // one, though the list itself was already current.
    EXPECT_EQ(countOfAnn(), 3);
    store->showPersonInMail(person(QStringLiteral("ann@x.org")));
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("INBOX:4"));
}

TEST_F(MailStorePeople, ShowingAPersonInMailSearchesTheInboxAndSelectsTheNewest)
{
    const QUuid sub = QUuid::createUuid();
    store->setMessages({mail(QStringLiteral("INBOX:1"), QStringLiteral("ann@x.org"), QString(), 50),
                        mail(QStringLiteral("SENT:2"), QStringLiteral("me@x.org"), QStringLiteral("ann@x.org"), 5)});
    // The folder, sub-bucket and person set here must all be replaced or cleared below, while the
    // account must be kept.
    store->setSelectedFolder(MailFolder::archive);
    store->setSelectedBucketSubId(sub);
    store->setSelectedPersonEmail(QStringLiteral("ann@x.org"));
    store->setSelectedAccountId(workAccount);

    store->showPersonInMail(person(QStringLiteral("ann@x.org")));
    EXPECT_EQ(store->searchQuery(), QStringLiteral("ann@x.org"));
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store->selectedBucketSubId().has_value());
    EXPECT_FALSE(store->selectedPersonEmail().has_value());
    // SENT:2 is 5 seconds old against 50 for INBOX:1. It is chosen although it went to Ann and did
    // not come from her, because mail in both directions counts.
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("SENT:2"));
    EXPECT_EQ(store->selectedAccountId(), workAccount);

    // The search text is set even for someone without mail. SENT:2 was still selected, so the
    // empty selection shows that it is cleared and not left standing.
    store->showPersonInMail(person(QStringLiteral("nobody@x.org")));
    EXPECT_EQ(store->searchQuery(), QStringLiteral("nobody@x.org"));
    EXPECT_FALSE(store->selectedMessageId().has_value());
}

TEST_F(MailStorePeople, OpeningAPersonsMessageGoesToItsFolderAndBucket)
{
    MailMessage filed = mail(QStringLiteral("ARCHIVE:1"), QStringLiteral("ann@x.org"), QString(), 0, MailFolder::archive);
    filed.bucketSubId = QUuid::createUuid();
    store->setMessages({filed});
    store->setSelectedPersonEmail(QStringLiteral("ann@x.org"));

    // The folder and sub-bucket come from the message, so that the list shown is one that contains
    // it.
    store->openMessageFromPerson(filed);
    EXPECT_EQ(store->selectedFolder(), MailFolder::archive);
    EXPECT_EQ(store->selectedBucketSubId(), filed.bucketSubId);
    EXPECT_FALSE(store->selectedPersonEmail().has_value());
    EXPECT_EQ(store->selectedMessageId(), QStringLiteral("ARCHIVE:1"));

    // This message was never put into the store, so its folder can only come from the argument. It
    // has no sub-bucket, and the one left from the first message must be cleared.
    store->openMessageFromPerson(mail(QStringLiteral("INBOX:2"), QStringLiteral("ann@x.org"), QString()));
    EXPECT_EQ(store->selectedFolder(), MailFolder::inbox);
    EXPECT_FALSE(store->selectedBucketSubId().has_value());
}

} // namespace

} // namespace mail_store_people_test
