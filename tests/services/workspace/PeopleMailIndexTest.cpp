#include "services/workspace/PeopleMailIndex.h"

#include <gmock/gmock.h>

namespace people_mail_index_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

PeopleMailIndex::Source mail(const QString &id, const QString &fromName, const QString &fromEmail, const QString &to,
                             double date)
{
    return {.id = id,
            .accountId = QUuid(),
            .fromName = fromName,
            .fromEmail = fromEmail,
            .to = to,
            .date = Date::fromReferenceSeconds(date)};
}

// Every party of the addresses, as "position name", and each address's messages newest first.
QStringList describe(const PeopleMailIndex &index, const QStringList &addresses)
{
    QStringList lines;
    for (const QString &address : addresses) {
        QString line = address + u':';
        for (const PeopleMailIndex::Party &party : index.partiesOf(address))
            line += QStringLiteral(" %1 '%2'").arg(party.message).arg(party.name);
        line += QStringLiteral(" |");
        for (const qsizetype position : index.positionsNewestFirst(address))
            line += QStringLiteral(" %1").arg(position);
        lines.append(line);
    }
    return lines;
}

TEST(PeopleMailIndex, FindsWholeAddressesOfSendersAndToRecipientsNewestFirst)
{
    const PeopleMailIndex index = PeopleMailIndex::build(QList<PeopleMailIndex::Source>{
        mail("1", "Ann", "Ann@X.org", "me@x.org", 30),
        // Sender and twice in To: three parties, one message.
        mail("2", "Me", "me@x.org", "Bob <bob@x.org>, Ann <ANN@x.org>, \"Lee, Ann\" < ann@x.org >", 10),
        mail("3", "", " ann@x.org ", "", 20),
        // Addresses that merely hold hers are other people's.
        mail("4", "Jo", "joann@x.org", "Jo <joann@x.org>, ann@x.org.example, mary-ann@x.org", 40),
        mail("5", "Ann", "ann@x.org", "", 20),
    });
    EXPECT_EQ(index.size(), 5);

    const struct {
        const char *typed;
        std::vector<qsizetype> newestFirst;
    } cases[] = {
        {"ann@x.org", {0, 2, 4, 1}}, // equal dates keep their order
        {" ANN@x.org\n", {0, 2, 4, 1}},
        {"bob@x.org", {1}},
        {"joann@x.org", {3}},
        {"x.org", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        const QList<qsizetype> found = index.positionsNewestFirst(QString::fromUtf8(c.typed));
        EXPECT_EQ(std::vector<qsizetype>(found.begin(), found.end()), c.newestFirst) << c.typed;
    }

    // Each party in message order, the sender first, with its name as written.
    QStringList parties;
    for (const PeopleMailIndex::Party &party : index.partiesOf(QStringLiteral("ann@x.org")))
        parties.append(QStringLiteral("%1 %2").arg(party.message).arg(party.name));
    EXPECT_THAT(parties, ElementsAre("0 Ann", "1 Ann", "1 Lee, Ann", "2 ", "4 Ann"));
    EXPECT_THAT(index.partiesOf(QStringLiteral("ANN@x.org")), IsEmpty()); // normalized addresses only
}

// A message carried over unchanged keeps its parse; one whose sender or To changed, one that is
// new and one whose id was held twice are parsed again. Either way the index is the fresh one,
// whether the messages kept stay in their order (new mail on top, some gone) or are reordered.
TEST(PeopleMailIndex, ReusingAnEarlierIndexGivesWhatAFreshBuildGives)
{
    const QList<PeopleMailIndex::Source> before{
        mail("1", "Ann", "ann@x.org", "bob@x.org", 10),
        mail("2", "Bob", "bob@x.org", "Ann <ann@x.org>", 20),
        mail("3", "Cy", "cy@x.org", "ann@x.org", 30),
        mail("dup", "Dee", "dee@x.org", "ann@x.org", 40),
        mail("dup", "Eve", "eve@x.org", "bob@x.org", 50),
        mail("gone", "Fay", "fay@x.org", "cy@x.org", 60),
        mail("4", "Ann", "ann@x.org", "Cy <cy@x.org>", 5),
    };
    const PeopleMailIndex earlier = PeopleMailIndex::build(before);
    const QStringList addresses{"ann@x.org", "bob@x.org", "cy@x.org", "dee@x.org", "eve@x.org", "fay@x.org"};
    const auto expectSameAsFresh = [&](const QList<PeopleMailIndex::Source> &after) {
        const PeopleMailIndex reused = PeopleMailIndex::build(after, &earlier);
        EXPECT_EQ(describe(reused, addresses), describe(PeopleMailIndex::build(after), addresses));
        for (qsizetype position = 0; position < after.size(); ++position) {
            EXPECT_EQ(reused.message(position).fromName, after[position].fromName);
            EXPECT_EQ(reused.message(position).date, after[position].date);
        }
    };

    expectSameAsFresh({
        mail("new", "Cy", "cy@x.org", "Ann <ann@x.org>, bob@x.org", 70),
        mail("1", "Ann", "ann@x.org", "bob@x.org", 10),
        mail("2", "Robert", "bob@x.org", "Ann <ann@x.org>", 25), // name and date changed
        mail("3", "Cy", "cy@x.org", "bob@x.org", 30),          // To changed
        mail("dup", "Dee", "dee@x.org", "ann@x.org", 40),
        mail("4", "Ann", "ann@x.org", "Cy <cy@x.org>", 5),     // Eve and Fay gone
    });
    expectSameAsFresh({
        mail("4", "Ann", "ann@x.org", "Cy <cy@x.org>", 5),
        mail("3", "Cy", "cy@x.org", "ann@x.org", 30),
        mail("1", "Ann", "ann@x.org", "bob@x.org", 10),
        mail("dup", "Eve", "eve@x.org", "bob@x.org", 50),
    });
    expectSameAsFresh({});

    // Enough messages out of step that the earlier ones are looked up by id, found in reverse.
    QList<PeopleMailIndex::Source> many;
    for (int n = 0; n < 100; ++n)
        many.append(mail(QString::number(n), QString(), QStringLiteral("p%1@x.org").arg(n % 7),
                         QStringLiteral("ann@x.org, q%1@x.org").arg(n % 5), n));
    const PeopleMailIndex manyEarlier = PeopleMailIndex::build(many);
    QList<PeopleMailIndex::Source> reversed(many.crbegin(), many.crend());
    reversed[50].to = QStringLiteral("bob@x.org");
    QStringList manyAddresses{"ann@x.org", "bob@x.org"};
    for (int n = 0; n < 7; ++n)
        manyAddresses << QStringLiteral("p%1@x.org").arg(n) << QStringLiteral("q%1@x.org").arg(n);
    EXPECT_EQ(describe(PeopleMailIndex::build(reversed, &manyEarlier), manyAddresses),
              describe(PeopleMailIndex::build(reversed), manyAddresses));
}

} // namespace

} // namespace people_mail_index_test
