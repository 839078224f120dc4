/*
 * Checks which correspondents are proposed as new contacts from a fixed list of people and mails.
 * The fixture owns both lists and the parsed address lists, and `suggest` passes them on with one
 * own address, the typed text and a limit. Results are flattened to `email|name` strings, so a
 * single ordered matcher checks address, chosen name and position together.
 */
#include "services/ContactSuggestions.h"

#include "services/PeopleStore.h"

#include <gmock/gmock.h>

using namespace tavix;
using testing::ElementsAre;

namespace {

MailMessage mail(const QString &fromName, const QString &fromEmail, const QString &to, const QString &cc = {})
{
    MailMessage m;
    m.fromName = fromName;
    m.fromEmail = fromEmail;
    m.to = to;
    m.cc = cc;
    return m;
}

MailPerson person(const QString &email, const QString &name, PersonSource source)
{
    MailPerson p;
    p.normalizedEmail = email;
    p.displayName = name;
    p.source = source;
    return p;
}

QStringList emails(const QList<PersonSuggestion> &suggestions)
{
    QStringList list;
    for (const PersonSuggestion &s : suggestions)
        list.append(s.email + u'|' + s.displayName);
    return list;
}

class ContactSuggestionsTest : public testing::Test {
protected:
    QList<PersonSuggestion> suggest(const QString &typed, qsizetype limit = 6)
    {
        // The parser type returns a reference, so the parsed list is stored in the fixture's hash,
        // where it outlives the lambda call.
        const ContactSuggestions::AddressParser parse = [this](const QString &to) -> const QList<MessageRowText::AddressEntry> & {
            return parsed[to] = PeopleStore::parseAddresses(to);
        };
        return ContactSuggestions::suggestions(people, messages, {QStringLiteral("me@home.org")}, typed, limit, parse);
    }

    QHash<QString, QList<MessageRowText::AddressEntry>> parsed;
    QList<MailPerson> people{person(QStringLiteral("saved@x.org"), QStringLiteral("Saved"), PersonSource::userCreated),
                             person(QStringLiteral("found@x.org"), QString(), PersonSource::mailDiscovered)};
    QList<MailMessage> messages{
        mail(QString(), QStringLiteral("Zed@Corp.com"), QStringLiteral("Me <me@home.org>, Saved <SAVED@x.org>")),
        mail(QStringLiteral("Zed Later"), QStringLiteral("zed@corp.com"), QStringLiteral("\"Adams, Ann\" <ann@corp.com>")),
        mail(QStringLiteral("Found Name"), QStringLiteral("found@x.org"), QStringLiteral("a@b")),
        mail(QStringLiteral("Other Name"), QStringLiteral("found@x.org"), QString(), QStringLiteral("onlycc@corp.com")),
        mail(QString(), QStringLiteral("bare@corp.com"), QString())};
};

TEST_F(ContactSuggestionsTest, NamedFirstAlphabeticallyWithoutOwnAddressesContactsOrCcOnly)
{
    EXPECT_THAT(emails(suggest(QString())),
                ElementsAre(QStringLiteral("ann@corp.com|Adams, Ann"), QStringLiteral("found@x.org|Found Name"),
                            QStringLiteral("zed@corp.com|Zed Later"), QStringLiteral("bare@corp.com|")));
}

TEST_F(ContactSuggestionsTest, TypedTextMatchesNamesAndAddressesInAnyCaseAndTheLimitCuts)
{
    EXPECT_THAT(emails(suggest(QStringLiteral(" CORP.com "))),
                ElementsAre(QStringLiteral("ann@corp.com|Adams, Ann"), QStringLiteral("zed@corp.com|Zed Later"),
                            QStringLiteral("bare@corp.com|")));
    EXPECT_THAT(emails(suggest(QStringLiteral("later"))), ElementsAre(QStringLiteral("zed@corp.com|Zed Later")));
    // The cut comes after sorting: the two alphabetically first names remain, not the first two
    // met in the mails.
    EXPECT_THAT(emails(suggest(QString(), 2)),
                ElementsAre(QStringLiteral("ann@corp.com|Adams, Ann"), QStringLiteral("found@x.org|Found Name")));
    EXPECT_TRUE(suggest(QString(), 0).isEmpty());
}

} // namespace
