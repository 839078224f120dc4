/*
 * Exercises the alias store through the standard UserDefaults, where the lists of all accounts sit
 * in one dictionary under one key. The cleaning test writes through setAliases, then checks the
 * result both through aliases and in the raw dictionary. The malformed test skips the setter,
 * plants a raw value and reads it back. Both work on the same defaults entry, so neither may rely
 * on what an earlier case left there.
 */
#include "services/workspace/AliasStore.h"

#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QVariantMap>

namespace alias_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

const QString aliasesKey = QStringLiteral("tavixmail.aliases");
// Lower case with braces here, while the dictionary key checked below is upper case without them,
// so the test also pins how the store spells an account.
const QUuid account(QStringLiteral("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
const QUuid otherAccount(QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"));

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

struct CleaningCase {
    const char *description;
    QStringList given;
    QStringList stored; // empty: the account's entry is removed
};

class AliasStoreCleaningTest : public testing::TestWithParam<CleaningCase> {
protected:
    void SetUp() override { defaults().remove(aliasesKey); }
};

TEST_P(AliasStoreCleaningTest, KeepsTrimmedAddressesInTheGivenOrderAndCase)
{
    AliasStore::setAliases({QStringLiteral("other@example.com")}, otherAccount);
    // An older list goes in first, so a case that expects nothing proves that the entry was
    // removed and not merely never written.
    AliasStore::setAliases({QStringLiteral("old@example.com")}, account);
    AliasStore::setAliases(GetParam().given, account);

    EXPECT_THAT(AliasStore::aliases(account), ElementsAreArray(GetParam().stored));
    const QVariantMap stored = defaults().dictionaryValue(aliasesKey).value_or(QVariantMap());
    // Reading back an empty list can't tell an empty entry from an absent one, so the raw
    // dictionary is checked for the key itself.
    EXPECT_EQ(stored.contains(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")), !GetParam().stored.isEmpty());
    EXPECT_THAT(AliasStore::aliases(otherAccount), ElementsAre("other@example.com"));
}

// Trimming comes before the test for an "@": " @ " becomes "@" and stays, while "word" and blank
// strings drop out. If nothing is left, the entry goes too.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasStoreCleaningTest,
    testing::Values(
        CleaningCase{"paddedWordAndEmpty", {QStringLiteral("  me@work.example  "), QStringLiteral("word"), QString()},
                     {QStringLiteral("me@work.example")}},
        CleaningCase{"orderCaseAndDuplicatesKept",
                     {QStringLiteral("Zed@Example.com"), QStringLiteral("ann@example.com"), QStringLiteral("Zed@Example.com")},
                     {QStringLiteral("Zed@Example.com"), QStringLiteral("ann@example.com"), QStringLiteral("Zed@Example.com")}},
        CleaningCase{"unicodeBlanksAndLineBreaksTrimmed", {QString::fromUtf8("\u00a0\tme@home.example\r\n\u2028")},
                     {QStringLiteral("me@home.example")}},
        CleaningCase{"atAloneIsKept", {QStringLiteral(" @ ")}, {QStringLiteral("@")}},
        CleaningCase{"emptyListRemoves", {}, {}},
        CleaningCase{"noAddressRemoves", {QStringLiteral("nobody"), QStringLiteral("   ")}, {}}),
    [](const auto &info) { return std::string(info.param.description); });

struct MalformedCase {
    const char *description;
    QVariant value;
};

class AliasStoreMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(AliasStoreMalformedTest, ReadsAsNoAliases)
{
    defaults().setObject(aliasesKey, GetParam().value);
    EXPECT_THAT(AliasStore::aliases(account), IsEmpty());
}

// Must match the store's own spelling, or the list cases would read as empty merely because the
// account has no entry.
const QString accountKey = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

// One bad element spoils the whole value: the 4 also costs the valid address beside it, and true
// under another key hides this account's good list.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasStoreMalformedTest,
    testing::Values(MalformedCase{"missing", QVariant()}, MalformedCase{"notADictionary", QVariant(QStringLiteral("me@x.org"))},
                    MalformedCase{"stringInsteadOfList", QVariantMap{{accountKey, QStringLiteral("me@x.org")}}},
                    MalformedCase{"numberInList", QVariantMap{{accountKey, QVariantList{QStringLiteral("me@x.org"), 4}}}},
                    MalformedCase{"otherAccountMalformed",
                                  QVariantMap{{accountKey, QVariantList{QStringLiteral("me@x.org")}},
                                              {QStringLiteral("other"), true}}}),
    [](const auto &info) { return std::string(info.param.description); });

} // namespace

} // namespace alias_store_test
