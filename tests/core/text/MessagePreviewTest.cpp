#include "core/text/MessagePreview.h"

#include "core/base/TextSemantics.h"

#include <gmock/gmock.h>

namespace message_preview_test {

using namespace tavix;
using namespace tavix::MessagePreview;

namespace {

std::string str(const QString &text)
{
    return text.toStdString();
}

QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("w%1").arg(i % 10));
    return list.join(u' ');
}

struct TailCase {
    const char *name;
    const char *input;
    const char *expected;
};

void PrintTo(const TailCase &c, std::ostream *os)
{
    *os << c.name;
}

struct SnippetCase {
    const char *name;
    const char *preview;
    std::optional<const char *> bodyText;
    std::optional<const char *> bodyHTML;
    const char *expected;
};

void PrintTo(const SnippetCase &c, std::ostream *os)
{
    *os << c.name;
}

std::optional<QString> optional(std::optional<const char *> text)
{
    return text ? std::optional(QString::fromUtf8(*text)) : std::nullopt;
}

auto caseName = [](const auto &info) { return std::string(info.param.name); };

const char *const kStyleSheet = "@media screen { .x { margin: 0 !important; } }\n.desktophide { display:none }";

} // namespace

TEST(MessagePreview, ClippedPreviewCutsCleanTextAtTheLimit)
{
    const QString preview = QString(300, u'a');
    EXPECT_EQ(clippedPreview(preview, 240), QString(240, u'a'));
    const QString withSpaceAtCut = QString(239, u'a') + u' ' + QString(60, u'b');
    EXPECT_EQ(clippedPreview(withSpaceAtCut, 240), QString(239, u'a'));
    EXPECT_EQ(clippedPreview(QStringLiteral("  short &amp; sweet  "), 240), QStringLiteral("short & sweet"));
    EXPECT_EQ(clippedPreview(QStringLiteral("abc"), 0), QString());
    // The limit counts characters as a reader sees them: a letter with its combining accent is one.
    const QString accented = QStringLiteral("e\u0301");
    EXPECT_EQ(clippedPreview(accented.repeated(240), 240), accented.repeated(240));
    EXPECT_EQ(clippedPreview(accented.repeated(241), 240), accented.repeated(240));
    EXPECT_EQ(clippedPreview(accented.repeated(5) + u' ' + accented.repeated(5), 6), accented.repeated(5));
}

TEST(MessagePreview, DamagedTextIsCleanedFromALongerStart)
{
    // 300 zero-width spaces ahead of the words would leave nothing if only 240 characters were cleaned.
    const QString padded = QString(300, QChar(0x200B)) + u"Your order shipped";
    EXPECT_EQ(clippedPreview(padded, 240), QStringLiteral("Your order shipped"));
    const QString mojibake = QString::fromUtf8("It\u00E2\u20AC\u2122s ").repeated(100);
    const QString clipped = clippedPreview(mojibake, 20);
    EXPECT_EQ(clipped, QStringLiteral("It's It's It's It's"));
}

class ListSnippet : public testing::TestWithParam<SnippetCase> {};

TEST_P(ListSnippet, ChoosesAUsableSource)
{
    const SnippetCase &c = GetParam();
    EXPECT_EQ(str(listSnippet(QString::fromUtf8(c.preview), optional(c.bodyText), optional(c.bodyHTML))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListSnippet,
    testing::Values(
        SnippetCase{"cleanPreview", "  See you at noon  ", "ignored body", std::nullopt, "See you at noon"},
        SnippetCase{"transportHeadersWithoutBody", "Received: from mx.example.com", std::nullopt, std::nullopt, ""},
        SnippetCase{"transportHeadersWithBody", "Received: from mx", "The real text", std::nullopt, "The real text"},
        SnippetCase{"replyBodyLosesItsQuote", "", "Thanks!\n\nOn Mon, Jan 1, Ann wrote:\n> old text", std::nullopt,
                    "Thanks!"},
        SnippetCase{"styleSheetBodyTextPassedOver", "", kStyleSheet, "<p>From the <b>HTML</b></p><blockquote>old</blockquote>",
                    "From the HTML"},
        SnippetCase{"mangledPreviewWithoutBody", "It\u00E2\u20AC\u2122s here", std::nullopt, std::nullopt, "It's here"},
        SnippetCase{"mangledPreviewPrefersBody", "It\u00E2\u20AC\u2122s here", "Body text", std::nullopt, "Body text"},
        SnippetCase{"bodyOfOnlyStyleFallsBackToPreview", "Caf\u00C3\u00A9", std::nullopt, "<style>p{}</style>",
                    "Caf\u00E9"},
        SnippetCase{"nothingUsable", "", "", "", ""}),
    caseName);

class StripQuotedReplyTail : public testing::TestWithParam<TailCase> {};

TEST_P(StripQuotedReplyTail, CutsBeforeTheEarliestMarker)
{
    EXPECT_EQ(str(stripQuotedReplyTail(QString::fromUtf8(GetParam().input))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StripQuotedReplyTail,
    testing::Values(
        TailCase{"empty", "  \r\n ", ""},
        TailCase{"signatureSeparator", "Hi\n-- \nAnn", "Hi"},
        TailCase{"dashesWithoutSpace", "Hi\n--\nAnn", "Hi\n--\nAnn"},
        // "On Monday we meet." is the writer's own sentence, not an attribution.
        TailCase{"onWithoutWroteIsTheWritersText", "Hi\n\nOn Monday we meet.", "Hi\n\nOn Monday we meet."},
        TailCase{"markersIgnoreCase", "Hi\n\non mon, ann WROTE:\n> x", "Hi"},
        TailCase{"fromIgnoresCase", "Great\n\nfrom: Ann", "Great"},
        TailCase{"crlfNormalised", "Great\r\n\r\nFrom: Ann", "Great"},
        TailCase{"earliestMarkerWins", "a\n\u2014\nAnn wrote:\n\nOn x\n-- \ny", "a"},
        TailCase{"quotedLines", "Sure\n\n> old\n> older", "Sure"},
        TailCase{"forwarded", "FYI\n\n---------- Forwarded message ---------\nFrom: x", "FYI"},
        TailCase{"zarivudiMessage", "ok\n\n-----zarivudi message-----\nFrom: x", "ok"},
        TailCase{"attributionLine", "Thanks\nOn Mon, Ann <a@x> wrote:\nold", "Thanks"},
        TailCase{"attributionLineIsCaseSensitive", "Thanks\non Mon, Ann wrote:\nold", "Thanks\non Mon, Ann wrote:\nold"},
        TailCase{"attributionFirstLineNotEmptied", "On Mon, Ann wrote:\nold text", "On Mon, Ann wrote:\nold text"}),
    caseName);

// The shapes replies take in real mail. A cut removes only a quoted tail: wherever the writer's
// own words follow a quote, everything is kept.
INSTANTIATE_TEST_SUITE_P(
    ReplyShapes, StripQuotedReplyTail,
    testing::Values(
        TailCase{"topPostedWithAttribution",
                 "Works for me.\n\nBo\n\nOn Tue, 3 Mar 2026 at 09:12, Ann Example <ann@example.test> wrote:\n> Shall we "
                 "meet?\n>\n> Ann",
                 "Works for me.\n\nBo"},
        TailCase{"topPostedAttributionWrappedOverTwoLines",
                 "Yes.\n\nOn Tue, 3 Mar 2026 at 09:12, Ann Example\n<ann@example.test> wrote:\n> Shall we meet?", "Yes."},
        TailCase{"bottomPosted", "Hi,\n\n> quoted line\n> quoted line\n\nI agree with the above.\n\nName",
                 "Hi,\n\n> quoted line\n> quoted line\n\nI agree with the above.\n\nName"},
        TailCase{"bottomPostedBelowAttribution",
                 "Hi Ann,\n\nOn Tue, Ann wrote:\n> Shall we meet?\n\nYes, at noon.",
                 "Hi Ann,\n\nOn Tue, Ann wrote:\n> Shall we meet?\n\nYes, at noon."},
        TailCase{"inlineAnswersBetweenQuotes", "Hi\n\n> Room?\n\nB12.\n\n> Time?\n\nNoon.",
                 "Hi\n\n> Room?\n\nB12.\n\n> Time?\n\nNoon."},
        TailCase{"inlineAnswersLeaveTheUnansweredRestQuoted", "Hi\n\n> Room?\n\nB12.\n\n> Thanks\n> Ann",
                 "Hi\n\n> Room?\n\nB12."},
        TailCase{"forward",
                 "See below.\n\n---------- Forwarded message ---------\nFrom: Ann <ann@example.test>\nDate: Tue\n"
                 "Subject: Plan\n\nThe plan is attached.",
                 "See below."},
        TailCase{"signatureAfterAQuote", "Agreed.\n\n> Ship it?\n\n-- \nBo Example\nExample Ltd", "Agreed."},
        TailCase{"signatureAfterTheAnswer", "> Ship it?\n\nAgreed.\n-- \nBo", "> Ship it?\n\nAgreed."},
        TailCase{"outlookHeaderBlock",
                 "Noted.\n\nFrom: Ann Example\nSent: Tuesday, March 3, 2026 9:12 AM\nTo: Bo\nSubject: Plan\n\nShall we meet?",
                 "Noted."},
        TailCase{"fromStartingTheWritersSentence", "Hi,\n\nFrom: the top of my head, Tuesday.\n\nBo",
                 "Hi,\n\nFrom: the top of my head, Tuesday.\n\nBo"},
        TailCase{"writersLineEndingInWroteBelowAQuote", "Hi\n\n> Room?\n\nHere is what Bob wrote:\nB12, he says.",
                 "Hi\n\n> Room?\n\nHere is what Bob wrote:\nB12, he says."},
        TailCase{"answersBelowManyQuotes",
                 "Hi\n\n> a\n\n> b\n\n> c\n\n> d\n\nAll four, yes.\n\n> e\n> f",
                 "Hi\n\n> a\n\n> b\n\n> c\n\n> d\n\nAll four, yes."},
        TailCase{"ownReplyWithUnmarkedQuote", "Thanks!\n\n\u2014\nBob Example wrote:\nThe earlier text\n\nMore of it",
                 "Thanks!"}),
    caseName);

TEST(MessagePreview, PlainTextForReplyPrefersHTMLThenTextThenPreview)
{
    EXPECT_EQ(plainTextForReply(QStringLiteral("text"), QStringLiteral("<p>from <b>html</b></p>"), QStringLiteral("p")), QStringLiteral("from html"));
    EXPECT_EQ(plainTextForReply(QStringLiteral("<div>Hi</div>"), QStringLiteral(""), QStringLiteral("p")), QStringLiteral("Hi"));
    EXPECT_EQ(plainTextForReply(std::nullopt, std::nullopt, QStringLiteral("  preview&nbsp;text ")), QStringLiteral("preview text"));
    EXPECT_EQ(plainTextForReply(QStringLiteral("line one\r\n  line two"), QStringLiteral("<style>x</style>"), QStringLiteral("")),
              QStringLiteral("line one line two"));
}

// A text part is text wherever it is read: angle brackets are the writer's characters and the
// line breaks stay. Only a stored text that is a whole HTML document is converted.
TEST(MessagePreview, PlainTextKeepsAngleBracketsAndLineBreaks)
{
    const QString addresses = QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\r\nSecond line stays.");
    const QString comparison = QStringLiteral("If a<b and c>d then 3 < 4.");
    const QString addressesRead = QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\nSecond line stays.");
    for (const std::optional<QString> &html : {std::optional<QString>(), std::optional<QString>(QString())}) {
        EXPECT_EQ(plainTextForReply(addresses, html, QString()), addressesRead);
        EXPECT_EQ(plainTextForReply(comparison, html, QString()), comparison);
    }
    EXPECT_EQ(plainTextForReply(std::nullopt, std::nullopt, comparison), comparison);
    EXPECT_EQ(displayPlainBody(MailMessage{.bodyText = addresses}, false), addressesRead);

    // The list line and the stored preview are made from the same text.
    EXPECT_EQ(clippedPreview(addresses, 240), addressesRead);
    EXPECT_EQ(listSnippet(QString(), addresses, std::nullopt), addressesRead);
    EXPECT_EQ(listSnippet(comparison, std::nullopt, std::nullopt), comparison);
    // An HTML body's escaped brackets, once converted, are text too.
    EXPECT_EQ(plainTextForReply(std::nullopt, QStringLiteral("<p>Mail &lt;bob@example.test&gt;</p>"), QString()),
              QStringLiteral("Mail <bob@example.test>"));
    EXPECT_EQ(listSnippet(QString(), std::nullopt, QStringLiteral("<p>If a&lt;b and c&gt;d</p>")),
              QStringLiteral("If a<b and c>d"));
    // A text body that is an HTML document is still read as one.
    EXPECT_EQ(listSnippet(QString(), QStringLiteral("<div>Hi <b>there</b></div>"), std::nullopt), QStringLiteral("Hi there"));
}

TEST(MessagePreview, PreviewsThatLostTheirBracketsAreFound)
{
    const std::optional<QString> body = QStringLiteral("Write to <bob@example.test> today.");
    EXPECT_TRUE(previewMayHaveLostBrackets(QStringLiteral("Write to today."), body));
    EXPECT_FALSE(previewMayHaveLostBrackets(QStringLiteral("Write to <bob@example.test> today."), body));
    EXPECT_FALSE(previewMayHaveLostBrackets(QString(), body));
    EXPECT_FALSE(previewMayHaveLostBrackets(QStringLiteral("Hello"), QStringLiteral("Hello there")));
    EXPECT_FALSE(previewMayHaveLostBrackets(QStringLiteral("Hello"), std::nullopt));
    EXPECT_FALSE(previewMayHaveLostBrackets(QStringLiteral("Hi"), QStringLiteral("<div>Hi</div>")));
}

TEST(MessagePreview, BracketsAreLookedForInTheFirstTwoThousandCharactersWhateverTheirBytes)
{
    // Three bytes a character: the bracket's place in characters decides, not its place in bytes.
    struct Case {
        const char *name;
        qsizetype charactersBefore;
        QChar filler;
        bool found;
    };
    const Case cases[] = {
        {"ascii, inside the window", 1980, u'a', true},
        {"ascii, past the window", 2001, u'a', false},
        {"three-byte text, inside the window", 1980, QChar(0x4F1A), true},
        {"three-byte text, past the window", 2001, QChar(0x4F1A), false},
        {"two-byte text, past the window", 2500, QChar(0x00E9), false},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString body = QString(entry.charactersBefore, entry.filler) + QStringLiteral("<x@example.test> end");
        EXPECT_EQ(previewMayHaveLostBrackets(QStringLiteral("Write to today."), MailBody(body)), entry.found);
    }
}

TEST(MessagePreview, PlainTextForReplyRefusesStyleSheets)
{
    EXPECT_EQ(plainTextForReply(QString::fromUtf8(kStyleSheet), std::nullopt, QStringLiteral("preview")), QString());
    const QString cssThenProse = "<div>.x { margin:0 }</div><div>@media print {padding: 0}</div><div>Hello there</div>";
    EXPECT_EQ(plainTextForReply(cssThenProse, std::nullopt, QString()), QStringLiteral("Hello there"));
}

TEST(MessagePreview, StripCSSArtifactLinesKeepsTheProse)
{
    EXPECT_EQ(stripCSSArtifactLines(QStringLiteral(".x { color: red }\nHello\n#id\n@media print")), QStringLiteral("Hello"));
    EXPECT_EQ(stripCSSArtifactLines(QStringLiteral("  a \n\n\tb\n}")), QStringLiteral("a\nb"));
}

TEST(MessagePreview, Detectors)
{
    EXPECT_FALSE(looksLikeCSSArtifact(u"Keep a margin: of error"));
    EXPECT_TRUE(looksLikeCSSArtifact(u"P { MARGIN: 0; Padding: 0 }"));
    EXPECT_FALSE(looksLikeCSSArtifact(QString(QString(4090, u'x') + u"margin: padding:")));
    EXPECT_TRUE(isCSSArtifact(u"@media x { .desktophide {} }"));

    EXPECT_TRUE(looksLikeTransportHeaders(u"\n  DKIM-Signature: v=1; a=rsa"));
    EXPECT_TRUE(looksLikeTransportHeaders(u"arc-message-signature: i=1"));
    EXPECT_FALSE(looksLikeTransportHeaders(u"   "));
    EXPECT_FALSE(looksLikeTransportHeaders(u"Hello, received: yes"));
}

TEST(MessagePreview, ContainsForwardedContentInAnyField)
{
    EXPECT_TRUE(containsForwardedContent(MailMessage{.preview = "----- FORWARDED message -----"}));
    EXPECT_TRUE(containsForwardedContent(MailMessage{.bodyHTML = "<p>-----Original Message-----</p>"}));
    EXPECT_TRUE(containsForwardedContent(MailMessage{.bodyText = "x Original message----- y"}));
    EXPECT_FALSE(containsForwardedContent(MailMessage{.preview = "forwarded to you", .bodyText = ""}));
}

TEST(MessagePreview, DisplayPlainBodyHidesTheQuotedTailUnlessNothingRemains)
{
    const MailMessage reply{.preview = "", .bodyText = "Sounds good\n\nOn Tue, Bo wrote:\n> plan"};
    EXPECT_EQ(displayPlainBody(reply, false), QStringLiteral("Sounds good"));
    EXPECT_EQ(displayPlainBody(reply, true), QStringLiteral("Sounds good\n\nOn Tue, Bo wrote:\n> plan"));
    EXPECT_EQ(sanitizePreviewText(QStringLiteral("a\u00A0b")), QStringLiteral("a b"));
}

TEST(MessagePreview, LongBodiesAreReadFromABoundedStart)
{
    const QString body = words(200000);
    EXPECT_EQ(text::graphemeCount(listSnippet(QString(), body, std::nullopt)), 239);
}

// The window reading of transport headers: the first 48 characters, lowercased in full. Starts in
// ASCII are compared as they stand, so the cases put other characters where that could differ.
TEST(MessagePreview, TransportHeadersReadAsTheLowercasedWindow)
{
    const auto windowed = [](const QString &text) {
        const QString trimmed = text::trimmedWhitespaceAndNewlines(text);
        const QString window = text::lowercased(QStringView(trimmed).first(text::graphemePrefixLength(trimmed, 48)));
        for (const QStringView name : {u"delivered-to:", u"received:", u"return-path:", u"arc-seal:", u"dkim-signature:",
                                       u"x-received:", u"arc-message-signature:"}) {
            if (!window.isEmpty() && window.startsWith(name))
                return true;
        }
        return false;
    };
    for (const char16_t *text : {u"Received: from x", u"  RECEIVED:", u"\r\n\tDKIM-Signature: v=1", u"X-Received:",
                                 u"x-receivedd", u"Re\u0301ceived:", u"\u0130received:", u"ARC-MESSAGE-SIGNATURE: i=1",
                                 u"arc-message-signature", u"Delivered-To\u00A0:", u"\u00A0return-path:<a@b>", u"",
                                 u"   ", u"Received\uFF1A x", u"Hello"}) {
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        EXPECT_EQ(looksLikeTransportHeaders(QString::fromUtf16(text)), windowed(QString::fromUtf16(text)));
    }
}

} // namespace message_preview_test
