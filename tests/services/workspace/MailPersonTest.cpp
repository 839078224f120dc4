/*
 * Covers the person record from three sides: the title and initials derived from it, its JSON
 * form, and its equality. The JSON tests start from the one fully filled record that ada builds
 * and change or remove single values in it. Reading is strict: fromJson throws on a missing
 * required key, and decoding a list gives nothing at all if one of its records is bad.
 */
#include "services/workspace/MailPerson.h"

#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"

#include <gmock/gmock.h>

#include <QJsonArray>

#include <functional>

namespace mail_person_test {

using namespace tavix;
using testing::ElementsAre;
using testing::Optional;

namespace {

MailPerson ada()
{
    return MailPerson{.normalizedEmail = QStringLiteral("ada@example.com"),
                      .displayName = QStringLiteral("Ada Lovelace"),
                      .accountId = QUuid(QStringLiteral("{6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f}")),
                      .source = PersonSource::userCreated,
                      .messageCount = 12,
                      .firstSeen = Date::fromReferenceSeconds(700000000.25),
                      .lastSeen = Date::fromReferenceSeconds(780000000.5),
                      .isNew = false};
}

struct TitleCase {
    const char *name;
    QString displayName;
    QString email;
    QString listTitle;
    QString initials;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const TitleCase &c, std::ostream *os)
{
    *os << c.name;
}

class MailPersonTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(MailPersonTitleTest, TitleAndInitialsComeFromTheTrimmedNameOrTheAddress)
{
    const TitleCase &c = GetParam();
    // The two fields given here are enough, since title and initials depend on nothing else in
    // these cases.
    const MailPerson person{.normalizedEmail = c.email, .displayName = c.displayName};
    EXPECT_EQ(person.listTitle(), c.listTitle);
    EXPECT_EQ(person.initials(), c.initials);
}

// Two or more words give the first character of the first two, so "Mary Ann Lee" gives MA; a
// single word gives its first two characters. With a blank name the address takes the word's
// place, hence BO. Inner double spaces stay in the title but add no empty word. Upper-casing may
// lengthen the text: the sharp s becomes SS, so that case yields three letters.
INSTANTIATE_TEST_SUITE_P(
    Table, MailPersonTitleTest,
    testing::Values(TitleCase{"twoWords", "Ada Lovelace", "ada@x.org", "Ada Lovelace", "AL"},
                    TitleCase{"oneWord", "ada", "ada@x.org", "ada", "AD"},
                    TitleCase{"threeWordsTakeTheFirstTwo", "Mary Ann Lee", "m@x.org", "Mary Ann Lee", "MA"},
                    TitleCase{"blankNameGivesTheAddress", "   ", "bob@x.org", "bob@x.org", "BO"},
                    TitleCase{"emptyName", "", "bob@x.org", "bob@x.org", "BO"},
                    TitleCase{"surroundingLineBreaksTrimmed", "\n Ann  Lee \t", "a@x.org", "Ann  Lee", "AL"},
                    TitleCase{"oneCharacterName", "Q", "q@x.org", "Q", "Q"},
                    // A letter with a combining accent is one character and stays whole.
                    TitleCase{"combiningAccent", u"e\u0301mile"_qs, "e@x.org", u"e\u0301mile"_qs, u"E\u0301M"_qs},
                    TitleCase{"fullUpperCaseMapping", u"\u00dfo"_qs, "s@x.org", u"\u00dfo"_qs, "SSO"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MailPersonJson, RoundTripsWithUpperCaseAccountAndReferenceDates)
{
    const MailPerson person = ada();
    const QJsonObject object = person.toJson();
    // ada gives the id in lower case with braces; the stored form is upper case without them.
    EXPECT_EQ(object.value(QStringLiteral("accountId")).toString(), QStringLiteral("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"));
    EXPECT_EQ(object.value(QStringLiteral("lastSeen")).toDouble(), 780000000.5);
    EXPECT_EQ(object.value(QStringLiteral("source")).toString(), QStringLiteral("userCreated"));
    // Goes through the encoded bytes, not just the object, so number formatting is part of the
    // round trip.
    const auto decoded = storedRecords::decode<MailPerson>(storedRecords::encode(QList<MailPerson>{person}));
    EXPECT_THAT(decoded, Optional(ElementsAre(person)));
}

TEST(MailPersonJson, AccountIsLeftOutWhenThereIsNone)
{
    MailPerson person = ada();
    person.accountId.reset();
    const QJsonObject object = person.toJson();
    EXPECT_FALSE(object.contains(QStringLiteral("accountId")));
    EXPECT_EQ(MailPerson::fromJson(object), person);
}

TEST(MailPersonJson, EveryOtherKeyIsRequired)
{
    const QJsonObject full = ada().toJson();
    // Walks the keys that toJson wrote, so a newly written key is covered here without a change to
    // the test.
    for (const QString &key : full.keys()) {
        if (key == QStringLiteral("accountId"))
            continue;
        QJsonObject object = full;
        object.remove(key);
        EXPECT_THROW(MailPerson::fromJson(object), StoredFormError) << key.toStdString();
    }
}

TEST(MailPersonJson, ValuesOfTheWrongKindFailTheWholeList)
{
    // Near misses matter here: "UserCreated" differs from a valid source by one capital, 1.5 is a
    // number but not a whole one, and 0 is not accepted as false.
    const std::pair<const char *, QJsonValue> broken[] = {
        {"source", QStringLiteral("friend")},
        {"source", QStringLiteral("UserCreated")},
        {"messageCount", 1.5},
        {"messageCount", QStringLiteral("12")},
        {"isNew", 0},
        {"firstSeen", QStringLiteral("2024-01-01")},
        {"accountId", QStringLiteral("not-a-uuid")},
    };
    for (const auto &[key, value] : broken) {
        QJsonObject object = ada().toJson();
        object.insert(QLatin1String(key), value);
        // A valid record comes first, so nullopt shows that the good one is given up too and not
        // returned as a shorter list.
        const QByteArray file = json::compact(QJsonArray{ada().toJson(), object});
        EXPECT_EQ(storedRecords::decode<MailPerson>(file), std::nullopt) << key;
    }
}

TEST(MailPersonSource, EveryCaseReadsBackFromItsRawValue)
{
    for (const PersonSource source : {PersonSource::gmailContacts, PersonSource::userCreated, PersonSource::mailDiscovered})
        EXPECT_EQ(fromRawValue<PersonSource>(rawValue(source)), source);
    // The raw value ends up in stored data, so renaming it would make existing records unreadable.
    // The loop above wouldn't notice, as it converts both ways.
    EXPECT_EQ(rawValue(PersonSource::mailDiscovered), QStringLiteral("mailDiscovered"));
}

TEST(MailPersonEquality, EveryFieldCounts)
{
    const MailPerson base = ada();
    // Each change touches one field and leaves the others equal, so a field missing from the
    // comparison fails its own entry. A new field needs an entry here.
    const std::function<void(MailPerson &)> changes[] = {
        [](MailPerson &p) { p.normalizedEmail = QStringLiteral("ada@example.org"); },
        [](MailPerson &p) { p.displayName = QStringLiteral("Ada"); },
        [](MailPerson &p) { p.accountId.reset(); },
        [](MailPerson &p) { p.source = PersonSource::gmailContacts; },
        [](MailPerson &p) { p.messageCount = 13; },
        [](MailPerson &p) { p.firstSeen = p.firstSeen.addingSeconds(1); },
        [](MailPerson &p) { p.lastSeen = p.lastSeen.addingSeconds(1); },
        [](MailPerson &p) { p.isNew = true; },
    };
    for (const auto &change : changes) {
        MailPerson other = base;
        change(other);
        EXPECT_NE(other, base);
    }
    MailPerson same = base;
    // Equal records must hash alike, or lookups in a QSet or QHash would miss them.
    EXPECT_EQ(qHash(same), qHash(base));
}

} // namespace

} // namespace mail_person_test
