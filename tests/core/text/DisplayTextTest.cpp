/*
 * Checks how raw mail text is cleaned for showing, either in a header or in a body. A table pairs
 * each input with the result expected for both roles, and a second group of tests calls single
 * repair steps directly. The last group writes down no results: it runs displayText, which may
 * take a shortcut, and fullDisplayText on the same text and wants equal output. A wrong cleaning
 * rule therefore shows up in the table, and a shortcut that lets too much through shows up in the
 * comparison.
 */
#include "core/text/DisplayText.h"

#include <gmock/gmock.h>

namespace display_text_test {

using namespace tavix;
using namespace tavix::DisplayText;

namespace {

struct CleaningCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and made of letters and digits.
    const char *name;
    const char *input;
    const char *header; // expected with the header role
    const char *body;   // expected with the body role
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CleaningCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CleaningCase &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace

class DisplayTextCleaning : public testing::TestWithParam<CleaningCase> {};

TEST_P(DisplayTextCleaning, CleansForBothRoles)
{
    const CleaningCase &c = GetParam();
    const QString input = QString::fromUtf8(c.input);
    // toStdString gives UTF-8, so the result is compared by content with the literal in the table.
    // Both checks are EXPECT, so a failing header still lets the body be checked.
    EXPECT_EQ(displayText(input, DisplayTextRole::header).toStdString(), c.header) << "header role";
    EXPECT_EQ(displayText(input, DisplayTextRole::body).toStdString(), c.body) << "body role";
}

// The roles differ in a few rows. A header loses its surrounding quotes but keeps tags, U+00A0 and
// a cut-off entity; a body keeps the quotes, made straight, and loses the rest, so "Tom &am" stays
// for a header and becomes "Tom" for a body. Number 55357 is 0xD83D, half of a surrogate pair and
// no character of its own: the header shows the reference as written, the body drops it. In "Hello
// 0World" the stray 0 goes because a capital follows, while "09:00" must survive.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayTextCleaning,
    testing::Values(
        CleaningCase{"empty", "", "", ""},
        CleaningCase{"onlyInvisible", " \r\n \u200B\u2060\uFEFF\t ", "", ""},
        CleaningCase{"doubleQuoted", "\"John Doe\"", "John Doe", "\"John Doe\""},
        CleaningCase{"nestedQuotes", "'\"x\"'", "x", "'\"x\"'"},
        CleaningCase{"oneEndQuoted", "O'Brien", "O'Brien", "O'Brien"},
        CleaningCase{"curlyQuotes", "\u201CHi there\u201D", "Hi there", "\"Hi there\""},
        CleaningCase{"encodedWord", "=?UTF-8?Q?Caf=C3=A9?=", "Caf\u00E9", "Caf\u00E9"},
        CleaningCase{"foldedLine", "Subject line\r\n continued", "Subject line continued", "Subject line continued"},
        CleaningCase{"indentedContinuation", "line1\n    line2", "line1 line2", "line1 line2"},
        CleaningCase{"lineBreaksStay", "a\n\tb\nc  d", "a b\nc d", "a b\nc d"},
        CleaningCase{"entitiesAndZeroWidth", "Price&nbsp;10&#8203;USD", "Price 10USD", "Price 10USD"},
        CleaningCase{"emojiReference", "&#128512;", "\U0001F600", "\U0001F600"},
        CleaningCase{"loneSurrogateReference", "&#55357;", "&#55357;", ""},
        CleaningCase{"hugeReference", "&#99999999999;", "&#99999999999;", "&#99999999999;"},
        CleaningCase{"unknownNamedEntity", "&eacute;", "&eacute;", "&eacute;"},
        CleaningCase{"html", "<p>Hello</p>", "<p>Hello</p>", "Hello"},
        CleaningCase{"cutOffEntity", "Tom &am", "Tom &am", "Tom"},
        CleaningCase{"trailingAmpersand", "Tom &", "Tom &", "Tom"},
        CleaningCase{"noBreakSpace", "a\u00A0b", "a\u00A0b", "a b"},
        CleaningCase{"doublyEscapedNbsp", "&amp;nbsp;", "&nbsp;", ""},
        CleaningCase{"escapedAmpersandAndHash", "\\&#8203;x", "\\x", "x"},
        CleaningCase{"mojibake", "It\u00E2\u20AC\u2122s", "It's", "It's"},
        CleaningCase{"splitMojibake", "\u00C3\u00A9t\u00C3\u00A9", "\u00E9t\u00E9", "\u00E9t\u00E9"},
        CleaningCase{"orphanQuotedPrintable", "caf=C3=A9 au lait", "caf\u00E9 au lait", "caf\u00E9 au lait"},
        CleaningCase{"eatenSpace", "Hello 0World", "Hello World", "Hello World"},
        CleaningCase{"eatenSpaceAfterComma", "Paris,C 0France", "Paris, France", "Paris, France"},
        CleaningCase{"timeIsNotAnEatenSpace", "at 09:00", "at 09:00", "at 09:00"},
        CleaningCase{"spamPadding", "Sale&zwnj; &#847; now&zwnj", "Sale now&zwnj", "Sale now"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DisplayTextHelpers, EmbeddedNullBytesAreRemoved)
{
    // The length is given because fromUtf16 would otherwise stop at the null, and the test would
    // see just "a".
    const QString withNull = QString::fromUtf16(u"a\0b", 3);
    EXPECT_EQ(decodeHeaderValue(withNull), QStringLiteral("ab"));
    EXPECT_EQ(displayText(withNull, DisplayTextRole::body), QStringLiteral("ab"));
}

TEST(DisplayTextHelpers, StripSurroundingQuotesLayerByLayer)
{
    // Spaces are trimmed between layers: the double quotes go first, then the spaces inside them,
    // then the single quotes, which leaves x.
    EXPECT_EQ(stripSurroundingQuotes(" \" 'x' \" "), QStringLiteral("x"));
    // One quote character is both the first and the last of the text, but it must not count as a
    // pair.
    EXPECT_EQ(stripSurroundingQuotes("\""), QStringLiteral("\""));
    EXPECT_EQ(stripSurroundingQuotes("\"\""), QString());
    // The two ends must be of the same kind, and for curly quotes also in the right order, as the
    // last check shows.
    EXPECT_EQ(stripSurroundingQuotes("\"a'"), QStringLiteral("\"a'"));
    EXPECT_EQ(stripSurroundingQuotes(QString::fromUtf8("\u2018a\u2019")), QStringLiteral("a"));
    EXPECT_EQ(stripSurroundingQuotes(QString::fromUtf8("\u2019a\u2018")), QString::fromUtf8("\u2019a\u2018"));
}

TEST(DisplayTextHelpers, PartialQuotedPrintableRepairNeedsItsTrigger)
{
    EXPECT_EQ(repairPartialQuotedPrintableCorruption("Hello 0World"), QStringLiteral("Hello World"));
    EXPECT_EQ(repairPartialQuotedPrintableCorruption("at 09:00"), QStringLiteral("at 09:00"));
    EXPECT_EQ(repairPartialQuotedPrintableCorruption("Room 0a"), QStringLiteral("Room 0a")); // lower case: no trigger
    // The capital after the first " 0" sets off the repair, which then also takes out the 0
    // standing alone before "left". The space at the start goes as well.
    EXPECT_EQ(repairPartialQuotedPrintableCorruption(" 0X and 0 left"), QStringLiteral("X and left"));
}

TEST(DisplayTextHelpers, LongDamagedBodiesStayBounded)
{
    QString body;
    // Each round adds 31 UTF-16 units with one of each kind of damage, so the body grows to
    // 620,000 units and every repair has 20,000 places to work on. A step whose cost grows with
    // the square of the length would make this test crawl.
    for (int i = 0; i < 20000; ++i)
        body += QString::fromUtf8("It\u00E2\u20AC\u2122s &amp; <b>caf=C3=A9</b>\u200B ");
    const QString cleaned = displayText(body, DisplayTextRole::body);
    // Just the start is pinned, so the test neither demands nor forbids that a very long body is
    // cut.
    EXPECT_TRUE(cleaned.startsWith(QString::fromUtf8("It's & caf\u00E9 It's")));
    EXPECT_FALSE(cleaned.contains(QChar(0x200B)));
}

// Text the shortcut may take comes back exactly as the full cleaning gives it, in both roles.
TEST(DisplayTextShortcut, AgreesWithTheFullCleaning)
{
    // Goes into the list twice, as it is and with "&amp;" at its very end. The second form catches
    // a scan that stops before it has seen the whole text.
    QString longText;
    for (int i = 0; i < 5000; ++i)
        longText += QString::fromUtf8("Caf\u00E9 \u65E5\u672C\u8A9E na\u00EFve \U0001F600 line\n");
    // No results are listed, so a new row needs just the text. Many rows are near misses: "a=b"
    // has an equals sign but no encoded byte, and "2 < 3" has a bracket but no tag. The encoded
    // words matter because decoding can bring up quotes, double spaces or entities that later
    // steps must still handle. The literal with \xDC00 is split before the b, which would
    // otherwise be read as another hex digit.
    const QList<QString> cases{
        QStringLiteral("Quarterly update"),
        QStringLiteral("Reader <reader@example.test>, \"Ann\" <ann@example.test>"),
        QString::fromUtf8("Caf\u00E9 cr\u00E8me, \u65E5\u672C\u8A9E, \u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439, \U0001F600\U0001F44D\U0001F3FD"),
        QString::fromUtf8("Ready \u2013 steady \u2014 go \u2026 \u2122 \u2022"),
        QString::fromUtf8("2024\u201303/05 and 10\u2014x and \u00E9\u2013x"),
        QString::fromUtf8("\u00E9a \u00E9g \u00F7a \u00F8a \u00E99 \u00C0F"),
        QString::fromUtf8("It\u00E2\u20AC\u2122s \u00C3\u00A9t\u00C3\u00A9 \u00C2 \u00B4 \u20AC5 \uFFFD"),
        QString::fromUtf8("\u201CQuoted\u201D and \u2018single\u2019"),
        QStringLiteral("\"Whole\""), QStringLiteral("'a'"), QString::fromUtf8("\u201Cb\u201D"), QStringLiteral("\"a'"),
        QStringLiteral("=?UTF-8?Q?caf=C3=A9?="), QStringLiteral("caf=C3=A9 au lait"), QStringLiteral("a=b"),
        // Steps whose output is clean, or not yet: what follows them must still run when needed.
        QStringLiteral("=?UTF-8?Q?Quarterly_update_n=C2=BA_7?="), QStringLiteral("=?UTF-8?Q?=22Ann=22?="),
        QStringLiteral("=?UTF-8?Q?a__b?="), QStringLiteral("=?UTF-8?Q?_a?="), QStringLiteral("=?UTF-8?Q?a_0X?="),
        QStringLiteral("=?UTF-8?Q?=E2=80=9Cq=E2=80=9D?="), QStringLiteral("=?UTF-8?Q?x=E2=80=8By?="),
        QStringLiteral("=?UTF-8?Q?=C3=83=C2=A9t=C3=83=C2=A9?="), QStringLiteral("=?UTF-8?Q?Tom_&amp;_Jerry?="),
        QStringLiteral("<p>Tom &amp; Jerry</p>"), QStringLiteral("<p>plain</p>"), QStringLiteral("<b>x</b>  y"),
        QStringLiteral("<p>&amp;nbsp;x</p>"), QStringLiteral("&amp;amp;"), QStringLiteral("&lt;b&gt;"),
        QStringLiteral("Tom &amp; Jerry"), QStringLiteral("&zwnj;x"), QStringLiteral("x\\&y"), QStringLiteral("a<b>c</b>"),
        QStringLiteral("2 < 3"), QStringLiteral("3 > 2"),
        QString::fromUtf16(u"a\0b", 3), QString::fromUtf16(u"a\u0001b\u001Fc\u007Fd", 7),
        QString::fromUtf8("a\u00ADb c\u200Bd e\u200Ef \u202Eg\u202C h\u2066i\u2069 \uFEFFj \u2060k \u034Fl \u061Cm"),
        QString::fromUtf8("zero\u200Dwidth joiner \U0001F468\u200D\U0001F469"),
        QString::fromUtf8("a\u00A0b"), QString::fromUtf8("\u00A0a"), QString::fromUtf8("a\u2003b \u3000c"),
        QString::fromUtf8("\u2003a\u2028"), QString::fromUtf8("a\u0085b"), QString::fromUtf8("a\u0093b\u0094"),
        QStringLiteral("a\tb"), QStringLiteral("\ta"), QStringLiteral("a\t"), QStringLiteral("a\r\nb"),
        QStringLiteral("a\rb"), QStringLiteral("a\nb\nc"), QStringLiteral("a\n b"), QStringLiteral("a\n\tb"),
        QStringLiteral("a\n\n  b"), QStringLiteral("a\n\nb"), QStringLiteral("a\r\n\r\n  b"), QStringLiteral("a\n"),
        QStringLiteral("\na"), QStringLiteral("line one\r\nline two\r\n"),
        QStringLiteral(" a"), QStringLiteral("a "), QStringLiteral("a  b"), QStringLiteral("a   b"),
        QStringLiteral("Hello 0World"), QStringLiteral("at 09:00"), QStringLiteral("Room 0a"),
        QStringLiteral("x"), QStringLiteral(" "), QStringLiteral("="), QStringLiteral("&"), QStringLiteral("<"),
        QString::fromUtf8("\u00E9"), QString::fromUtf8("\u00E9A"), QString(QChar(0xD800)),
        QString::fromUtf16(u"a\xDC00" "b", 3), longText, longText + QStringLiteral("&amp;"),
    };
    for (const QString &text : cases) {
        for (const DisplayTextRole role : {DisplayTextRole::header, DisplayTextRole::body}) {
            // One text can be clean for one role and not for the other: "<p>plain</p>" stays as it
            // is in a header but loses its tags in a body. The message shows at most 80 units,
            // which keeps the long texts readable.
            EXPECT_EQ(displayText(text, role).toStdString(), fullDisplayText(text, role).toStdString())
                << text.left(80).toStdString() << (role == DisplayTextRole::header ? " as a header" : " as a body");
        }
    }
}

// Every short run of the characters the cleaning reacts to: what the shortcut lets through must be
// what the full cleaning gives.
TEST(DisplayTextShortcut, AgreesOnEveryShortRunOfTriggers)
{
    // These 34 characters give 39,304 runs of three, and with three texts and two roles 235,824
    // comparisons, so each added character costs noticeably more time. All of them fit in one
    // UTF-16 unit, which lets the loops go by QChar. U+FEFF must not come first, since fromUtf8
    // drops it at the start.
    const QString alphabet = QString::fromUtf8("a0F9 \t\n\r=?&#\\<>\"'\u00A0\u00AD\u00B4\u00C3\u00E2\u00E9\u00F0"
                                               "\u0080\u2013\u2019\u201C\u201D\u200B\u20AC\u2028\uFEFF\uFFFD");
    int mismatches = 0;
    for (const QChar a : alphabet) {
        for (const QChar b : alphabet) {
            for (const QChar c : alphabet) {
                // On its own the run touches both ends of the text, where trimming and quote
                // removal act. After the six letters of "Stocks" it fills units 6, 7 and 8, so its
                // last character opens the second block of eight.
                const QString run = QString(a) + b + c;
                // Alone, inside a word, and inside a longer text across the edge of an 8-unit block.
                for (const QString &text : {run, QString(QStringLiteral("x") + run + QStringLiteral("y")),
                                            QString(QStringLiteral("Stocks") + run + QStringLiteral("rose today"))}) {
                    for (const DisplayTextRole role : {DisplayTextRole::header, DisplayTextRole::body}) {
                        // The counter goes up only on a difference, and the first ten are reported
                        // while the rest are just counted, so a broken rule does not flood the
                        // log. The text is shown as hex because many of these characters are
                        // invisible.
                        if (displayText(text, role) != fullDisplayText(text, role) && ++mismatches <= 10)
                            ADD_FAILURE() << "differs for " << QStringView(text).toUtf8().toHex(' ').toStdString();
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Clean text, the usual name, subject and plain preview, comes back as it was, not copied.
TEST(DisplayTextShortcut, CleanTextIsReturnedAsItWas)
{
    for (const QString &text : {QStringLiteral("Quarterly update"), QString::fromUtf8("Caf\u00E9 \u2013 \u65E5\u672C"),
                                QStringLiteral("First line\nSecond line")}) {
        // This compares addresses, not characters. QString shares its buffer between copies, so
        // equal pointers mean the argument itself was handed back, and a rebuilt string with the
        // same content would fail.
        EXPECT_EQ(displayText(text, DisplayTextRole::header).constData(), text.constData());
        EXPECT_EQ(displayText(text, DisplayTextRole::body).constData(), text.constData());
    }
}

} // namespace display_text_test
