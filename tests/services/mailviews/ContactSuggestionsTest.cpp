/*
 * Checks the contacts suggested from mail senders and To recipients: who is left out, which name
 * is taken, and how typed text and the limit narrow the list. The fixture's people, messages and
 * parse results feed the one-call form in suggest(). The parameterised test instead builds the
 * candidates once, filters them with matching(), and compares that with a plain filter and sort
 * written out in the test.
 */
#include "services/mailviews/ContactSuggestions.h"

#include "services/workspace/PeopleStore.h"

#include "core/model/MailCredentials.h"

#include <gmock/gmock.h>

#include <QCollator>

#include <algorithm>

namespace contact_suggestions_test {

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

// Holds the name after a bar as well as the address, so order and chosen name are checked
// together.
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
        // The written return type matters: without it the lambda would return a copy, not a
        // reference into parsed. A later call may add to the hash, so a reference is sure to hold
        // only until the next call.
        const ContactSuggestions::AddressParser parse = [this](const QString &to) -> const QList<MessageRowText::AddressEntry> & {
            return parsed[to] = PeopleStore::parseAddresses(to);
        };
        return ContactSuggestions::suggestions(people, messages, {QStringLiteral("me@home.org")}, typed, limit, parse);
    }

    QHash<QString, QList<MessageRowText::AddressEntry>> parsed;
    // The userCreated person is a contact already and is not suggested; the mailDiscovered one
    // still is, under a name found in the mail.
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
    // The cut comes after ordering, so the two first names alphabetically remain.
    EXPECT_THAT(emails(suggest(QString(), 2)),
                ElementsAre(QStringLiteral("ann@corp.com|Adams, Ann"), QStringLiteral("found@x.org|Found Name")));
    EXPECT_TRUE(suggest(QString(), 0).isEmpty());
}

// The candidates are ordered once and each keystroke filters them; filtering first and ordering
// what is left, as a single call would, must give the same suggestions.
class ContactSuggestionsMatching : public ContactSuggestionsTest, public testing::WithParamInterface<const char *> {};

TEST_P(ContactSuggestionsMatching, GivesWhatFilteringThenOrderingGives)
{
    // These must be added before the candidates are built below. They bring in an accented name,
    // which by code point would sort after the plain letters, and a second Ann.
    messages.append(mail(QStringLiteral("\u00C9mile B"), QStringLiteral("emile@corp.com"), QString()));
    messages.append(mail(QStringLiteral("emile a"), QStringLiteral("emile2@corp.com"), QString()));
    messages.append(mail(QStringLiteral("Ann Adams"), QStringLiteral("ann2@else.org"), QStringLiteral("b <b@corp.com>")));
    const ContactSuggestions::AddressParser parse = [this](const QString &to) -> const QList<MessageRowText::AddressEntry> & {
        return parsed[to] = PeopleStore::parseAddresses(to);
    };
    const QList<ContactSuggestions::Candidate> all =
        ContactSuggestions::candidates(people, messages, {QStringLiteral("me@home.org")}, parse);

    // The plain filter lowers the name but not the address, so it relies on candidates whose
    // addresses are in lower case already.
    const QString needle = MailCredentials::normalizeEmail(QString::fromUtf8(GetParam()));
    QList<PersonSuggestion> plain;
    for (const ContactSuggestions::Candidate &candidate : all) {
        const PersonSuggestion &suggestion = candidate.suggestion;
        if (needle.isEmpty() || suggestion.displayName.toLower().contains(needle) || suggestion.email.contains(needle))
            plain.append(suggestion);
    }
    // Uses the locale in force, so the expected order is computed here rather than written as a
    // fixed list.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so entries that compare equal keep the order of the candidates. Named entries go
    // first; unnamed ones are compared by address.
    std::stable_sort(plain.begin(), plain.end(), [&](const PersonSuggestion &a, const PersonSuggestion &b) {
        if (a.displayName.isEmpty() != b.displayName.isEmpty())
            return !a.displayName.isEmpty();
        return collator.compare(a.displayName.isEmpty() ? a.email : a.displayName,
                                b.displayName.isEmpty() ? b.email : b.displayName) < 0;
    });
    // A limit of 100 exceeds the list, and first() must not be asked for more than there is, hence
    // the min. For "nobody" it becomes first(0), an empty list.
    for (const qsizetype limit : {1, 3, 100}) {
        EXPECT_EQ(ContactSuggestions::matching(all, QString::fromUtf8(GetParam()), limit), plain.first(std::min(limit, plain.size())))
            << "limit " << limit;
    }
}

INSTANTIATE_TEST_SUITE_P(Typed, ContactSuggestionsMatching,
                         testing::Values("", "a", "CORP", "emile", "\u00E9", " ann ", "x.org", "nobody"));

} // namespace

} // namespace contact_suggestions_test
