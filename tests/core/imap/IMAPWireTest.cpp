/*
 * Checks the lowest layer of the IMAP code: cutting bytes into lines and literals, finding the
 * tagged status that ends a reply, collecting a reply from chunks, and building commands to send.
 * Framing is run twice over each row, once on the whole reply and once on growing prefixes, and
 * both must agree except on a line cut short. A reply whose literal holds false status lines is
 * shared by the framing, status and reader tests, since mistaking content for protocol would end a
 * reply too early. The command tests need no connection: they compare the pieces to be written and
 * the sentences of refused arguments.
 */
#include "core/imap/IMAPWire.h"

#include "core/model/MailClientError.h"

#include <gmock/gmock.h>

#include <functional>

namespace imap_wire_test {

using namespace tavix;
using namespace tavix::IMAPWire;
using testing::ElementsAre;

namespace {

// A framed line as owned bytes, so that expected rows can be written out.
struct Line {
    // Without the line end, and without the marker when a literal was announced.
    QByteArray text;
    // Empty when no literal was announced; a literal of zero bytes is an empty array instead, and
    // the two compare as different.
    std::optional<QByteArray> literal = std::nullopt;
    // True when the reply ended inside the literal or before the line's own end.
    bool cutShort = false;

    friend bool operator==(const Line &, const Line &) = default;
};

void PrintTo(const Line &line, std::ostream *out)
{
    *out << '"' << line.text.toStdString() << '"';
    if (line.literal)
        *out << " + {" << line.literal->toStdString() << '}';
    if (line.cutShort)
        *out << " (cut short)";
}

// A framed line only points into the reply's bytes, so it is copied before being kept in a list.
Line owned(const ReplyLine &line)
{
    return {line.text.toByteArray(),
            line.literal ? std::optional<QByteArray>(line.literal->toByteArray()) : std::nullopt, line.cutShort};
}

struct FramingCase {
    const char *name;
    QByteArray reply;
    QList<Line> lines;
};
void PrintTo(const FramingCase &row, std::ostream *out)
{
    *out << row.name;
}

class ReplyFraming : public testing::TestWithParam<FramingCase> {};

// A FETCH reply whose message body holds what looks like the command's own status line.
const QByteArray fetchWithDecoy = "* 1 FETCH (UID 7 BODY[] {33}\r\n"
                                  "A005 OK fake\r\nA005 NO also fake\r\n"
                                  " FLAGS (\\Seen))\r\n"
                                  "A005 OK FETCH completed\r\n";

// Gives nothing when the action did not throw, so a comparison with an expected sentence then
// fails. Other exceptions pass through and fail the test.
std::optional<QString> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::protocolError);
        return error.sentence();
    }
    return std::nullopt;
}

} // namespace

// Every reader of replies goes through this framing, so its rules are all here: which endings
// announce a literal, what the text keeps, and what a reply cut short gives.
TEST_P(ReplyFraming, SplitsLinesFromTheirLiterals)
{
    const FramingCase &row = GetParam();
    QList<Line> whole;
    ReplyLines lines(row.reply);
    while (const std::optional<ReplyLine> line = lines.next())
        whole.append(owned(*line));
    EXPECT_EQ(whole, row.lines);

    // Read byte by byte as the socket may hand it over: the same lines, but never one cut short.
    QList<Line> complete = row.lines;
    // Only the last line can be cut short, because nothing can follow a line that has not ended.
    const bool endsCut = !complete.isEmpty() && complete.last().cutShort;
    if (endsCut)
        complete.removeLast();
    QList<Line> incremental;
    LineScanner scanner;
    // Every call gets the reply from its first byte, not just the new ones, so the scanner itself
    // has to remember how far it has read.
    for (qsizetype size = 0; size <= row.reply.size(); ++size) {
        while (const std::optional<ReplyLine> line = scanner.nextLine(QByteArrayView(row.reply).first(size)))
            incremental.append(owned(*line));
    }
    EXPECT_EQ(incremental, complete);
    // The callback never asks to stop, so the result must be true exactly when no line was cut
    // short. An empty reply counts as complete.
    EXPECT_EQ(scanCompleteLines(row.reply, [](QByteArrayView) { return true; }), !endsCut);
}

// In the endings that announce nothing, a leading zero, a sign in front, a blank inside or text
// behind the braces makes the marker plain text; a plus after the digits and trailing blanks are
// allowed. 9223372036854775807 still fits 64 bits and is a count, so an end computed as position
// plus count would overflow, while one more is just text. Eleven of twelve bytes give a line cut
// short, and twelve give a whole one even with nothing behind it. A lone CR does not end a line
// and stays in its text.
INSTANTIATE_TEST_SUITE_P(
    IMAPWire, ReplyFraming,
    testing::Values(
        FramingCase{"empty", "", {}},
        FramingCase{"plainLines", "* 1 EXISTS\r\nA001 OK done\r\n", {{"* 1 EXISTS"}, {"A001 OK done"}}},
        FramingCase{"literalHoldingStatusLines",
                    fetchWithDecoy,
                    {{"* 1 FETCH (UID 7 BODY[] ", "A005 OK fake\r\nA005 NO also fake\r\n"},
                     {" FLAGS (\\Seen))"},
                     {"A005 OK FETCH completed"}}},
        FramingCase{"nonSynchronisingAndTrailingBlanks",
                    "x {3+}\r\nabc\r\ny {2} \t\r\nde)\r\n",
                    {{"x ", "abc"}, {""}, {"y ", "de"}, {")"}}},
        FramingCase{"zeroLengthLiteral", "{0}\r\n\r\n", {{"", ""}, {""}}},
        FramingCase{"markerInsideALiteralIsContent",
                    "* 1 FETCH (BODY[] {9}\r\n{1}\r\nxyzw BODY[2] {1}\r\nq)\r\n",
                    {{"* 1 FETCH (BODY[] ", "{1}\r\nxyzw"}, {" BODY[2] ", "q"}, {")"}}},
        FramingCase{"endingsThatAnnounceNothing",
                    "{012}\r\n{+5}\r\n{ 5}\r\n{-1}\r\n{12} x\r\n{}\r\n{+}\r\n{5}}\r\n{9223372036854775808}\r\n",
                    {{"{012}"}, {"{+5}"}, {"{ 5}"}, {"{-1}"}, {"{12} x"}, {"{}"}, {"{+}"}, {"{5}}"},
                     {"{9223372036854775808}"}}},
        FramingCase{"literalEndingTheReply",
                    "* 1 FETCH (BODY[] {12}\r\n012345678901",
                    {{"* 1 FETCH (BODY[] ", "012345678901"}}},
        FramingCase{"literalCutShort",
                    "* 1 FETCH (BODY[] {12}\r\n01234567890",
                    {{"* 1 FETCH (BODY[] ", "01234567890", true}}},
        FramingCase{"countAtTheTopOf64Bits",
                    "* 1 FETCH (BODY[] {9223372036854775807}\r\nabc",
                    {{"* 1 FETCH (BODY[] ", "abc", true}}},
        FramingCase{"lineWithoutItsEnd", "A001 OK done", {{"A001 OK done", std::nullopt, true}}},
        FramingCase{"crOfTheLineEndLast", "A001 OK done\r", {{"A001 OK done\r", std::nullopt, true}}},
        FramingCase{"markerWithoutItsLineEnd",
                    "* 1 FETCH (BODY[] {3}",
                    {{"* 1 FETCH (BODY[] {3}", std::nullopt, true}}},
        FramingCase{"invalidUtf8Around",
                    "\xff\xfe {2}\r\n\xe9\xe8 \xc3",
                    {{"\xff\xfe ", "\xe9\xe8"}, {" \xc3", std::nullopt, true}}}),
    [](const testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

TEST(IMAPWireScan, StatusLinesAreLookedForOutsideLiteralsOnly)
{
    EXPECT_TRUE(taggedStatusPresent(fetchWithDecoy, QByteArrayView("A005")));
    // The literal holds "A005 NO also fake", but the real status is OK, so there is no failure to
    // report.
    EXPECT_EQ(taggedFailureLine(fetchWithDecoy, "A005"), std::nullopt);
    // Without its line end the status may still be growing, so it does not count yet.
    EXPECT_FALSE(taggedStatusPresent("A001 OK done", QByteArrayView("A001")));
    // A number too large to be a count is no marker: what follows is read as lines.
    EXPECT_TRUE(taggedStatusPresent("* X {9223372036854775808}\r\nA001 OK done\r\n", QByteArrayView("A001")));
}

TEST(IMAPWireScan, StatusLinesNeedTheExactTagButAnyCaseOfTheWord)
{
    EXPECT_EQ(taggedStatus("A002 OK done", "A002"), Status::ok);
    EXPECT_EQ(taggedStatus("A002 ok done", "A002"), Status::ok);
    // The word after the tag is read in any case, so this is the status NO followed by "such
    // mailbox".
    EXPECT_EQ(taggedStatus("A002 No such mailbox", "A002"), Status::no);
    EXPECT_EQ(taggedStatus("A002 bad command", "A002"), Status::bad);
    EXPECT_EQ(taggedStatus("a002 OK done", "A002"), std::nullopt);
    // A tag that merely starts with the wanted one belongs to another command.
    EXPECT_EQ(taggedStatus("A0020 OK done", "A002"), std::nullopt);
    EXPECT_EQ(taggedStatus("* OK still here", "A002"), std::nullopt);
    EXPECT_TRUE(isGreetingLine("* ok IMAP ready"));
    EXPECT_TRUE(isGreetingLine("* PREAUTH welcome"));
    EXPECT_TRUE(isGreetingLine("* BYE too busy"));
    EXPECT_FALSE(isGreetingLine("* CAPABILITY IMAP4rev1"));

    // The untagged NO comes first and is only a warning. The line with the tag must be found
    // behind it.
    const QByteArray refused = "* NO [ALERT] disk almost full\r\nA003 NO [TRYCREATE] No such mailbox\r\n";
    EXPECT_EQ(taggedFailureLine(refused, "A003"), QStringLiteral("A003 NO [TRYCREATE] No such mailbox"));
    EXPECT_EQ(taggedFailureLine("* NO warning\r\nA003 OK done\r\n", "A003"), std::nullopt);
}

TEST(IMAPReplyReader, ALiteralHoldingTheTaggedLineDoesNotEndTheReply)
{
    // Every split of the reply into two chunks, and the reply byte by byte.
    for (qsizetype split = 0; split <= fetchWithDecoy.size(); ++split) {
        ReplyReader reader(QByteArray("A005"));
        const ReplyReader::State first = reader.append(QByteArrayView(fetchWithDecoy).first(split));
        // Only the last split hands over everything at once. The second chunk is then empty, and
        // the reader has to stay complete.
        EXPECT_EQ(first, split == fetchWithDecoy.size() ? ReplyReader::State::complete : ReplyReader::State::reading)
            << "split at " << split;
        reader.append(QByteArrayView(fetchWithDecoy).sliced(split));
        ASSERT_EQ(reader.state(), ReplyReader::State::complete) << "split at " << split;
        EXPECT_EQ(reader.bytes(), fetchWithDecoy);
        EXPECT_EQ(reader.status(), Status::ok);
        EXPECT_EQ(reader.endingLine(), "A005 OK FETCH completed");
    }

    ReplyReader reader(QByteArray("A005"));
    for (qsizetype i = 0; i < fetchWithDecoy.size(); ++i) {
        EXPECT_EQ(reader.append(QByteArrayView(fetchWithDecoy).sliced(i, 1)),
                  i + 1 == fetchWithDecoy.size() ? ReplyReader::State::complete : ReplyReader::State::reading)
            << "after byte " << i;
    }
    EXPECT_EQ(reader.bytes(), fetchWithDecoy);
}

// What a pipeline hands on as it reads: however the bytes arrive, only whole responses, never
// part of a literal (even one holding a line that looks like the tagged status) nor the status.
TEST(IMAPReplyReader, ResponsesEndOnlyAtTheEndOfAWholeResponse)
{
    // The search is case sensitive and includes FETCH, so it passes the "A005 OK fake" in the
    // literal and finds the real status.
    const QByteArray first = fetchWithDecoy.first(fetchWithDecoy.indexOf("A005 OK FETCH"));
    const QByteArray second = "* 2 FETCH (UID 8 FLAGS ())\r\n";
    const QByteArray reply = first + second + "A005 OK FETCH completed\r\n";
    // The end may only move from 0 to behind the first response and then behind the second. The
    // end of the literal is no boundary, since " FLAGS (\Seen))" still belongs to the first
    // response.
    const QList<qsizetype> boundaries{0, first.size(), first.size() + second.size()};
    ReplyReader reader(QByteArray("A005"));
    for (qsizetype i = 0; i < reply.size(); ++i) {
        reader.append(QByteArrayView(reply).sliced(i, 1));
        EXPECT_TRUE(boundaries.contains(reader.responsesEnd())) << "after byte " << i << ": " << reader.responsesEnd();
    }
    EXPECT_EQ(reader.state(), ReplyReader::State::complete);
    // The status line has arrived by now but stays outside the responses.
    EXPECT_EQ(reader.responsesEnd(), first.size() + second.size());
}

TEST(IMAPReplyReader, StopsAtAContinuationOnlyWhenAsked)
{
    const QByteArray challenge = "+ eyJzdGF0dXMiOiI0MDAifQ==\r\n";
    // The second argument makes a line starting with "+" end the reading. No tagged line has come
    // at that point, so there is no status yet.
    ReplyReader authenticate(QByteArray("A002"), true);
    EXPECT_EQ(authenticate.append(challenge), ReplyReader::State::continuation);
    EXPECT_EQ(authenticate.endingLine(), "+ eyJzdGF0dXMiOiI0MDAifQ==");
    EXPECT_EQ(authenticate.status(), std::nullopt);

    ReplyReader plain(QByteArray("A002"));
    EXPECT_EQ(plain.append(challenge), ReplyReader::State::reading);

    // Without a tag the reader waits for a greeting, and a BYE completes it just as an OK would.
    ReplyReader greeting(std::nullopt);
    EXPECT_EQ(greeting.append("* BYE shutting down\r\n"), ReplyReader::State::complete);
}

TEST(IMAPReplyReader, GivesUpAtTheCeilingUnlessTheStatusCameInTheSameChunk)
{
    const QByteArray body(90, 'x');
    // 24 bytes of line, 90 of literal and 3 of closing make 117, which is over the ceiling of 100
    // used below.
    const QByteArray head = QByteArray("* 1 FETCH (BODY[] {90}\r\n") + body + ")\r\n";
    {
        ReplyReader reader(QByteArray("A004"), false, 100);
        EXPECT_EQ(reader.append(head), ReplyReader::State::tooLarge);
    }
    {
        ReplyReader reader(QByteArray("A004"), false, 100);
        // The whole reply is larger still, but its status came in the same chunk, and a finished
        // reply wins over the ceiling.
        EXPECT_EQ(reader.append(QByteArray(head + "A004 OK done\r\n")), ReplyReader::State::complete);
    }
    {
        // An announced literal beyond the ceiling keeps the reply open until the ceiling ends it.
        ReplyReader reader(QByteArray("A004"), false, 100);
        // This chunk stays under the ceiling, and its "A004 OK no" lies inside the announced
        // literal, so it cannot end the reply.
        EXPECT_EQ(reader.append("* 1 FETCH (BODY[] {99999999999}\r\nA004 OK no\r\n"), ReplyReader::State::reading);
        EXPECT_EQ(reader.append(QByteArray(80, 'y')), ReplyReader::State::tooLarge);
    }
}

TEST(IMAPCommand, QuotesAsciiAndSendsOtherTextAsLiterals)
{
    EXPECT_THAT(Command(u"LOGIN").string(u"ada@example.com").string(u"pa\"ss\\word").pieces(),
                ElementsAre("LOGIN \"ada@example.com\" \"pa\\\"ss\\\\word\"\r\n"));
    // The number counts bytes of UTF-8, not characters: the name has 8 characters, one of which
    // takes two bytes. A piece that ends in a marker has to wait for the server's go-ahead before
    // the next one is sent.
    EXPECT_THAT(Command(u"SELECT").string(u"Entw\u00fcrfe", Argument::mailboxName).pieces(),
                ElementsAre("SELECT {9}\r\n", "Entw\xc3\xbcrfe\r\n"));
    // The second piece starts with the literal's 16 bytes and carries on with the command, where
    // plain ASCII is quoted again.
    EXPECT_THAT(Command(u"LOGIN").string(u"\u00e5sa@example.com").string(u"secret").pieces(),
                ElementsAre("LOGIN {16}\r\n", "\xc3\xa5sa@example.com \"secret\"\r\n"));
    EXPECT_THAT(Command(u"UID FETCH").atom(u"1:*").atom(u"(FLAGS)").pieces(), ElementsAre("UID FETCH 1:* (FLAGS)\r\n"));
}

TEST(IMAPCommand, RefusesLineBreaksAndNulWithTheArgumentsSentence)
{
    // A line break sent as it stands would end the command, and the rest would reach the server as
    // a command of its own.
    EXPECT_EQ(failureOf([] { Command(u"LOGIN").string(u"ada@example.com\r\nA999 DELETE INBOX", Argument::userName); }),
              QStringLiteral("The email address contains a line break or a null character, which cannot be sent to "
                             "the mail server."));
    // The length is given because a view made from the literal alone would stop at the null
    // character. It is 4 + 1 + 4 = 9.
    EXPECT_EQ(failureOf([] { Command(u"LOGIN").string(u"x").string(QStringView(u"pass\0word", 9), Argument::password); }),
              refusalSentence(Argument::password));
    EXPECT_EQ(failureOf([] { Command(u"SELECT").string(u"Sent\n", Argument::mailboxName); }),
              refusalSentence(Argument::mailboxName));
    // The command's name and its atoms are checked as well as its strings, and are refused with
    // the sentence for plain text.
    EXPECT_EQ(failureOf([] { Command(u"NOOP\r\nA002 LOGOUT"); }), refusalSentence(Argument::text));
    EXPECT_EQ(failureOf([] { Command(u"UID FETCH").atom(u"1\r"); }), refusalSentence(Argument::text));
    // Unicode's line separator is no line end in IMAP, so it may be sent.
    EXPECT_TRUE(isSendable(u"tab\tand \u2028 are fine"));
}

} // namespace imap_wire_test
