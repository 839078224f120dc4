/*
 * Checks how a mail account is read from and written to stored JSON, filled in from its provider,
 * repaired, compared and mapped to a colour. The JSON tests start from one older object, change
 * some keys and read it again. They tell two kinds of key apart: a bad sign-in method or protocol
 * falls back to a default, while a bad value in the parameterised cases must raise a
 * StoredFormError naming its key. The later tests build accounts in memory and check which
 * settings the provider replaces and which are kept as given.
 */
#include "core/model/MailAccount.h"

#include "core/base/StoredJson.h"

#include <gmock/gmock.h>

namespace mail_account_test {

using namespace tavix;

namespace {

// Written in upper case while the stored object has the same id in lower case. QUuid compares the
// parsed value, so the two are equal.
const QUuid accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// An account object as written before the sign-in method and the incoming protocol existed.
QJsonObject olderAccountObject()
{
    // Parsed anew on each call, so a test can change its object without affecting another. The
    // nine keys here leave out authMethod and incomingProtocol.
    return json::parseObject(QByteArray(R"({
        "id": "6f1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d", "email": "ada@example.com", "displayName": "Work",
        "provider": "gmail", "imapHost": "imap.gmail.com", "imapPort": 993,
        "smtpHost": "smtp.gmail.com", "smtpPort": 465, "colorIndex": 2})"));
}

} // namespace

TEST(MailAccountJson, OlderObjectReadsWithAppPasswordOverImap)
{
    const MailAccount account = MailAccount::fromJson(olderAccountObject());
    EXPECT_EQ(account.id, accountId);
    EXPECT_EQ(account.provider, MailProvider::gmail);
    EXPECT_EQ(account.imapPort, 993);
    EXPECT_EQ(account.smtpPort, 465);
    EXPECT_EQ(account.colorIndex, 2);
    EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);
    EXPECT_EQ(account.incomingProtocol, MailIncomingProtocol::imap);

    // Writing makes the defaults permanent: all eleven keys.
    const QJsonObject written = account.toJson();
    // Nine keys come from the older object and two from the defaults filled in while reading, 9 +
    // 2 = 11.
    EXPECT_EQ(written.size(), 11);
    EXPECT_EQ(written.value(QStringLiteral("authMethod")).toString(), QStringLiteral("appPassword"));
    EXPECT_EQ(written.value(QStringLiteral("incomingProtocol")).toString(), QStringLiteral("imap"));
    // The id was read in lower case and is written in upper case without braces. QUuid::toString
    // gives lower case with braces by default, so the writer has to convert it.
    EXPECT_EQ(written.value(QStringLiteral("id")).toString(), QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    // Goes through the compact text and not just the object, so that a value changed by
    // serialising would show up in the comparison.
    EXPECT_EQ(MailAccount::fromJson(json::parseObject(json::compact(written))), account);
}

TEST(MailAccountJson, LenientFieldsSwallowEveryFailure)
{
    // An unknown name, a null, a number and a known name in the wrong case each give the default
    // instead of an error. "OAUTH" shows that the match is case-sensitive.
    for (const QJsonValue &bad : {QJsonValue(QStringLiteral("password")), QJsonValue(QJsonValue::Null), QJsonValue(3),
                                  QJsonValue(QStringLiteral("OAUTH"))}) {
        QJsonObject object = olderAccountObject();
        object.insert(QStringLiteral("authMethod"), bad);
        object.insert(QStringLiteral("incomingProtocol"), bad);
        const MailAccount account = MailAccount::fromJson(object);
        EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);
        EXPECT_EQ(account.incomingProtocol, MailIncomingProtocol::imap);
    }
    // The valid names must still be honoured, otherwise a reader that ignored both keys would pass
    // the loop above.
    QJsonObject object = olderAccountObject();
    object.insert(QStringLiteral("authMethod"), QStringLiteral("oauth"));
    object.insert(QStringLiteral("incomingProtocol"), QStringLiteral("pop3"));
    const MailAccount account = MailAccount::fromJson(object);
    EXPECT_EQ(account.authMethod, MailAuthMethod::oauth);
    EXPECT_TRUE(account.isPOP3());
}

TEST(MailAccountJson, ReadsHostsAndPortsAsStored)
{
    // Reading neither repairs nor normalises. The blank host and the port 0 are values that
    // repairingServerSettings would replace, and the capitals in the address are ones that make
    // would lower-case, yet all three come through untouched.
    QJsonObject object = olderAccountObject();
    object.insert(QStringLiteral("imapHost"), QStringLiteral(" "));
    object.insert(QStringLiteral("imapPort"), 0);
    object.insert(QStringLiteral("email"), QStringLiteral("Ada@Example.com"));
    const MailAccount account = MailAccount::fromJson(object);
    EXPECT_EQ(account.imapHost, QStringLiteral(" "));
    EXPECT_EQ(account.imapPort, 0);
    EXPECT_EQ(account.email, QStringLiteral("Ada@Example.com"));
}

// One way to spoil the older object: the key to change and the value to put there. The same key is
// expected back in the error.
struct BadAccount {
    const char *key;
    QJsonValue value; // Undefined removes the key
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadAccount. The value is wrapped in an array because a QJsonDocument is built from an array or
// an object: the first port row prints as "imapPort [65536]".
void PrintTo(const BadAccount &row, std::ostream *os)
{
    *os << row.key << " " << QJsonDocument(QJsonArray{row.value}).toJson(QJsonDocument::Compact).constData();
}

class MailAccountJsonRejects : public testing::TestWithParam<BadAccount> {};

// Spoils a single key per run, so the key carried by the error can only be the one that was
// changed.
TEST_P(MailAccountJsonRejects, RequiredFieldsNamingTheKey)
{
    const BadAccount &bad = GetParam();
    QJsonObject object = olderAccountObject();
    if (bad.value.isUndefined())
        object.remove(QLatin1String(bad.key));
    else
        object.insert(QLatin1String(bad.key), bad.value);
    try {
        MailAccount::fromJson(object);
        // Reached only when fromJson accepts the bad value. Another exception type would not be
        // caught here and would fail the test as well.
        FAIL() << "read with " << bad.key;
    } catch (const StoredFormError &error) {
        EXPECT_EQ(error.key(), QLatin1String(bad.key)) << error.what();
    }
}

// The rows cover an unknown and a wrongly capitalised provider, missing keys, a null, and numbers
// a port cannot hold: 65536 is one above the largest 16-bit value, -1 is below zero and 587.5 is
// not whole. The string "2" shows that text is not converted to a number.
INSTANTIATE_TEST_SUITE_P(Cases, MailAccountJsonRejects,
                         testing::Values(BadAccount{"provider", QJsonValue(QStringLiteral("hotmail"))},
                                         BadAccount{"provider", QJsonValue(QStringLiteral("Gmail"))},
                                         BadAccount{"id", QJsonValue(QJsonValue::Undefined)},
                                         BadAccount{"displayName", QJsonValue(QJsonValue::Null)},
                                         BadAccount{"imapPort", QJsonValue(65536)},
                                         BadAccount{"smtpPort", QJsonValue(-1)},
                                         BadAccount{"smtpPort", QJsonValue(587.5)},
                                         BadAccount{"colorIndex", QJsonValue(QStringLiteral("2"))},
                                         BadAccount{"smtpHost", QJsonValue(QJsonValue::Undefined)}));

TEST(MailAccountMake, LowerCasesTheAddressAndFillsFromTheProvider)
{
    // Hosts, ports and sign-in method are left out, so the provider and the defaults have to
    // supply them.
    const MailAccount account = MailAccount::make(
        {.id = accountId, .email = QStringLiteral(" Ada@Example.COM"), .displayName = QStringLiteral("Personal"),
         .provider = MailProvider::yahoo, .colorIndex = 4});
    EXPECT_EQ(account.email, QStringLiteral(" ada@example.com")); // lower-cased, not trimmed
    EXPECT_EQ(account.imapHost, QStringLiteral("imap.mail.yahoo.com"));
    EXPECT_EQ(account.smtpHost, QStringLiteral("smtp.mail.yahoo.com"));
    EXPECT_EQ(account.imapPort, 993);
    EXPECT_EQ(account.smtpPort, 465);
    EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);

    // Values that are given win over the provider's: the POP3 port 995 stays although the
    // provider's own incoming port is 993. The custom provider has no SMTP host to offer, so that
    // stays empty, while its SMTP port still becomes 587.
    const MailAccount custom = MailAccount::make({.id = accountId, .email = QStringLiteral("me@host.example"),
                                                  .provider = MailProvider::custom, .imapHost = QStringLiteral("mail"),
                                                  .imapPort = defaultPort(MailIncomingProtocol::pop3),
                                                  .authMethod = MailAuthMethod::oauth,
                                                  .incomingProtocol = MailIncomingProtocol::pop3});
    EXPECT_EQ(custom.imapHost, QStringLiteral("mail"));
    EXPECT_EQ(custom.imapPort, 995);
    EXPECT_EQ(custom.smtpHost, QString());
    EXPECT_EQ(custom.smtpPort, 587);
    EXPECT_EQ(custom.authMethod, MailAuthMethod::oauth);
}

// Server settings before the repair and the ones expected after it. Name only labels the row in
// test output.
struct AccountRepairCase {
    const char *name;
    MailProvider provider;
    MailIncomingProtocol protocol;
    const char *imapHost;
    quint16 imapPort;
    const char *smtpHost;
    quint16 smtpPort;
    const char *expectedImapHost;
    quint16 expectedImapPort;
    const char *expectedSmtpHost;
    quint16 expectedSmtpPort;
};

void PrintTo(const AccountRepairCase &c, std::ostream *os)
{
    *os << c.name;
}

class MailAccountRepair : public testing::TestWithParam<AccountRepairCase> {};

// Sets the fields directly instead of calling make, because make fills in missing settings itself
// and would leave no gaps to repair.
TEST_P(MailAccountRepair, FillsBlankHostsAndZeroPorts)
{
    const AccountRepairCase &c = GetParam();
    MailAccount account;
    account.id = accountId;
    account.email = QStringLiteral("a@example.com");
    account.displayName = QStringLiteral("Work");
    account.provider = c.provider;
    account.incomingProtocol = c.protocol;
    account.authMethod = MailAuthMethod::oauth;
    // A colour index outside the slots 0 to 5, which the repair must carry over as it is.
    account.colorIndex = -3;
    account.imapHost = QString::fromUtf8(c.imapHost);
    account.imapPort = c.imapPort;
    account.smtpHost = QString::fromUtf8(c.smtpHost);
    account.smtpPort = c.smtpPort;

    const MailAccount repaired = account.repairingServerSettings();
    EXPECT_EQ(repaired.imapHost.toStdString(), c.expectedImapHost);
    EXPECT_EQ(repaired.imapPort, c.expectedImapPort);
    EXPECT_EQ(repaired.smtpHost.toStdString(), c.expectedSmtpHost);
    EXPECT_EQ(repaired.smtpPort, c.expectedSmtpPort);
    // Identity and sign-in are never changed.
    MailAccount servers = account;
    // Copies just the four server settings into the original and compares whole accounts, so a
    // change to a field outside those four fails the test.
    servers.imapHost = repaired.imapHost;
    servers.imapPort = repaired.imapPort;
    servers.smtpHost = repaired.smtpHost;
    servers.smtpPort = repaired.smtpPort;
    EXPECT_EQ(repaired, servers);
}

// Host and port are repaired independently: "blankHostsAreReplaced" gets new hosts but keeps ports
// 143 and 25, and "yahooSmtpPort" changes one port alone. A host counts as blank when it holds
// only whitespace, and a padded host is kept with its spaces. A zero incoming port follows the
// protocol, so POP3 gives 995 where IMAP gives 993.
INSTANTIATE_TEST_SUITE_P(
    Table, MailAccountRepair,
    testing::Values(
        AccountRepairCase{"gmailGaps", MailProvider::gmail, MailIncomingProtocol::imap, "", 0, "", 0, "imap.gmail.com", 993,
                   "smtp.gmail.com", 465},
        AccountRepairCase{"customGaps", MailProvider::custom, MailIncomingProtocol::imap, "", 0, "", 0, "", 993, "", 587},
        AccountRepairCase{"outlookGaps", MailProvider::outlook, MailIncomingProtocol::imap, "", 0, "", 0,
                   "outlook.office365.com", 993, "smtp.office365.com", 587},
        AccountRepairCase{"icloudGaps", MailProvider::icloud, MailIncomingProtocol::imap, "", 0, "", 0, "imap.mail.me.com", 993,
                   "smtp.mail.me.com", 587},
        AccountRepairCase{"yahooSmtpPort", MailProvider::yahoo, MailIncomingProtocol::imap, "imap.mail.yahoo.com", 993,
                   "smtp.mail.yahoo.com", 0, "imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 465},
        AccountRepairCase{"blankHostsAreReplaced", MailProvider::gmail, MailIncomingProtocol::imap, "  \t", 143, "\n", 25,
                   "imap.gmail.com", 143, "smtp.gmail.com", 25},
        AccountRepairCase{"paddedHostsAreKept", MailProvider::gmail, MailIncomingProtocol::imap, " mail.example.com ", 993,
                   " smtp.example.com", 587, " mail.example.com ", 993, " smtp.example.com", 587},
        AccountRepairCase{"pop3PortIsPop3s", MailProvider::custom, MailIncomingProtocol::pop3, "pop.example.com", 0,
                   "smtp.example.com", 0, "pop.example.com", 995, "smtp.example.com", 587}));

// Resolving trims the host it returns, unlike the repair, which keeps the padding.
TEST(MailAccountResolvedHosts, TrimOrFallBackToTheProvider)
{
    MailAccount account = MailAccount::make({.id = accountId, .email = QStringLiteral("a@example.com"),
                                             .provider = MailProvider::icloud,
                                             .imapHost = QStringLiteral(" mail.example.com\n"),
                                             .smtpHost = QStringLiteral("   ")});
    EXPECT_EQ(account.resolvedIMAPHost(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(account.resolvedSMTPHost(), QStringLiteral("smtp.mail.me.com"));
    // The empty result shows that the blank SMTP host was still stored and that the fallback is
    // looked up from the current provider on each call. A host filled in earlier from iCloud would
    // be returned here.
    account.provider = MailProvider::custom;
    EXPECT_EQ(account.resolvedSMTPHost(), QString());
}

TEST(MailAccountEquality, CoversEveryFieldWithCanonicalStrings)
{
    const MailAccount base = MailAccount::fromJson(olderAccountObject());
    MailAccount decomposed = base;
    // One name holds the single character U+00E9 and the other an e followed by U+0301. They are
    // canonically equivalent, so the accounts must be equal.
    decomposed.displayName = QString::fromUtf8("Caf\u00e9");
    MailAccount composed = base;
    composed.displayName = QString::fromUtf8("Cafe\u0301");
    EXPECT_EQ(decomposed, composed);
    // Equal accounts need equal hashes, or a QHash or QSet could hold both as different keys.
    EXPECT_EQ(qHash(decomposed), qHash(composed));

    MailAccount changed = base;
    changed.incomingProtocol = MailIncomingProtocol::pop3;
    EXPECT_NE(changed, base);
    changed = base;
    changed.colorIndex = 3;
    EXPECT_NE(changed, base);
}

TEST(MailProviderTable, LabelsSymbolsAndPorts)
{
    // ElementsAre also checks the order, so moving or adding a provider has to be reflected here.
    EXPECT_THAT(allCases<MailProvider>(), testing::ElementsAre(MailProvider::gmail, MailProvider::outlook,
                                                               MailProvider::icloud, MailProvider::yahoo,
                                                               MailProvider::custom));
    EXPECT_EQ(label(MailProvider::custom), QStringLiteral("Other IMAP"));
    EXPECT_EQ(label(MailProvider::icloud), QStringLiteral("iCloud"));
    EXPECT_EQ(symbolName(MailProvider::outlook), QStringLiteral("envelope.badge.shield.half.filled"));
    // The comparison of two booleans works both ways: custom must have no hosts, and each other
    // provider must have both.
    for (const MailProvider provider : allCases<MailProvider>()) {
        EXPECT_EQ(imapPort(provider), 993);
        EXPECT_EQ(imapHost(provider).isEmpty(), provider == MailProvider::custom);
        EXPECT_EQ(smtpHost(provider).isEmpty(), provider == MailProvider::custom);
    }
    EXPECT_EQ(smtpPort(MailProvider::gmail), 465);
    EXPECT_EQ(smtpPort(MailProvider::outlook), 587);
    // Raw values are matched by exact case; the stored form is "gmail".
    EXPECT_EQ(fromRawValue<MailProvider>(u"Gmail"), std::nullopt);
}

// The slot is the index modulo 6 brought into 0 to 5. The plain C++ remainder of -1 is -1, so
// negative indexes need the correction that gives 5.
TEST(MailAccountColor, AnyIndexGivesASlot)
{
    EXPECT_EQ((ColorAsset{7}.accountColorSlot()), 1);
    EXPECT_EQ((ColorAsset{-1}.accountColorSlot()), 5);
    EXPECT_EQ((ColorAsset{INT64_MIN}.accountColorSlot()), 4); // -2^63 mod 6
    MailAccount account;
    // The account keeps 12 as it is and the reduction happens only when the slot is asked for: 12
    // mod 6 = 0.
    account.colorIndex = 12;
    EXPECT_EQ(account.color(), ColorAsset{12});
    EXPECT_EQ(account.color().accountColorSlot(), 0);
}

} // namespace mail_account_test
