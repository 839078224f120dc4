#include "services/workspace/PeopleStore.h"

#include "AppFolderFiles.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QJsonArray>

namespace people_store_test {

using namespace tavix;
using namespace tavix::test;
using MessageRowText::AddressEntry;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

Date at(double seconds)
{
    return Date::fromReferenceSeconds(seconds);
}

MailPerson person(const QString &email, double lastSeen, PersonSource source = PersonSource::userCreated)
{
    return MailPerson{.normalizedEmail = email,
                      .displayName = QString(),
                      .source = source,
                      .messageCount = 0,
                      .firstSeen = at(lastSeen),
                      .lastSeen = at(lastSeen),
                      .isNew = false};
}

QStringList emailsOf(const QList<MailPerson> &people)
{
    QStringList emails;
    for (const MailPerson &p : people)
        emails.append(p.normalizedEmail);
    return emails;
}

// ---- people.json ----

class PeopleFileTest : public testing::Test {
protected:
    static QString path() { return storePath(QStringLiteral("people.json")); }
    void SetUp() override { removeStoreFile(path()); }
};

TEST_F(PeopleFileTest, MissingFileLoadsEmpty)
{
    EXPECT_THAT(PeopleStore::load(), IsEmpty());
    EXPECT_TRUE(QDir(AppSupport::rootDirectory()).exists());
}

TEST_F(PeopleFileTest, SaveKeepsContactsNewestFirstAndLoadReadsThemBack)
{
    MailPerson early = person(QStringLiteral("early@x.org"), 100);
    early.accountId = QUuid::createUuid();
    early.displayName = QStringLiteral("Early");
    MailPerson tieA = person(QStringLiteral("tie-a@x.org"), 200);
    MailPerson tieB = person(QStringLiteral("tie-b@x.org"), 200);
    tieB.isNew = true;
    tieB.messageCount = 7;
    const MailPerson late = person(QStringLiteral("late@x.org"), 300);
    const MailPerson discovered = person(QStringLiteral("found@x.org"), 400, PersonSource::mailDiscovered);

    PeopleStore::save({early, tieA, discovered, late, tieB});
    EXPECT_THAT(PeopleStore::load(), ElementsAre(late, tieA, tieB, early));
    EXPECT_EQ(permissionsOf(path()), 0600);
}

TEST_F(PeopleFileTest, GmailContactsAreDroppedOnLoadAndGoneAfterTheNextSave)
{
    const MailPerson kept = person(QStringLiteral("kept@x.org"), 10);
    const MailPerson google = person(QStringLiteral("google@x.org"), 20, PersonSource::gmailContacts);
    writeFile(path(), json::compact(QJsonArray{google.toJson(), kept.toJson()}));

    const QList<MailPerson> loaded = PeopleStore::load();
    EXPECT_THAT(loaded, ElementsAre(kept));
    PeopleStore::save(loaded);
    EXPECT_EQ(storedRecords::decode<MailPerson>(readFile(path())), QList<MailPerson>{kept});
}

TEST_F(PeopleFileTest, AnAddressListedTwiceKeepsItsFirstEntry)
{
    MailPerson first = person(QStringLiteral("ann@x.org"), 10);
    first.displayName = QStringLiteral("First");
    MailPerson second = first;
    second.displayName = QStringLiteral("Second");
    const MailPerson other = person(QStringLiteral("bob@x.org"), 5);
    writeFile(path(), storedRecords::encode(QList<MailPerson>{first, other, second}));
    EXPECT_THAT(PeopleStore::load(), ElementsAre(first, other));
}

struct PeopleUnreadableCase {
    const char *name;
    QByteArray content;
};

void PrintTo(const PeopleUnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreadablePeopleFileTest : public PeopleFileTest, public testing::WithParamInterface<PeopleUnreadableCase> {};

// Whatever the file holds may still be recovered by hand, so nothing writes over it.
TEST_P(UnreadablePeopleFileTest, LoadsEmptyAndIsNeverOverwritten)
{
    writeFile(path(), GetParam().content);
    EXPECT_THAT(PeopleStore::load(), IsEmpty());
    const auto added = PeopleStore::addContact(QStringLiteral("Ann"), QStringLiteral("ann@x.org"), std::nullopt, {});
    ASSERT_TRUE(added);
    PeopleStore::save(*added);
    EXPECT_EQ(readFile(path()), GetParam().content);
}

QByteArray withKey(const char *key, const QJsonValue &value)
{
    QJsonObject object = person(QStringLiteral("ann@x.org"), 1).toJson();
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return json::compact(QJsonArray{person(QStringLiteral("bob@x.org"), 2).toJson(), object});
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadablePeopleFileTest,
    testing::Values(PeopleUnreadableCase{"notJson", "[{\"normalizedEmail\":"},
                    PeopleUnreadableCase{"objectInsteadOfArray", "{}"},
                    PeopleUnreadableCase{"missingRequiredKey", withKey("lastSeen", QJsonValue::Undefined)},
                    PeopleUnreadableCase{"unknownSource", withKey("source", QStringLiteral("imported"))},
                    PeopleUnreadableCase{"countOfTheWrongType", withKey("messageCount", QStringLiteral("12"))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PeopleFileTest, AFolderInThePlaceOfTheFileLoadsEmptyAndStays)
{
    QDir().mkpath(path());
    EXPECT_THAT(PeopleStore::load(), IsEmpty());
    PeopleStore::save({person(QStringLiteral("ann@x.org"), 1)});
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(PeopleFileTest, AFailedWriteKeepsThePreviousFile)
{
    PeopleStore::save({person(QStringLiteral("ann@x.org"), 1)});
    const QByteArray before = readFile(path());
    {
        FileWritesFail failing;
        PeopleStore::save({person(QStringLiteral("bob@x.org"), 2)});
    }
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(PeopleFileTest, QueuedSavesLeaveTheLastSnapshotOnDisk)
{
    PeopleSaveQueue queue;
    QList<MailPerson> people;
    for (int i = 0; i < 20; ++i) {
        people.append(person(QStringLiteral("p%1@x.org").arg(i), i));
        queue.save(people);
    }
    queue.waitUntilIdle();
    EXPECT_EQ(PeopleStore::load().size(), 20);
    // A save asked for once the queue is idle is one write of its own.
    const int before = queue.writes();
    queue.save(people);
    queue.waitUntilIdle();
    EXPECT_EQ(queue.writes(), before + 1);
}

// ---- address operations ----

TEST(PeopleAddresses, AutomatedSendersAreKnownByTheirLocalPartAlone)
{
    const std::pair<const char16_t *, bool> cases[] = {
        {u"alerts@bank.example", true},
        {u"xpromo1@shop.example", true},
        {u"Ann.NoReply@x.org", true},
        {u"MAILER-DAEMON@mx.example", true},
        {u"support-noreply@x.org", true},
        {u"robotics-club@uni.example", true}, // a plain substring match
        {u"@@noreply@x.org", true},            // the first non-empty piece is the local part
        {u"ada@alerts.example", false},
        {u"support@x.org", false},
        {u"no_reply@x.org", false},
        {u"@@", false},
        {u"", false},
    };
    for (const auto &[address, automated] : cases)
        EXPECT_EQ(PeopleStore::isAutomatedAddress(address), automated) << QString::fromUtf16(address).toStdString();
}

TEST(PeopleAddresses, ParseAddressesKeepsOrderCaseAndQuotedCommas)
{
    EXPECT_THAT(PeopleStore::parseAddresses(QStringLiteral("Ann Lee <Ann@X.org>, bob@y.org")),
                ElementsAre(AddressEntry{"Ann Lee", "Ann@X.org"}, AddressEntry{"", "bob@y.org"}));
    // A comma inside quotes belongs to the name, so this is one entry, not a stray "Jane".
    EXPECT_THAT(PeopleStore::parseAddresses(QStringLiteral("\"Doe, Jane\" <jane@x.org>")),
                ElementsAre(AddressEntry{"Doe, Jane", "jane@x.org"}));
    EXPECT_THAT(PeopleStore::parseAddresses(QStringLiteral(" <cleo@x.org> ,, Team ,")),
                ElementsAre(AddressEntry{"", "cleo@x.org"}));
    EXPECT_THAT(PeopleStore::parseAddresses(QString()), IsEmpty());
}

TEST(PeopleAddresses, OwnEmailsAreNormalizedAndInvalidOnesLeftOut)
{
    const QList<MailAccount> accounts{
        MailAccount{.id = QUuid::createUuid(), .email = QStringLiteral("  Me@Example.COM\n")},
        MailAccount{.id = QUuid::createUuid(), .email = QStringLiteral("a@b")},
        MailAccount{.id = QUuid::createUuid(), .email = QStringLiteral("nobody")},
        MailAccount{.id = QUuid::createUuid(), .email = QStringLiteral("work@corp.example")},
    };
    EXPECT_EQ(PeopleStore::ownEmails(accounts), (QSet<QString>{"me@example.com", "work@corp.example"}));
}

// ---- list operations ----

TEST(PeopleLists, PersonalPeopleAreContactsNeitherOwnNorAutomated)
{
    const QList<MailPerson> people{
        person(QStringLiteral("zed@x.org"), 9),
        person(QStringLiteral("alerts@bank.example"), 8),
        person(QStringLiteral("me@example.com"), 7),
        person(QStringLiteral("found@x.org"), 6, PersonSource::mailDiscovered),
        person(QStringLiteral("google@x.org"), 5, PersonSource::gmailContacts),
        person(QStringLiteral("amy@x.org"), 4),
    };
    const QSet<QString> own{QStringLiteral("me@example.com")};
    EXPECT_EQ(emailsOf(PeopleStore::personalPeople(people, own)), (QStringList{"zed@x.org", "amy@x.org"}));
    EXPECT_EQ(emailsOf(PeopleStore::contactsOnly(people)),
              (QStringList{"zed@x.org", "alerts@bank.example", "me@example.com", "amy@x.org"}));
}

TEST(PeopleLists, MarkSeenClearsOnlyTheMatchingPersonAndKeepsTheOrder)
{
    QList<MailPerson> people{person(QStringLiteral("ann@x.org"), 1), person(QStringLiteral("bob@x.org"), 2)};
    for (MailPerson &p : people)
        p.isNew = true;

    const QList<MailPerson> marked = PeopleStore::markSeen(QStringLiteral("  BOB@X.org \n"), people);
    EXPECT_EQ(emailsOf(marked), emailsOf(people));
    EXPECT_TRUE(marked[0].isNew);
    EXPECT_FALSE(marked[1].isNew);

    for (const QString &unmatched : {QStringLiteral("b@x"), QStringLiteral("bobx.org"), QStringLiteral("cleo@x.org")})
        EXPECT_EQ(PeopleStore::markSeen(unmatched, people), people) << unmatched.toStdString();
}

TEST(PeopleLists, AddContactStoresTheCleanedFormsOfWhatWasTyped)
{
    const QUuid account = QUuid::createUuid();
    const auto added = PeopleStore::addContact(QStringLiteral("  =?UTF-8?Q?Ren=C3=A9e_Roe?= \n"),
                                               QStringLiteral("  Renee.Roe@Example.COM "), account, {}, at(500));
    ASSERT_TRUE(added);
    EXPECT_THAT(*added, ElementsAre(MailPerson{.normalizedEmail = QStringLiteral("renee.roe@example.com"),
                                               .displayName = u"Renée Roe"_qs,
                                               .accountId = account,
                                               .source = PersonSource::userCreated,
                                               .messageCount = 0,
                                               .firstSeen = at(500),
                                               .lastSeen = at(500),
                                               .isNew = true}));
}

TEST(PeopleLists, AddContactRefusesInvalidAndListedAddresses)
{
    const QList<MailPerson> people{person(QStringLiteral("ann@x.org"), 1)};
    for (const QString &email : {QStringLiteral("ANN@x.org"), QStringLiteral(" ann@x.org\t"), QStringLiteral("a@b"),
                                 QStringLiteral("ann.x.org"), QString()})
        EXPECT_EQ(PeopleStore::addContact(QStringLiteral("Ann"), email, std::nullopt, people), std::nullopt)
            << email.toStdString();
}

TEST(PeopleLists, ANewContactSortsByItsDateAndLeadsATie)
{
    const QList<MailPerson> people{person(QStringLiteral("later@x.org"), 900), person(QStringLiteral("same@x.org"), 500),
                                   person(QStringLiteral("older@x.org"), 100)};
    const auto added = PeopleStore::addContact(QString(), QStringLiteral("new@x.org"), std::nullopt, people, at(500));
    ASSERT_TRUE(added);
    EXPECT_EQ(emailsOf(*added), (QStringList{"later@x.org", "new@x.org", "same@x.org", "older@x.org"}));
    EXPECT_EQ(added->at(1).accountId, std::nullopt);

    const auto first = PeopleStore::addContact(QString(), QStringLiteral("now@x.org"), std::nullopt, people);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first().normalizedEmail, QStringLiteral("now@x.org"));
}

// ---- counting from mail ----

class PeopleIngestTest : public testing::Test {
protected:
    const QUuid gmail = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QList<MailAccount> accounts{
        MailAccount{.id = gmail, .email = QStringLiteral("me@gmail.com"), .provider = MailProvider::gmail},
        MailAccount{.id = other, .email = QStringLiteral("me@work.example"), .provider = MailProvider::custom},
    };
    const QSet<QString> own = PeopleStore::ownEmails(accounts);

    MailMessage mail(const QUuid &account, double date, const QString &fromName, const QString &fromEmail,
                     const QString &to, const QString &cc = QString())
    {
        return MailMessage{.id = QStringLiteral("m%1").arg(++m_next),
                           .accountId = account,
                           .folder = MailFolder::inbox,
                           .fromName = fromName,
                           .fromEmail = fromEmail,
                           .to = to,
                           .cc = cc,
                           .date = at(date)};
    }

    QList<MailPerson> ingest(const QList<MailMessage> &messages, const QList<MailPerson> &existing)
    {
        return PeopleStore::ingestMessages(messages, accounts, own, existing);
    }

    static MailPerson find(const QList<MailPerson> &people, const QString &email)
    {
        for (const MailPerson &p : people) {
            if (p.normalizedEmail == email)
                return p;
        }
        ADD_FAILURE() << email.toStdString() << " is not listed";
        return MailPerson{};
    }

private:
    int m_next = 0;
};

TEST_F(PeopleIngestTest, WithoutAGmailAccountTheListComesBackExactly)
{
    MailPerson stale = person(QStringLiteral("ann@x.org"), 10);
    stale.messageCount = 42;
    const QList<MailPerson> existing{stale, person(QStringLiteral("bob@x.org"), 99)}; // not in date order
    const QList<MailMessage> messages{mail(other, 500, "Ann", "ann@x.org", "bob@x.org")};
    EXPECT_EQ(PeopleStore::ingestMessages(messages, {accounts[1]}, own, existing), existing);
}

TEST_F(PeopleIngestTest, CountsSendersAndToRecipientsOfGmailMailOnly)
{
    MailPerson ann = person(QStringLiteral("ann@x.org"), 300);
    ann.messageCount = 99; // recounted from nothing
    const QList<MailPerson> existing{ann, person(QStringLiteral("bob@x.org"), 300), person(QStringLiteral("cleo@x.org"), 300),
                                     person(QStringLiteral("me@gmail.com"), 300)};
    const QList<MailMessage> messages{
        mail(gmail, 200, "Ann", "ann@x.org", "Me <me@gmail.com>, Bob <BOB@x.org>"),
        // From Ann to herself twice: three occurrences in one message.
        mail(gmail, 210, "Ann", " ANN@x.org ", "ann@x.org, Ann <ann@x.org>"),
        mail(gmail, 220, "Dan", "dan@x.org", "stranger@x.org", "cleo@x.org"),
        mail(other, 230, "Bob", "bob@x.org", "cleo@x.org"),
        mail(gmail, 240, "Me", "me@gmail.com", "bob@x.org"),
    };
    const QList<MailPerson> result = ingest(messages, existing);
    EXPECT_EQ(find(result, QStringLiteral("ann@x.org")).messageCount, 4);
    EXPECT_EQ(find(result, QStringLiteral("bob@x.org")).messageCount, 2);
    EXPECT_EQ(find(result, QStringLiteral("cleo@x.org")).messageCount, 0);   // Cc and other accounts
    EXPECT_EQ(find(result, QStringLiteral("me@gmail.com")).messageCount, 0); // own address
    EXPECT_EQ(result.size(), existing.size());                              // strangers add nobody
}

TEST_F(PeopleIngestTest, DatesOnlyWidenAndASecondPassChangesNothing)
{
    MailPerson ann = person(QStringLiteral("ann@x.org"), 500); // added at 500
    MailPerson bob = person(QStringLiteral("bob@x.org"), 50);
    const QList<MailMessage> messages{
        mail(gmail, 300, "Ann", "ann@x.org", "me@gmail.com"),
        mail(gmail, 100, "Me", "me@gmail.com", "ann@x.org, bob@x.org"),
        mail(gmail, 700, "Bob", "bob@x.org", "me@gmail.com"),
    };
    const QList<MailPerson> once = ingest(messages, {ann, bob});
    const MailPerson annAfter = find(once, QStringLiteral("ann@x.org"));
    EXPECT_EQ(annAfter.firstSeen, at(100));
    EXPECT_EQ(annAfter.lastSeen, at(500));
    const MailPerson bobAfter = find(once, QStringLiteral("bob@x.org"));
    EXPECT_EQ(bobAfter.firstSeen, at(50));
    EXPECT_EQ(bobAfter.lastSeen, at(700));
    EXPECT_EQ(emailsOf(once), (QStringList{"bob@x.org", "ann@x.org"}));

    EXPECT_EQ(ingest(messages, once), once);
}

TEST_F(PeopleIngestTest, AnEmptyNameIsFilledOnceFromTheFirstRealName)
{
    MailPerson named = person(QStringLiteral("bob@x.org"), 1);
    named.displayName = QStringLiteral("Robert");
    const QList<MailPerson> existing{person(QStringLiteral("ann@x.org"), 1), named,
                                     person(QStringLiteral("cleo@x.org"), 1)};
    const QList<MailMessage> messages{
        mail(gmail, 10, "", "ann@x.org", "Bob Smith <bob@x.org>, \"cleo@x.org\" <cleo@x.org>"),
        mail(gmail, 20, "  =?UTF-8?Q?Ann_L=C3=A9e?= ", "ann@x.org", "Cleo Park <cleo@x.org>"),
        mail(gmail, 30, "Annie", "ann@x.org", "me@gmail.com"),
    };
    const QList<MailPerson> result = ingest(messages, existing);
    EXPECT_EQ(find(result, QStringLiteral("ann@x.org")).displayName, u"Ann Lée"_qs);
    EXPECT_EQ(find(result, QStringLiteral("bob@x.org")).displayName, QStringLiteral("Robert"));
    // A name that only repeats the address does not take the place of the real one.
    EXPECT_EQ(find(result, QStringLiteral("cleo@x.org")).displayName, QStringLiteral("Cleo Park"));
}

TEST_F(PeopleIngestTest, AccountIsTakenOnlyWhenMissingAndNewAndSourceStay)
{
    MailPerson ann = person(QStringLiteral("ann@x.org"), 1);
    ann.isNew = true;
    MailPerson bob = person(QStringLiteral("bob@x.org"), 1);
    bob.accountId = other;
    MailPerson google = person(QStringLiteral("google@x.org"), 1, PersonSource::gmailContacts);
    google.messageCount = 5;
    const QList<MailMessage> messages{mail(gmail, 10, "Ann", "ann@x.org", "bob@x.org, google@x.org")};

    const QList<MailPerson> result = ingest(messages, {ann, bob, google});
    EXPECT_EQ(find(result, QStringLiteral("ann@x.org")).accountId, gmail);
    EXPECT_TRUE(find(result, QStringLiteral("ann@x.org")).isNew);
    EXPECT_EQ(find(result, QStringLiteral("bob@x.org")).accountId, other);
    EXPECT_EQ(find(result, QStringLiteral("google@x.org")), google); // only contacts are counted
}

} // namespace

} // namespace people_store_test
