#include "core/mime/AddressList.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

using namespace tavix;

using testing::ElementsAreArray;

namespace {

struct ListCase {
    const char *name;
    QString text;
    QList<AddressList::Mailbox> mailboxes;
    QStringList invalid;
};
void PrintTo(const ListCase &row, std::ostream *out) { *out << row.name; }

class AddressListParse : public testing::TestWithParam<ListCase> {};

AddressList::Mailbox box(const char *address, const QString &name = {})
{
    return {name, QString::fromUtf8(address)};
}

} // namespace

TEST_P(AddressListParse, FindsEveryMailboxAndNamesWhatIsNot)
{
    const AddressList::Parsed parsed = AddressList::parse(GetParam().text);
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
struct AddressCase {
    QString text;
    std::optional<QString> valid;
};
void PrintTo(const AddressCase &row, std::ostream *out) { *out << row.text.toStdString(); }
class AddressListValid : public testing::TestWithParam<AddressCase> {};
} // namespace

TEST_P(AddressListValid, TakesOnlyAnAddrSpecThatSMTPCanCarry)
{
    EXPECT_EQ(AddressList::validAddress(GetParam().text), GetParam().valid);
}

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
