/*
 * Runs four readers of address text against tables of input and expected result. parse and
 * validAddress are strict and turn down what cannot be sent, while receivedMailbox takes a sender
 * as it came and typedEntries only splits what is being typed, without judging it. The
 * parameterised suites share one pattern: a row struct, a PrintTo that labels it in failure
 * output, and a single test body that compares the result with the row. A new case therefore needs
 * only a new row.
 */
#include "core/mime/AddressList.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace address_list_test {

using namespace tavix;

using testing::ElementsAreArray;

namespace {

// Both lists are checked in each row, so an empty invalid list also states that nothing was
// refused. The name becomes part of the test's name, which GoogleTest limits to letters, digits
// and underscores and requires to be unique in the suite.
struct ListCase {
    const char *name;
    QString text;
    QList<AddressList::Mailbox> mailboxes;
    QStringList invalid;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the row type.
void PrintTo(const ListCase &row, std::ostream *out) { *out << row.name; }

class AddressListParse : public testing::TestWithParam<ListCase> {};

// Takes the address first so that a row without a display name can leave the name out; the
// aggregate itself wants them the other way round.
AddressList::Mailbox box(const char *address, const QString &name = {})
{
    return {name, QString::fromUtf8(address)};
}

} // namespace

TEST_P(AddressListParse, FindsEveryMailboxAndNamesWhatIsNot)
{
    const AddressList::Parsed parsed = AddressList::parse(GetParam().text);
    // ElementsAreArray compares count and order, so a surplus, missing or swapped mailbox fails as
    // well.
    EXPECT_THAT(parsed.mailboxes, ElementsAreArray(GetParam().mailboxes));
    EXPECT_THAT(parsed.invalidEntries, ElementsAreArray(GetParam().invalid));
}

INSTANTIATE_TEST_SUITE_P(
    AddressList, AddressListParse,
    testing::Values(
        ListCase{"Bare", QStringLiteral("a@x.com"), {box("a@x.com")}, {}},
        ListCase{"DisplayNames",
                 QStringLiteral("Alice <alice@x.com>, \"Smith, Bob\" <bob@y.org>"),
                 {box("alice@x.com", QStringLiteral("Alice")), box("bob@y.org", QStringLiteral("Smith, Bob"))},
                 {}},
        ListCase{"QuotedSemicolonAndEscapes",
                 QStringLiteral("\"a;b \\\"c\\\"\" <c@z.net>; d@z.net"),
                 {box("c@z.net", QStringLiteral("a;b \"c\"")), box("d@z.net")},
                 {}},
        ListCase{"SemicolonsLineBreaksAndSpaces",
                 QStringLiteral("a@x.com; b@y.com\nc@z.ru  d@w.io\r\n,,"),
                 {box("a@x.com"), box("b@y.com"), box("c@z.ru"), box("d@w.io")},
                 {}},
        ListCase{"Group",
                 QStringLiteral("Team: a@x.com, Bo <b@y.com>; c@z.com"),
                 {box("a@x.com"), box("b@y.com", QStringLiteral("Bo")), box("c@z.com")},
                 {}},
        ListCase{"EmptyGroup", QStringLiteral("Undisclosed recipients:;"), {}, {}},
        ListCase{"Comments", QStringLiteral("a@x.com (work, mostly), Bob (the boss) <b@y.com>"),
                 {box("a@x.com"), box("b@y.com", QStringLiteral("Bob"))}, {}},
        ListCase{"IdnTopLevelDomainKeptWhole", QStringLiteral("Иван <ivan@xn--e1afmkfd.xn--p1ai>"),
                 {box("ivan@xn--e1afmkfd.xn--p1ai", QStringLiteral("Иван"))}, {}},
        ListCase{"QuotedLocalPart", QStringLiteral("\"john doe\"@x.com"), {box("\"john doe\"@x.com")}, {}},
        ListCase{"QuotedLocalPartWithABracket", QStringLiteral("Al <\"a>b\"@x.com>, \"c<d\"@x.com"), {},
                 {QStringLiteral("Al <\"a>b\"@x.com>"), QStringLiteral("\"c<d\"@x.com")}},
        ListCase{"NameWithoutBrackets", QStringLiteral("a@x.com, Bob bob@x.com"), {box("a@x.com")},
                 {QStringLiteral("Bob bob@x.com")}},
        ListCase{"NotAddresses", QStringLiteral("bob, a@x, a@1.2.3.4, .a@x.com, a..b@x.com, x@-a.com, <c@y.com"),
                 {},
                 {QStringLiteral("bob"), QStringLiteral("a@x"), QStringLiteral("a@1.2.3.4"), QStringLiteral(".a@x.com"),
                  QStringLiteral("a..b@x.com"), QStringLiteral("x@-a.com"), QStringLiteral("<c@y.com")}},
        ListCase{"NonAsciiAddressCannotBeSentPlain", QStringLiteral("user@пример.рф"), {},
                 {QStringLiteral("user@пример.рф")}},
        ListCase{"TextAfterTheBracket", QStringLiteral("<a@x.com> extra"), {}, {QStringLiteral("<a@x.com> extra")}},
        ListCase{"Empty", QStringLiteral("  , ;\n"), {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {
// No value means the text is refused. Otherwise valid holds the address as it should come back,
// which also pins that surrounding spaces are removed.
struct AddressCase {
    QString text;
    std::optional<QString> valid;
};
// These rows have no name, so the text itself labels them, and the suite below numbers its tests
// by position.
void PrintTo(const AddressCase &row, std::ostream *out) { *out << row.text.toStdString(); }
class AddressListValid : public testing::TestWithParam<AddressCase> {};
} // namespace

TEST_P(AddressListValid, TakesOnlyAnAddrSpecThatSMTPCanCarry)
{
    EXPECT_EQ(AddressList::validAddress(GetParam().text), GetParam().valid);
}

// A local part may have 64 octets in SMTP, so the row with 65 letters is the first length past the
// limit. Quotes may hold a space, an at sign or an escaped quote, but no angle bracket, even an
// escaped one, and no tab or NUL.
INSTANTIATE_TEST_SUITE_P(
    AddressList, AddressListValid,
    testing::Values(
        AddressCase{QStringLiteral("  first.last+tag@sub.example.co.uk "), QStringLiteral("first.last+tag@sub.example.co.uk")},
        AddressCase{QStringLiteral("o'neil@x.ie"), QStringLiteral("o'neil@x.ie")},
        AddressCase{QStringLiteral("\"john doe\"@x.com"), QStringLiteral("\"john doe\"@x.com")},
        AddressCase{QStringLiteral("\"a\\\"b@c\"@x.com"), QStringLiteral("\"a\\\"b@c\"@x.com")},
        AddressCase{QStringLiteral("a@x.c"), std::nullopt},
        AddressCase{QStringLiteral("a\r\n@x.com"), std::nullopt},
        AddressCase{QString(65, u'a') + QStringLiteral("@x.com"), std::nullopt},
        // Quoting does not make the envelope's brackets safe: MAIL and RCPT could never carry these.
        AddressCase{QStringLiteral("\"a>b\"@example.com"), std::nullopt},
        AddressCase{QStringLiteral("\"a<b\"@example.com"), std::nullopt},
        AddressCase{QStringLiteral("\"a\\>b\"@example.com"), std::nullopt},
        AddressCase{QStringLiteral("\"a\tb\"@example.com"), std::nullopt},
        AddressCase{QStringLiteral("\"a") + QChar(0) + QStringLiteral("b\"@example.com"), std::nullopt},
        AddressCase{QStringLiteral("a>b@example.com"), std::nullopt},
        AddressCase{QString(), std::nullopt}));

namespace {
// No value means that no mailbox could be read. That differs from "Mail Delivery System <>", which
// gives a mailbox with a name and an empty address.
struct SenderCase {
    const char *name;
    QString text;
    std::optional<AddressList::ReceivedMailbox> mailbox;
};
void PrintTo(const SenderCase &row, std::ostream *out) { *out << row.name; }
class AddressListSender : public testing::TestWithParam<SenderCase> {};

// angleBracketed tells whether the address stood in angle brackets, which the address text alone
// no longer shows.
AddressList::ReceivedMailbox received(const char *address, const char *name, bool angleBracketed)
{
    return {QString::fromUtf8(name), QString::fromUtf8(address), angleBracketed};
}
} // namespace
} // namespace address_list_test

namespace tavix::AddressList {
// Has to stand in the namespace of ReceivedMailbox for GoogleTest to find it, which is why the
// test namespace is closed before it and opened again after it.
void PrintTo(const ReceivedMailbox &mailbox, std::ostream *out)
{
    *out << "{\"" << mailbox.displayName.toStdString() << "\", \"" << mailbox.address.toStdString() << "\""
         << (mailbox.angleBracketed ? ", <>" : "") << "}";
}
} // namespace tavix::AddressList

namespace address_list_test {

TEST_P(AddressListSender, SeparatesTheNameFromTheAddress)
{
    EXPECT_EQ(AddressList::receivedMailbox(GetParam().text), GetParam().mailbox);
}

INSTANTIATE_TEST_SUITE_P(
    AddressList, AddressListSender,
    testing::Values(
        SenderCase{"CommentIsTheName", QStringLiteral("ada@example.org (Ada Lovelace)"),
                   received("ada@example.org", "Ada Lovelace", false)},
        SenderCase{"CommentEscapesAndNesting", QStringLiteral("ada@example.org (Ada \\(A\\)  (Countess) L.)"),
                   received("ada@example.org", "Ada (A) (Countess) L.", false)},
        SenderCase{"BlankCommentSkipped", QStringLiteral("(  ) ada@example.org (Ada)"),
                   received("ada@example.org", "Ada", false)},
        SenderCase{"UnclosedComment", QStringLiteral("ada@example.org (Ada"), received("ada@example.org", "Ada", false)},
        SenderCase{"PhraseWinsOverComment", QStringLiteral("Ada <Ada@Example.org> (work)"),
                   received("Ada@Example.org", "Ada", true)},
        SenderCase{"CommentBesideBrackets", QStringLiteral("<ada@example.org> (Ada)"),
                   received("ada@example.org", "Ada", true)},
        SenderCase{"EmptyBrackets", QStringLiteral("Mail Delivery System <>"), received("", "Mail Delivery System", true)},
        SenderCase{"EmptyBracketsBeforeAnAddress", QStringLiteral("x <> y < b@c.d >"), received("b@c.d", "x <> y", true)},
        SenderCase{"QuotedNameKeepsCommaAndParentheses", QStringLiteral("\"Lovelace, Ada (home)\" <ada@example.org>"),
                   received("ada@example.org", "Lovelace, Ada (home)", true)},
        SenderCase{"UnquotedCommaInTheName", QStringLiteral("Lovelace, Ada <ada@example.org>"),
                   received("ada@example.org", "Lovelace, Ada", true)},
        SenderCase{"FirstOfSeveral", QStringLiteral("a@x.org (A), Bo <b@y.org>"), received("a@x.org", "A", false)},
        SenderCase{"GroupNameLeftOut", QStringLiteral("Team: Ada <ada@example.org>;"),
                   received("ada@example.org", "Ada", true)},
        // Received mail is read, not checked: local hosts and bare system names stay as sent.
        SenderCase{"LocalHost", QStringLiteral("root@localhost (Cron Daemon)"), received("root@localhost", "Cron Daemon", false)},
        SenderCase{"SingleWordWithoutAt", QStringLiteral("MAILER-DAEMON (Mail Delivery System)"),
                   received("MAILER-DAEMON", "Mail Delivery System", false)},
        SenderCase{"NameOnly", QStringLiteral("Ada Lovelace"), std::nullopt},
        SenderCase{"CommentOnly", QStringLiteral("(nobody)"), std::nullopt},
        SenderCase{"EmptyGroup", QStringLiteral("undisclosed-recipients:;"), std::nullopt},
        SenderCase{"Empty", QString(), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// The entries are only cut apart and trimmed, so "ann smith" is returned although it is no
// address.
TEST(AddressListTypedEntries, SplitsWhereTheUserSeparatedAndNowhereElse)
{
    // The two flags are separate facts: "a; b" has a separator without ending in one, and " , ;"
    // has separators but no entries. White space after the last separator does not stop the text
    // from ending with it.
    struct Case {
        QString text;
        QStringList entries;
        bool hasSeparator;
        bool endsWithSeparator;
    };
    const QList<Case> cases{
        {QStringLiteral("\"Doe, Jane\" <j@x.org>, b@y.org"), {QStringLiteral("\"Doe, Jane\" <j@x.org>"), QStringLiteral("b@y.org")}, true, false},
        {QStringLiteral("a@x.org; b@y.org ;  "), {QStringLiteral("a@x.org"), QStringLiteral("b@y.org")}, true, true},
        {QStringLiteral("a@x.org\nb@y.org"), {QStringLiteral("a@x.org"), QStringLiteral("b@y.org")}, true, false},
        // A quote still open, or angle brackets, hold their commas.
        {QStringLiteral("\"Doe, Ja"), {QStringLiteral("\"Doe, Ja")}, false, false},
        {QStringLiteral("Ann <a,b@x.org>"), {QStringLiteral("Ann <a,b@x.org>")}, false, false},
        {QStringLiteral("Team: a@x.org, b@y.org;"), {QStringLiteral("a@x.org"), QStringLiteral("b@y.org")}, true, true},
        {QStringLiteral(" , ;"), {}, true, true},
        {QStringLiteral("ann smith"), {QStringLiteral("ann smith")}, false, false},
        {QString(), {}, false, false},
    };
    // The checks do not abort the test, so the remaining rows still run, and the appended text
    // tells which row failed.
    for (const Case &c : cases) {
        const AddressList::TypedEntries split = AddressList::typedEntries(c.text);
        EXPECT_EQ(split.entries, c.entries) << c.text.toStdString();
        EXPECT_EQ(split.hasSeparator, c.hasSeparator) << c.text.toStdString();
        EXPECT_EQ(split.endsWithSeparator, c.endsWithSeparator) << c.text.toStdString();
    }
}

} // namespace address_list_test
