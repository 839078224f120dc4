/*
 * Checks which recipients are suggested while an address is typed, how they are ranked and named,
 * and how a committed entry is written out with a name. Inputs holds the possible sources (draft
 * fields, people, mail, history) plus the addresses to leave out, and its two methods hand them to
 * the static functions under test, so a test fills in just what it needs. Results are mostly
 * compared as ordered text lists, so a change in ranking fails as clearly as a missing address.
 */
#include "services/mailviews/ComposeAddressSuggestions.h"

#include "TestErrors.h"

#include <gmock/gmock.h>

namespace compose_address_suggestions_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// With empty sender fields the message contributes recipients alone; with the default To and Cc it
// contributes its sender alone.
MailMessage mail(const QString &fromName, const QString &fromEmail, const QString &to = {}, const QString &cc = {})
{
    MailMessage m;
    m.fromName = fromName;
    m.fromEmail = fromEmail;
    m.to = to;
    m.cc = cc;
    return m;
}

// The address is stored as given, so callers pass it in lower case already.
MailPerson person(const QString &email, const QString &name, PersonSource source = PersonSource::userCreated)
{
    MailPerson p;
    p.normalizedEmail = email;
    p.displayName = name;
    p.source = source;
    return p;
}

// "address|name" per suggestion, best first.
QStringList shown(const QList<PersonSuggestion> &suggestions)
{
    QStringList list;
    for (const PersonSuggestion &s : suggestions)
        list.append(s.email + u'|' + s.displayName);
    return list;
}

struct Inputs {
    // Three fields must be present even when blank; the second one is the Cc.
    QStringList draftFields{QString(), QString(), QString()};
    QList<MailPerson> people;
    QList<MailMessage> messages;
    QStringList history;
    QSet<QString> excluding;
    QSet<QString> ownEmails;

    // The default of 6 matters to the expected lists: the ranking tests produce exactly six
    // matches, and the "pat" test has ten candidates cut to six.
    QList<PersonSuggestion> suggest(const QString &query, qsizetype limit = 6) const
    {
        return ComposeAddressSuggestions::matching(query, draftFields, people, messages, history, excluding, ownEmails,
                                                   limit);
    }
    // History, exclusions and own addresses are not passed on, so an address that would not be
    // suggested can still get its name here.
    QString display(const QString &entry) const
    {
        return ComposeAddressSuggestions::displayEntry(entry, draftFields, people, messages);
    }
};

} // namespace

TEST(ComposeAddressSuggestions, OffersNothingForABlankQueryOrNoRoom)
{
    Inputs in;
    in.people = {person(QStringLiteral("ann@x.org"), QStringLiteral("Ann"))};
    EXPECT_THAT(in.suggest(QString()), IsEmpty());
    EXPECT_THAT(in.suggest(QStringLiteral(" \t\n ")), IsEmpty());
    EXPECT_THAT(in.suggest(QStringLiteral("ann"), 0), IsEmpty());
    EXPECT_THAT(in.suggest(QStringLiteral("ann"), -1), IsEmpty());
    // The same person is found once there is text and room, which shows that the empty results
    // above come from the query or the limit. Outer spaces and letter case do not count.
    EXPECT_THAT(shown(in.suggest(QStringLiteral("  ANN "))), ElementsAre("ann@x.org|Ann"));
}

TEST(ComposeAddressSuggestions, NeverOffersCommittedOwnAutomatedOrUnusableAddresses)
{
    Inputs in;
    in.messages = {
        mail(QStringLiteral("Al Chip"), QStringLiteral("al@x.org")),
        mail(QStringLiteral("Al Own"), QStringLiteral("al.me@x.org")),
        mail(QStringLiteral("Al Bot"), QStringLiteral("al-noreply@x.org")),
        mail(QStringLiteral("Al News"), QStringLiteral("al.newsletter@x.org")),
        mail(QString(), QString(), QStringLiteral("al@nodot, al@.x.org, al@x.org., @al.org, al@y.org")),
    };
    in.excluding = {QStringLiteral("  AL@X.org ")};
    in.ownEmails = {QStringLiteral("Al.Me@X.org")};
    EXPECT_THAT(shown(in.suggest(QStringLiteral("al"))), ElementsAre("al@y.org|"));
}

TEST(ComposeAddressSuggestions, RanksInTiersThenNamedFirstThenByNameAndAddress)
{
    struct Case {
        const char *query;
        QStringList expected;
    };
    Inputs in;
    // The addresses are chosen so that "smith" reaches each tier through a different part of a
    // name or address.
    in.people = {
        person(QStringLiteral("js@x.org"), QStringLiteral("John Smith")),
        person(QStringLiteral("johnsmith@y.org"), QString()),
        person(QStringLiteral("john.smith@z.org"), QString()),
        person(QStringLiteral("other@smith.org"), QStringLiteral("Otto")),
        person(QStringLiteral("xx.smithy@w.org"), QString()),
        person(QStringLiteral("rob@w.org"), QStringLiteral("Anna Smithson")),
    };
    const QList<Case> cases{
        // Ordered word prefixes of the name come first; the dotted and joined local parts next.
        {"jo sm", {"js@x.org|John Smith", "john.smith@z.org|"}},
        {"john smith", {"js@x.org|John Smith", "john.smith@z.org|", "johnsmith@y.org|"}},
        // Reversed words are no name match: only the addresses that hold the phrase are left.
        {"smith john", {}},
        // Name prefix (0), local-part start (1), name contains (2), local part contains (3),
        // address contains (4); named before unnamed within a tier.
        {"smith", {"rob@w.org|Anna Smithson", "js@x.org|John Smith", "john.smith@z.org|", "xx.smithy@w.org|",
                   "johnsmith@y.org|", "other@smith.org|Otto"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shown(in.suggest(QString::fromUtf8(c.query))), c.expected) << c.query;
}

TEST(ComposeAddressSuggestions, OrdersOneTierByNameThenAddressAndKeepsTheBestFew)
{
    Inputs in;
    in.messages = {
        mail(QString(), QStringLiteral("kim.a@x.org")),
        mail(QStringLiteral("Zora"), QStringLiteral("kim.z@x.org")),
        mail(QStringLiteral("kim Zed"), QStringLiteral("kz@x.org")),
        mail(QStringLiteral("Kim Able"), QStringLiteral("kb@y.org")),
        mail(QStringLiteral("Kim Able"), QStringLiteral("ka@y.org")),
        mail(QStringLiteral("Émile Kim"), QStringLiteral("ek@y.org")),
    };
    // Names compare lower-cased by code point ("É" after "z"), equal names by address; in the
    // local-part tier the named address comes first though the unnamed one sorts earlier.
    EXPECT_THAT(shown(in.suggest(QStringLiteral("kim"))),
                ElementsAre("ka@y.org|Kim Able", "kb@y.org|Kim Able", "kz@x.org|kim Zed", "ek@y.org|Émile Kim",
                            "kim.z@x.org|Zora", "kim.a@x.org|"));

    Inputs many;
    // Added from 9 down to 0, so cutting to six before sorting would keep pat9 to pat4 instead of
    // pat0 to pat5.
    for (int i = 9; i >= 0; --i)
        many.people.append(person(QStringLiteral("pat%1@x.org").arg(i), QStringLiteral("Pat %1").arg(i)));
    EXPECT_THAT(shown(many.suggest(QStringLiteral("pat"))),
                ElementsAre("pat0@x.org|Pat 0", "pat1@x.org|Pat 1", "pat2@x.org|Pat 2", "pat3@x.org|Pat 3",
                            "pat4@x.org|Pat 4", "pat5@x.org|Pat 5"));
}

TEST(ComposeAddressSuggestions, TakesTheFirstNameMetInDraftPeopleMailAndHistoryOrder)
{
    Inputs in;
    // Cc of the draft, read while typing in To; its name beats the people's.
    in.draftFields = {QString(), QStringLiteral("\"Dee Draft\" <dee@x.org>"), QString()};
    in.people = {person(QStringLiteral("dee@x.org"), QStringLiteral("Dee Person")),
                 person(QStringLiteral("pia@x.org"), QStringLiteral("Pia Person")),
                 person(QStringLiteral("nia@x.org"), QString(), PersonSource::mailDiscovered)};
    in.messages = {mail(QString(), QStringLiteral("mo@x.org")), mail(QStringLiteral("Mo Later"), QStringLiteral("mo@x.org")),
                   mail(QStringLiteral("Pia Mail"), QStringLiteral("pia@x.org"), QStringLiteral("nia@x.org")),
                   mail(QString(), QString(), QString(), QStringLiteral("Hal Copy <hal@x.org>"))};
    in.history = {QStringLiteral("nia@x.org"), QStringLiteral("Nia Recent <NIA@x.org>"), QStringLiteral("rex@x.org")};

    // An empty result becomes a default suggestion, so a miss fails the comparison instead of
    // calling front() on an empty list.
    const auto first = [&](const QString &query) {
        const QList<PersonSuggestion> found = in.suggest(query, 1);
        return found.isEmpty() ? PersonSuggestion{} : found.front();
    };
    // The source follows the winning name: the person is userCreated, but the name came from the
    // draft, so mailDiscovered is expected.
    EXPECT_EQ(first(QStringLiteral("dee")), (PersonSuggestion{"dee@x.org", "Dee Draft", PersonSource::mailDiscovered}));
    EXPECT_EQ(first(QStringLiteral("pia")), (PersonSuggestion{"pia@x.org", "Pia Person", PersonSource::userCreated}));
    // Met first without a name, then named: the later name and its source.
    EXPECT_EQ(first(QStringLiteral("mo")), (PersonSuggestion{"mo@x.org", "Mo Later", PersonSource::mailDiscovered}));
    EXPECT_EQ(first(QStringLiteral("nia")), (PersonSuggestion{"nia@x.org", "Nia Recent", PersonSource::mailDiscovered}));
    EXPECT_EQ(first(QStringLiteral("hal")), (PersonSuggestion{"hal@x.org", "Hal Copy", PersonSource::mailDiscovered}));
    EXPECT_EQ(first(QStringLiteral("rex")), (PersonSuggestion{"rex@x.org", "", PersonSource::mailDiscovered}));
}

TEST(ComposeAddressSuggestions, DressesACommittedEntryWithTheBestKnownName)
{
    Inputs in;
    in.people = {person(QStringLiteral("ann@x.org"), QStringLiteral("Ann Person")),
                 person(QStringLiteral("lee@x.org"), QStringLiteral("Lee, Ann"))};
    in.messages = {mail(QStringLiteral("Bo Mail"), QStringLiteral("bo@x.org")),
                   mail(QStringLiteral("no-reply Team"), QStringLiteral("noreply@x.org"))};
    struct Case {
        const char *entry;
        const char *expected;
    };
    for (const Case &c : {
             Case{"  Ann@X.org ", "Ann Person <Ann@X.org>"}, // letters as typed
             Case{"bo@x.org", "Bo Mail <bo@x.org>"},
             Case{"noreply@x.org", "no-reply Team <noreply@x.org>"}, // never offered, still named
             Case{"\"Typed Name\" <ann@x.org>", "Typed Name <ann@x.org>"},
             Case{"cy@x.org <cy@x.org>", "cy@x.org"}, // a name that is the address is none
             Case{"  just words  ", "just words"},
             Case{"bad@nodot", "bad@nodot"},
             Case{"bo@x.org, ann@x.org", "Bo Mail <bo@x.org>"}, // the first address only
             // A name holding a comma stays quoted, so the draft's list keeps it one recipient.
             Case{"lee@x.org", "\"Lee, Ann\" <lee@x.org>"},
             Case{"\"Doe, Jane\" <j@x.org>", "\"Doe, Jane\" <j@x.org>"},
         })
        EXPECT_EQ(in.display(QString::fromUtf8(c.entry)), QString::fromUtf8(c.expected)) << c.entry;
    // A blank entry comes back with its spaces, unlike "  just words  ", which is trimmed.
    EXPECT_EQ(in.display(QStringLiteral("   ")), QStringLiteral("   "));
}

} // namespace compose_address_suggestions_test
