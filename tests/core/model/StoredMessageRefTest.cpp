/*
 * Checks the text form of a stored message's id, made of account UUID, folder and uid joined by
 * colons. The table feeds valid and malformed ids to the parser and expects either all three parts
 * or nothing. A last test writes ids with makeId and reads them back, so writer and parser must
 * agree on the format.
 */
#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

namespace stored_message_ref_test {

using namespace tavix;

namespace {

// Must stay the same UUID as `upper`: the rows build their ids from that text, and the test
// compares the parsed account with this value.
const QUuid account = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
constexpr const char *upper = "6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D";

struct IdCase {
    const char *name;
    std::string id;
    // Empty means the id has to be refused as a whole.
    std::optional<std::pair<MailFolder, qint64>> parsed; // the account is always `account`
};

// The table is instantiated without a name generator, so its tests are merely numbered; this
// printed name tells which row failed.
void PrintTo(const IdCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string withAccount(const char *rest)
{
    return std::string(upper) + rest;
}

} // namespace

class StoredMessageRefParse : public testing::TestWithParam<IdCase> {};

TEST_P(StoredMessageRefParse, ReadsOnlyServerMessageIds)
{
    const IdCase &c = GetParam();
    const auto ref = StoredMessageRef::fromMessageId(QString::fromStdString(c.id));
    // Has to stop the test on a mismatch, since the lines below read both optionals. Past it, an
    // empty `ref` means an empty `parsed` too, and the row is done.
    ASSERT_EQ(ref.has_value(), c.parsed.has_value()) << c.id;
    if (!ref)
        return;
    EXPECT_EQ(ref->accountId, account);
    EXPECT_EQ(ref->folder, c.parsed->first);
    EXPECT_EQ(ref->uid, c.parsed->second);
}

using Parsed = std::pair<MailFolder, qint64>;

// Surplus colons before the folder are tolerated, those after it are not: "::inbox:5" still gives
// uid 5, while ":inbox::5" and ":inbox:5:" give nothing. The uid may carry a sign and leading
// zeros, and the int64 limits themselves are accepted, but one step past either limit is refused
// rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredMessageRefParse,
    testing::Values(
        IdCase{"serverId", withAccount(":inbox:4711"), Parsed{MailFolder::inbox, 4711}},
        IdCase{"lowerCaseUuid", "6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d:sent:12", Parsed{MailFolder::sent, 12}},
        IdCase{"everyFolder", withAccount(":mindful:1"), Parsed{MailFolder::mindful, 1}},
        IdCase{"pop3Number", withAccount(":inbox:2147483647"), Parsed{MailFolder::inbox, 2147483647}},
        IdCase{"plusSign", withAccount(":trash:+7"), Parsed{MailFolder::trash, 7}},
        IdCase{"minusSign", withAccount(":trash:-7"), Parsed{MailFolder::trash, -7}},
        IdCase{"int64Max", withAccount(":inbox:9223372036854775807"), Parsed{MailFolder::inbox, INT64_MAX}},
        IdCase{"int64Min", withAccount(":inbox:-9223372036854775808"), Parsed{MailFolder::inbox, INT64_MIN}},
        IdCase{"leadingZeros", withAccount(":inbox:0007"), Parsed{MailFolder::inbox, 7}},
        IdCase{"doubleColonBeforeFolder", withAccount("::inbox:5"), Parsed{MailFolder::inbox, 5}},
        IdCase{"leadingColon", ":" + withAccount(":inbox:5"), Parsed{MailFolder::inbox, 5}},
        IdCase{"doubleColonBeforeUid", withAccount(":inbox::5"), std::nullopt},
        IdCase{"trailingColon", withAccount(":inbox:5:"), std::nullopt},
        IdCase{"extraColonInUid", withAccount(":inbox:5:6"), std::nullopt},
        IdCase{"capitalFolder", withAccount(":Inbox:5"), std::nullopt},
        IdCase{"unknownFolder", withAccount(":junk:5"), std::nullopt},
        IdCase{"emptyUid", withAccount(":inbox:"), std::nullopt},
        IdCase{"uidWithLetter", withAccount(":inbox:7a"), std::nullopt},
        IdCase{"uidWithSpace", withAccount(":inbox: 7"), std::nullopt},
        IdCase{"signAlone", withAccount(":inbox:-"), std::nullopt},
        IdCase{"beyondInt64", withAccount(":inbox:9223372036854775808"), std::nullopt},
        IdCase{"belowInt64", withAccount(":inbox:-9223372036854775809"), std::nullopt},
        IdCase{"hugeNumber", withAccount(":inbox:123456789012345678901234567890"), std::nullopt},
        IdCase{"uuidInBraces", "{6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D}:inbox:1", std::nullopt},
        IdCase{"notAUuid", "account:inbox:1", std::nullopt},
        IdCase{"davivovCopy", "mindful-" + std::string(upper), std::nullopt},
        IdCase{"demo", "demo-1", std::nullopt},
        IdCase{"empty", "", std::nullopt},
        IdCase{"twoPieces", withAccount(":inbox"), std::nullopt}));

TEST(StoredMessageRefMakeId, WritesUpperCaseUuidFolderAndUidAndReadsBack)
{
    // Given in lower case on purpose: the id has to come out in upper case however the UUID was
    // first spelled.
    const QUuid lower = QUuid::fromString(QStringLiteral("6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"));
    const QString id = StoredMessageRef::makeId(lower, MailFolder::inbox, 4711);
    EXPECT_EQ(id, QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:4711"));
    // Runs over all folders, so a newly added one is covered without a change here. The uids
    // include zero, a negative number and the largest int64, none of which may be lost on the way
    // back.
    for (const MailFolder folder : allCases<MailFolder>()) {
        for (const qint64 uid : {qint64(0), qint64(-3), qint64(INT64_MAX), qint64(2147483647)}) {
            const auto ref = StoredMessageRef::fromMessageId(StoredMessageRef::makeId(account, folder, uid));
            ASSERT_TRUE(ref.has_value());
            EXPECT_EQ(ref->accountId, account);
            EXPECT_EQ(ref->folder, folder);
            EXPECT_EQ(ref->uid, uid);
        }
    }
}

} // namespace stored_message_ref_test
