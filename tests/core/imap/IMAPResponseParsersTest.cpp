/*
 * Feeds raw IMAP replies and header text to the parsers and compares what comes back: UIDs, FETCH
 * records, literals, addresses, response codes and flags. Much of it is table driven: a row struct
 * holds a name, an input and the expected result, a fixture takes the row as its parameter, and
 * one test body runs for each row. The plain tests cover what a table suits badly, such as cutting
 * a reply at every length or reading megabytes of markers. Limits on entries and abandoned reads
 * are checked through one shared function signature, with MailClientError as the expected outcome.
 * No state passes from one test to another.
 */
#include "core/imap/IMAPResponseParsers.h"

#include "core/imap/IMAPListReply.h"
#include "core/model/MailClientError.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>

namespace imap_response_parsers_test {

using namespace tavix;
using namespace tavix::IMAPWire;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// GoogleTest calls this to make the last part of each test's name. The names must be unique within
// a table and hold only letters, digits and underscores, or the tests fail to register.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row> &info)
{
    return info.param.name;
}

struct UIDsCase {
    const char *name;
    QByteArray reply;
    // In reply order with repeats kept, since the lists are compared element by element.
    QList<qint64> uids;
};
// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const UIDsCase &row, std::ostream *out) { *out << row.name; }
class SearchUIDs : public testing::TestWithParam<UIDsCase> {};

struct RecordsCase {
    const char *name;
    QByteArray reply;
    QList<FetchRecord> records;
};
void PrintTo(const RecordsCase &row, std::ostream *out) { *out << row.name; }
class FetchRecords : public testing::TestWithParam<RecordsCase> {};

struct UnnamedCase {
    const char *name;
    QByteArray reply;
    // Empty when the reply holds no whole literal at all.
    std::optional<QByteArray> shortest;
    // Empty also when there is just one whole literal, which then counts as the shortest.
    std::optional<QByteArray> longest;
};
void PrintTo(const UnnamedCase &row, std::ostream *out) { *out << row.name; }
class Unnamed : public testing::TestWithParam<UnnamedCase> {};

struct LimitCase {
    const char *name;
    // Drops the reader's result, so that readers with different return types fit in one table.
    std::function<void(QByteArrayView reply, const ReadLimits &limits)> read;
    QByteArray reply; // makes three entries
};
void PrintTo(const LimitCase &row, std::ostream *out) { *out << row.name; }
class ReadLimitsOfReaders : public testing::TestWithParam<LimitCase> {};

void readFetch(QByteArrayView reply, const ReadLimits &limits)
{
    parseFetchRecords(reply, limits);
}

void readList(QByteArrayView reply, const ReadLimits &limits)
{
    parseListReply(reply, limits);
}

// Every number counts, the ones not asked for too.
void readSearchAmong(QByteArrayView reply, const ReadLimits &limits)
{
    // The row's reply holds 1, 2 and 2. Only one UID would be kept, yet three entries are counted,
    // so a cap on kept UIDs alone would fail the test.
    parseUIDsAmong(reply, {2}, limits);
}

// A FETCH reply of `count` empty lists, as a hostile server may send.
QByteArray emptyLists(qsizetype count)
{
    QByteArray reply;
    // Each empty list gives one record, so `count` is also the number of entries that the reader
    // has to count.
    for (qsizetype i = 1; i <= count; ++i)
        reply += "* " + QByteArray::number(i) + " FETCH ()\r\n";
    // The status text has no parentheses on purpose: a list there would be read as one more record
    // and put the count off by one.
    return reply + "A004 OK done\r\n";
}

struct AddressCase {
    const char *name;
    QString value;
    AddressPair pair;
};
void PrintTo(const AddressCase &row, std::ostream *out) { *out << row.name; }
class Addresses : public testing::TestWithParam<AddressCase> {};

struct CodeCase {
    const char *name;
    QString reply;
    // Wider than the 32-bit value the parser returns, so one type serves all three columns.
    std::optional<qint64> uidValidity;
    std::optional<qint64> uidNext;
    // The first UID of the destination set, not the whole set.
    std::optional<qint64> copyDestination;
};
void PrintTo(const CodeCase &row, std::ostream *out) { *out << row.name; }
class ResponseCodes : public testing::TestWithParam<CodeCase> {};

struct FlagsCase {
    const char *name;
    QString meta;
    // The first value stands for \Seen and the second for \Flagged, as the rows with only one of
    // them show.
    MessageFlags flags;
};
void PrintTo(const FlagsCase &row, std::ostream *out) { *out << row.name; }
class Flags : public testing::TestWithParam<FlagsCase> {};

// `literals` and `items` run in parallel: the item at an index names the FETCH item that the
// literal at that index belongs to. Rows without literals leave both out.
FetchRecord record(std::optional<qint64> uid, const QString &meta, QList<QByteArray> literals = {},
                   QStringList items = {})
{
    return FetchRecord{uid, meta, std::move(literals), std::move(items)};
}

} // namespace

TEST_P(SearchUIDs, ReadsEverySearchLine)
{
    EXPECT_EQ(parseUIDs(GetParam().reply), GetParam().uids);
}

// A number that does not fit 64 bits, or that has a sign or a leading zero, is dropped by itself
// and the line is read on, so "+5 -4 05 0 8" gives 0 and 8. The number in the MODSEQ list is no
// UID. In LiteralContentsSkipped the 16 bytes are exactly "* SEARCH 99 98" and its line end, so
// reading goes on behind them and still finds 2.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, SearchUIDs,
    testing::Values(UIDsCase{"Numbers", "* SEARCH 2 84 882\r\nA003 OK done\r\n", {2, 84, 882}},
                    UIDsCase{"NoNumbers", "* SEARCH\r\nA003 OK done\r\n", {}},
                    UIDsCase{"LowerCaseAndTabs", "  * search\t5 \t 7\r\n", {5, 7}},
                    UIDsCase{"ModifierListSkipped", "* SEARCH 3 9 (MODSEQ 917162500)\r\n", {3, 9}},
                    UIDsCase{"TwoLinesConcatenated", "* SEARCH 4 4\r\n* SEARCH 1\r\n", {4, 4, 1}},
                    UIDsCase{"TooLargeSkipped", "* SEARCH 99999999999999999999 6\r\n", {6}},
                    UIDsCase{"SignsAndLeadingZerosSkipped", "* SEARCH +5 -4 05 0 8\r\n", {0, 8}},
                    // The contents of a literal are never lines of the reply.
                    UIDsCase{"LiteralContentsSkipped",
                             "* SEARCH 1 {16}\r\n* SEARCH 99 98\r\n\r\n* SEARCH 2\r\n",
                             {1, 2}},
                    UIDsCase{"ESearchIgnored", "* ESEARCH (TAG \"A3\") UID ALL 4:7\r\n", {}}),
    rowName<UIDsCase>);

TEST_P(FetchRecords, AreReadInOnePass)
{
    EXPECT_EQ(parseFetchRecords(GetParam().reply), GetParam().records);
    // Literals left in the reply's own bytes read the same as copies of them.
    EXPECT_EQ(parseFetchRecordsSharing(QByteArray(GetParam().reply)), GetParam().records);
}

// The expected text leaves out each marker and its literal but keeps the space before it, hence
// "BODY[HEADER] " at the end. In HeaderLiteral the five bytes "ab)(c" hold a parenthesis that must
// not close the list. A literal cut short is kept with the bytes that came, 4 of 10. The "(done)"
// of a status line also becomes a record, without a UID, so not every record stands for a message.
// A literal nested in a structure is named after the outermost item, here BODYSTRUCTURE.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, FetchRecords,
    testing::Values(
        RecordsCase{"HeaderLiteral",
                    "* 12 FETCH (UID 345 FLAGS (\\Seen) BODY[HEADER] {5}\r\nab)(c)\r\nA004 OK done\r\n",
                    {record(345, QStringLiteral("UID 345 FLAGS (\\Seen) BODY[HEADER] "), {"ab)(c"},
                            {QStringLiteral("BODY[HEADER]")})}},
        RecordsCase{"QuotedParenthesisAndEscapedQuote",
                    "* 1 FETCH (UID 8 ENVELOPE (\"a ) b\" \"say \\\"hi)\\\"\" NIL))\r\n",
                    {record(8, QStringLiteral("UID 8 ENVELOPE (\"a ) b\" \"say \\\"hi)\\\"\" NIL)"))}},
        RecordsCase{"LiteralCutShort", "* 1 FETCH (UID 2 BODY[] {10}\r\nabcd",
                    {record(2, QStringLiteral("UID 2 BODY[] "), {"abcd"}, {QStringLiteral("BODY[]")})}},
        RecordsCase{"BracesThatAreNoMarker", "(a {12x} b {",
                    {record(std::nullopt, QStringLiteral("a {12x} b {"))}},
        RecordsCase{"TwoRecordsAndStatusText",
                    "* 1 FETCH (UID 10 FLAGS ())\r\n* 2 FETCH (FLAGS (\\Flagged) UID 11)\r\nA005 OK (done)\r\n",
                    {record(10, QStringLiteral("UID 10 FLAGS ()")), record(11, QStringLiteral("FLAGS (\\Flagged) UID 11")),
                     record(std::nullopt, QStringLiteral("done"))}},
        RecordsCase{"OpeningParenthesisLast", "* 1 FETCH (", {record(std::nullopt, QString())}},
        // A file name sent as a literal inside the structure must not pass for the header block.
        RecordsCase{"LiteralsPairedWithTheirItems",
                    "* 3 FETCH (UID 9 BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL (\"attachment\" "
                    "(\"filename\" {3}\r\nx.y)) NIL NIL) \"mixed\") BODY[HEADER.FIELDS (SUBJECT DATE)] {15}\r\n"
                    "Subject: hi\r\n\r\n BODY[]<0> {2}\r\nab)\r\n",
                    {record(9,
                            QStringLiteral("UID 9 BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL "
                                           "(\"attachment\" (\"filename\" )) NIL NIL) \"mixed\") BODY[HEADER.FIELDS "
                                           "(SUBJECT DATE)]  BODY[]<0> "),
                            {"x.y", "Subject: hi\r\n\r\n", "ab"},
                            {QStringLiteral("BODYSTRUCTURE"), QStringLiteral("BODY[HEADER.FIELDS (SUBJECT DATE)]"),
                             QStringLiteral("BODY[]<0>")})}},
        RecordsCase{"HugeCountIsText", "(UID 1 X {99999999999999999999}\r\nabc)",
                    {record(1, QStringLiteral("UID 1 X {99999999999999999999}\r\nabc"))}}),
    rowName<RecordsCase>);

TEST(FetchRecordLiteral, FindsTheItemsOwnLiteral)
{
    const QList<FetchRecord> records = parseFetchRecords(
        "* 3 FETCH (UID 9 BODYSTRUCTURE (\"text\" \"plain\" (\"name\" {3}\r\nx.y) NIL NIL \"7bit\" 3 1) "
        "BODY[HEADER.FIELDS (SUBJECT)] {13}\r\nSubject: hi\r\n)\r\n");
    // An assertion that ends the test, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1);
    // The name is given in lower case and without its end, so the lookup must match the start of
    // an item's name in any case. It must also pass over "x.y", which comes first in the record
    // but belongs to BODYSTRUCTURE.
    EXPECT_EQ(records[0].literal(u"body[header"), QByteArray("Subject: hi\r\n"));
    EXPECT_EQ(records[0].literal(u"BODY[TEXT]"), std::nullopt);
}

TEST(FetchRecordParsing, MalformedInputNeverHangsOrThrows)
{
    // Every prefix of a reply with nested lists, quotes and literals.
    const QByteArray reply = "* 3 FETCH (UID 9 X ((\"a\\\"\" {2}\r\n()) \"(\") Y[Z (A] {1}\r\n) {3}\r\n)\")\r\n";
    // The cuts run from the empty reply to the whole one, so they also fall inside an escape, a
    // marker, a line end and a literal.
    for (qsizetype end = 0; end <= reply.size(); ++end) {
        const QList<FetchRecord> records = parseFetchRecords(reply.first(end));
        // The two lists are paired by index. A cut that added to one and not the other would give
        // later literals the wrong item.
        for (const FetchRecord &each : records)
            EXPECT_EQ(each.literals.size(), each.literalItems.size());
    }
}

TEST_P(Unnamed, TakeTheShortestAndTheLongestWholeLiteral)
{
    const std::optional<UnnamedLiterals> found = unnamedLiterals(GetParam().reply);
    // The shortest is there whenever a result is, so it is wrapped in an optional here, while the
    // longest already is one.
    EXPECT_EQ(found ? std::optional<QByteArray>(found->shortest) : std::nullopt, GetParam().shortest);
    EXPECT_EQ(found ? found->longest : std::nullopt, GetParam().longest);
}

// These replies have no parentheses, so the record reader would find nothing in them. With lengths
// 3, 2 and 3 the shortest is "de" and the longest is "abc", since the earlier of two equals wins.
// In CutShortLeftOut only 4 of 20 announced bytes came, so that literal is ignored and "abc" is
// the only one.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, Unnamed,
    testing::Values(
        UnnamedCase{"None", "* 6 FETCH UID 6\r\nA004 OK done\r\n", std::nullopt, std::nullopt},
        UnnamedCase{"One", "* 6 FETCH BODY[HEADER] {17}\r\nSubject: bare\r\n\r\n\r\n", "Subject: bare\r\n\r\n",
                    std::nullopt},
        UnnamedCase{"FirstOfEquallyLong", "* 1 FETCH X {3}\r\nabc Y {2}\r\nde Z {3}\r\nxyz\r\n", "de", "abc"},
        UnnamedCase{"CutShortLeftOut", "* 1 FETCH X {3}\r\nabc Y {20}\r\nde\r\n", "abc", std::nullopt}),
    rowName<UnnamedCase>);

// A hostile server's replies: 13,000 literal markers with no list around them, and a FETCH reply of
// nothing but empty lists. Each is read in one pass; the second stops at the record ceiling.
TEST(HostileFetchReplies, AreReadInOnePassAndBounded)
{
    QByteArray markers;
    // The sizes run through 900 to 906 and repeat, so both extremes turn up many times. The bodies
    // are nothing but opening braces, which makes a reader that looks for a marker inside literals
    // do far more work.
    for (int i = 0; i < 13'000; ++i)
        markers += "* " + QByteArray::number(i) + " FETCH BODY[] {" + QByteArray::number(900 + i % 7) + "}\r\n"
            + QByteArray(900 + i % 7, '{') + "\r\n";
    markers += "A004 OK done\r\n";
    // Guards the size of the input itself: 13,000 bodies of about 903 bytes come to some 11.7
    // million. A smaller reply would no longer show whether reading takes one pass.
    ASSERT_GT(markers.size(), 11'000'000);
    EXPECT_THAT(parseFetchRecords(markers), IsEmpty());
    const std::optional<UnnamedLiterals> found = unnamedLiterals(markers);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->shortest.size(), 900);
    // A missing longest literal turns into an empty array here, so the check fails with size 0
    // instead of reading an empty optional.
    EXPECT_EQ(found->longest.value_or(QByteArray()).size(), 906);

    // One record more than the ceiling, read without any limits passed, so it is the default that
    // has to stop it.
    const QByteArray lists = emptyLists(entryCeiling + 1);
    try {
        parseFetchRecords(lists);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test as well.
        FAIL() << "a reply past the record ceiling was read";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::protocolError);
        EXPECT_EQ(error.sentence(),
                  QStringLiteral("The mail server sent far more in one reply than was asked for."));
    }
}

TEST_P(ReadLimitsOfReaders, StopAtTheEntryCapAndOnceAbandoned)
{
    const LimitCase &row = GetParam();
    // The cap is inclusive: three entries pass under a cap of three, and the next line shows that
    // they do not pass under two.
    EXPECT_NO_THROW(row.read(row.reply, {.maxEntries = 3}));
    EXPECT_THROW(row.read(row.reply, {.maxEntries = 2}), MailClientError);

    // Set before the read begins, so even a reply of a few lines has to look at the flag at least
    // once.
    std::atomic<bool> abandoned{true};
    try {
        row.read(row.reply, {.abandoned = &abandoned});
        FAIL() << "an abandoned read went on";
    } catch (const MailClientError &error) {
        // An abandoned read is reported as a lost connection, not as the protocol error used for a
        // reply that is too large.
        EXPECT_EQ(error.errorCase(), MailClientError::Case::networkUnavailable);
        EXPECT_EQ(error.sentence(), QStringLiteral("Connection was interrupted. Try again."));
    }
}

// Each row reaches three entries in its own way: three records, one record with two literals,
// three mailboxes, one mailbox with two attributes, and three numbers. A new row must also make
// exactly three, because the caps in the test body are 3 and 2.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, ReadLimitsOfReaders,
    testing::Values(LimitCase{"FetchRecords", readFetch, emptyLists(3)},
                    LimitCase{"FetchLiterals", readFetch,
                              "* 1 FETCH (UID 1 X {1}\r\na Y {1}\r\nb)\r\nA004 OK done\r\n"},
                    LimitCase{"ListMailboxes", readList,
                              "* LIST () \"/\" a\r\n* LIST () \"/\" b\r\n* LIST () \"/\" {1}\r\nc\r\nA002 OK done\r\n"},
                    LimitCase{"ListAttributes", readList, "* LIST (\\A \\B) \"/\" a\r\nA002 OK done\r\n"},
                    LimitCase{"SearchAmongAsked", readSearchAmong, "* SEARCH 1 2\r\n* SEARCH 2\r\nA005 OK done\r\n"}),
    rowName<LimitCase>);

// Numbers not asked about, and repeats, are read past and left out.
TEST(SearchUIDsAmongAsked, KeepsEachAskedUIDOnceInReplyOrder)
{
    // Traced: 9 was not asked for, 7 and 3 are kept, the second 7 is a repeat, 12 was not asked
    // for, and the MODSEQ list is skipped. The second line repeats 3 and adds 5. The 8 never turns
    // up, and its absence is no error.
    EXPECT_EQ(parseUIDsAmong("* SEARCH 9 7 3 7 12 (MODSEQ 3)\r\n* search 3 5\r\nA003 OK done\r\n", {3, 5, 7, 8}),
              (QList<qint64>{7, 3, 5}));
    EXPECT_EQ(parseUIDsAmong("* SEARCH 1 2\r\nA003 OK done\r\n", {}), QList<qint64>{});
}

// The table rows run under the prefix "IMAPResponseParsers/", so this plain test can use the same
// suite name without a clash.
TEST(ReadLimitsOfReaders, SearchStopsOnceAbandoned)
{
    std::atomic<bool> abandoned{false};
    EXPECT_EQ(parseUIDs("* SEARCH 1 2\r\n", {.abandoned = &abandoned}), (QList<qint64>{1, 2}));
    // The same reply is read again, so the flag is the only thing that differs between success and
    // the exception.
    abandoned = true;
    EXPECT_THROW(parseUIDs("* SEARCH 1 2\r\n", {.abandoned = &abandoned}), MailClientError);
}

TEST_P(Addresses, SplitNameFromAddress)
{
    EXPECT_EQ(parseAddressRaw(GetParam().value), GetParam().pair);
}

// An address in brackets is put in lower case, but text without brackets keeps its case, as
// NoBrackets shows, so callers cannot count on lower case. When no name is given, the address
// stands in for it. Empty brackets are passed over when a real address follows, but "Mail Delivery
// System <>" gives a name with an empty address. Text with no address at all fills both halves.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, Addresses,
    testing::Values(
        AddressCase{"NameAndAddress", QStringLiteral(" Ada Lovelace <Ada@Example.COM>\r\n"),
                    {QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com")}},
        AddressCase{"QuotedName", QStringLiteral("\"Lovelace, Ada\" <ada@example.com>"),
                    {QStringLiteral("Lovelace, Ada"), QStringLiteral("ada@example.com")}},
        AddressCase{"BareBracketed", QStringLiteral("<Ada@Example.com>"),
                    {QStringLiteral("ada@example.com"), QStringLiteral("ada@example.com")}},
        AddressCase{"EmptyBracketsSkipped", QStringLiteral("x <> y <b@c.d>"),
                    {QStringLiteral("x <> y"), QStringLiteral("b@c.d")}},
        AddressCase{"NoBrackets", QStringLiteral(" Ada@Example.com "),
                    {QStringLiteral("Ada@Example.com"), QStringLiteral("Ada@Example.com")}},
        AddressCase{"CommentIsTheName", QStringLiteral("ada@example.org (Ada Lovelace)"),
                    {QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.org")}},
        AddressCase{"NameWithEmptyAddress", QStringLiteral("Mail Delivery System <>"),
                    {QStringLiteral("Mail Delivery System"), QString()}},
        AddressCase{"NoAddressAtAll", QStringLiteral(" Ada Lovelace "),
                    {QStringLiteral("Ada Lovelace"), QStringLiteral("Ada Lovelace")}}),
    rowName<AddressCase>);

TEST(MailboxChange, CountsOnlyUntaggedChangeLines)
{
    EXPECT_TRUE(containsMailboxChange(u"* 23 EXISTS\r\n"));
    // The change may come on a later line of the chunk and in any case.
    EXPECT_TRUE(containsMailboxChange(u"+ idling\r\n* 4 expunge\r\n"));
    EXPECT_TRUE(containsMailboxChange(u"* 2 FETCH (FLAGS (\\Seen))\r\n"));
    EXPECT_FALSE(containsMailboxChange(u"* OK Still here\r\n"));
    EXPECT_FALSE(containsMailboxChange(u"+ idling\r\n"));
    // A tagged line does not count, even when its text reads like a change.
    EXPECT_FALSE(containsMailboxChange(u"A005 OK 3 EXISTS\r\n"));
}

TEST_P(ResponseCodes, AreReadFromTheFirstCode)
{
    const CodeCase &row = GetParam();
    // The parser returns 32 bits, so the value is widened before it is compared with the 64-bit
    // column.
    const std::optional<quint32> validity = parseUIDValidity(row.reply);
    EXPECT_EQ(validity ? std::optional<qint64>(*validity) : std::nullopt, row.uidValidity);
    EXPECT_EQ(parseUIDNext(row.reply), row.uidNext);
    EXPECT_EQ(parseCopyUIDDestination(row.reply), row.copyDestination);
}

// 4294967295 is the largest value of 32 bits. One more gives no validity instead of wrapping round
// to 0. "12a" is refused whole, not read as 12, and a code needs a blank before its number.
// COPYUID carries the validity, the source UIDs and the destination UIDs in that order, so "38505
// 304,319:320 3956:3958" gives 3956, the first destination. With only two parts there is no
// destination to return.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, ResponseCodes,
    testing::Values(
        CodeCase{"Select",
                 QStringLiteral("* 172 EXISTS\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [UIDNEXT 4392] next\r\n"),
                 3857529045, 4392, std::nullopt},
        CodeCase{"LowerCase", QStringLiteral("* ok [uidvalidity  7] x\r\n* OK [uidnext\t9]\r\n"), 7, 9, std::nullopt},
        CodeCase{"ValidityBeyond32Bits", QStringLiteral("* OK [UIDVALIDITY 4294967296]\r\n"), std::nullopt, std::nullopt,
                 std::nullopt},
        CodeCase{"ValidityAtTheTop", QStringLiteral("* OK [UIDVALIDITY 4294967295]\r\n"), 4294967295, std::nullopt,
                 std::nullopt},
        CodeCase{"NoSpaceNoCode", QStringLiteral("* OK [UIDVALIDITY5] [UIDNEXT 12a]\r\n"), std::nullopt, std::nullopt,
                 std::nullopt},
        CodeCase{"CopyUIDRange", QStringLiteral("A003 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n"), std::nullopt,
                 std::nullopt, 3956},
        CodeCase{"CopyUIDSingle", QStringLiteral("* OK [copyuid 1 7 88] Moved\r\n"), std::nullopt, std::nullopt, 88},
        CodeCase{"CopyUIDNotANumber", QStringLiteral("A003 OK [COPYUID 1 2 x]\r\n"), std::nullopt, std::nullopt,
                 std::nullopt},
        CodeCase{"CopyUIDWithoutDestination", QStringLiteral("A003 OK [COPYUID 1 2]\r\n"), std::nullopt, std::nullopt,
                 std::nullopt}),
    rowName<CodeCase>);

TEST_P(Flags, ComeFromTheFlagList)
{
    EXPECT_EQ(flags(GetParam().meta), GetParam().flags);
}

// A flag list settles the matter once it is there, even when empty: in Empty the \Seen behind the
// list is not counted. Only without any list is the whole text searched.
INSTANTIATE_TEST_SUITE_P(
    IMAPResponseParsers, Flags,
    testing::Values(FlagsCase{"Both", QStringLiteral("UID 4 FLAGS (\\Seen \\Flagged)"), {true, true}},
                    FlagsCase{"Empty", QStringLiteral("UID 4 FLAGS () X \\Seen"), {false, false}},
                    FlagsCase{"LowerCase", QStringLiteral("flags (\\seen)"), {true, false}},
                    FlagsCase{"NoListLooksEverywhere", QStringLiteral("UID 4 \\Flagged"), {false, true}},
                    FlagsCase{"NothingAtAll", QStringLiteral("UID 4"), {false, false}}),
    rowName<FlagsCase>);

// The words decide, not the status: both NO and BAD can mean a missing message, while a NO about a
// full mailbox must not.
TEST(MissingUIDError, RecognisesTheServersWords)
{
    EXPECT_TRUE(isMissingUIDError(u"A004 NO [NONEXISTENT] Message not found"));
    EXPECT_TRUE(isMissingUIDError(u"A004 BAD Invalid MessageSet"));
    EXPECT_TRUE(isMissingUIDError(u"A004 NO Some of the requested messages no longer exist (EXPUNGED)"));
    EXPECT_FALSE(isMissingUIDError(u"A004 NO [OVERQUOTA] Mailbox is full"));
}

} // namespace imap_response_parsers_test
