/*
 * Checks how the text and HTML bodies of an outgoing mail are put together from the user's input,
 * an optional referenced message and the compose kind. Expected HTML is built from the helpers
 * below, which spell out the fixed inline styles, so a changed style or a changed order of blocks
 * fails here. Most tests vary one field of the message from referenced() and compare complete
 * strings. The later tests feed a finished body back in, to place a signature image or to recover
 * the user's own fragment. The fixture pins the default locale, because quotes and forwards
 * contain formatted dates.
 */
#include "core/mime/OutgoingBody.h"

#include "core/store/AttachmentStore.h"

#include <gmock/gmock.h>

#include <QLocale>
#include <QTimeZone>

namespace outgoing_body_test {

using namespace tavix;
using namespace tavix::InlineImages;
using namespace tavix::OutgoingBody;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

namespace {

// Everything the wrapper puts before the content. Wrapping an empty string leaves only the frame,
// and its tail "</body></html>" is 14 characters long, so a change to that tail must change the
// number too.
QString stylePrefix()
{
    return wrapOutgoingHTML(QString()).chopped(14);
}
const QString kAttribution = QStringLiteral("<p style=\"color:#666;font-size:13px;margin:16px 0 8px;\">");
const QString kBlockquote =
    QStringLiteral("<blockquote style=\"margin:0 0 0 8px;padding-left:12px;border-left:2px solid #ccc;color:#333;\">");
const QString kPre =
    QStringLiteral("<pre style=\"white-space:pre-wrap;font-family:-apple-system,sans-serif;font-size:14px;margin:0;\">");
const QByteArray kSignature("\x89PNG-signature");

// Converts to UTF-8 so that the gMock string matchers apply and failures print readable text.
std::string str(const QString &text)
{
    return text.toStdString();
}

std::string optStr(const std::optional<QString> &text)
{
    return text ? text->toStdString() : std::string("<none>");
}

// The block expected for kSignature: the image travels inside the HTML as a data URI, not as a
// separate part.
QString signatureImage()
{
    return "<div style=\"margin-top:12px;\"><img src=\"data:image/png;base64," + QString::fromLatin1(kSignature.toBase64())
           + "\" alt=\"Signature\" style=\"max-width:280px;height:auto;\"></div>";
}

// Name, subject and text contain "&", "<" or ">", so a missing or doubled escape shows up in the
// HTML. The preview differs from the text, which tells the two sources apart. The time is noon
// UTC, so the local date is at most one day off, and the date patterns in the tests allow for
// that.
MailMessage referenced()
{
    return MailMessage{.id = "outgoing-ref",
                       .fromName = "Tom & Jerry <x>",
                       .fromEmail = "tom@example.com",
                       .to = "me@example.com",
                       .subject = "Plans <soon>",
                       .preview = "preview text",
                       .bodyText = "Line 1 & more < 2",
                       .date = Date::fromDateTime(QDateTime(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc()))};
}

class OutgoingBodies : public testing::Test {
protected:
    // Date texts follow the default locale, which is state of the whole process; TearDown
    // therefore puts the system locale back for tests that run later.
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST_F(OutgoingBodies, TheStyleBlockIsFixed)
{
    // The exact length catches an edit anywhere in the style block, including the stretches that
    // the checks below do not look at.
    EXPECT_EQ(stylePrefix().size(), 390);
    EXPECT_THAT(str(stylePrefix()), HasSubstr("font-family: -apple-system, system-ui, Cantarell, \"Noto Sans\", Ubuntu, "));
    EXPECT_THAT(str(stylePrefix()), StartsWith("<!DOCTYPE html>\n<html><head>\n<meta charset=\"utf-8\">\n<style>\n"));
    EXPECT_TRUE(stylePrefix().endsWith("a { color: #1a73e8; }\n</style>\n</head><body>"));
    EXPECT_EQ(wrapOutgoingHTML("x"), stylePrefix() + "x</body></html>");
}

TEST_F(OutgoingBodies, NewMessageBodies)
{
    EXPECT_EQ(buildOutgoingPlain("  Hi  ", std::nullopt, ComposeKind::newMessage), QStringLiteral("Hi"));
    EXPECT_EQ(optStr(buildOutgoingHTML("  Hi  ", std::nullopt, ComposeKind::newMessage, false, std::nullopt)),
              str(stylePrefix() + "<p style=\"margin:0;\">Hi</p></body></html>"));
    EXPECT_EQ(buildOutgoingPlain(" \n ", std::nullopt, ComposeKind::newMessage), QString());
    // With neither text nor markup there is no HTML part at all, whereas the plain body above is
    // merely empty. Blank rich markup does not count as content.
    EXPECT_EQ(buildOutgoingHTML(" \n ", std::nullopt, ComposeKind::newMessage, true, QStringLiteral("  ")), std::nullopt);
    // A referenced message is ignored for a new message.
    EXPECT_EQ(buildOutgoingPlain("Hi", referenced(), ComposeKind::newMessage), QStringLiteral("Hi"));
}

TEST_F(OutgoingBodies, UserMarkupChoice)
{
    // Rich markup wins over the plain text and is trimmed. If it is blank, as in the next case,
    // the plain text is turned into paragraphs instead.
    EXPECT_EQ(optStr(buildOutgoingHTML("plain", std::nullopt, ComposeKind::newMessage, false, QStringLiteral("  <b>rich</b>\n"))),
              str(stylePrefix() + "<b>rich</b></body></html>"));
    // Each line becomes its own paragraph with no margin; the empty line between a and b holds
    // "&nbsp;" so that it keeps its height.
    EXPECT_EQ(optStr(buildOutgoingHTML("a\n\nb", std::nullopt, ComposeKind::newMessage, false, QStringLiteral(" \n "))),
              str(stylePrefix() + "<p style=\"margin:0;\">a</p><p style=\"margin:0;\">&nbsp;</p><p style=\"margin:0;\">b</p>"
                            "</body></html>"));
    // The fourth argument makes the text be read as Markdown: "**a**" becomes strong text, and the
    // paragraph style changes with it.
    EXPECT_EQ(optStr(buildOutgoingHTML("**a**", std::nullopt, ComposeKind::newMessage, true, std::nullopt)),
              str(stylePrefix() + "<p style=\"margin:0 0 1em 0;\"><strong>a</strong></p></body></html>"));
    // Double quotes are escaped, single quotes stay as typed.
    EXPECT_EQ(userParagraphsHTML("<x> & \"y\" 'z'", false),
              QStringLiteral("<p style=\"margin:0;\">&lt;x&gt; &amp; &quot;y&quot; 'z'</p>"));
}

// The attribution is the line the compose window shows over the quote, date included.
TEST_F(OutgoingBodies, ReplyQuotesBehindMarkersUnderTheAttributionComposeShows)
{
    const MailMessage message = referenced();
    const std::string attribution = str(replyAttribution(message));
    EXPECT_THAT(attribution, MatchesRegex("On Dec 1[456], 2026, [0-9]+:00.[AP]M, Tom & Jerry <x> wrote:"));
    // With no text from the user the reply starts directly with the attribution; with text, one
    // empty line separates the two, and the text is trimmed first.
    EXPECT_EQ(str(buildOutgoingPlain("", message, ComposeKind::reply)), attribution + "\n> Line 1 & more < 2");
    EXPECT_EQ(str(buildOutgoingPlain(" Sure ", message, ComposeKind::reply)),
              "Sure\n\n" + attribution + "\n> Line 1 & more < 2");
    EXPECT_EQ(optStr(buildOutgoingHTML("", message, ComposeKind::reply, false, std::nullopt)),
              str(stylePrefix() + kAttribution + escapeHTML(replyAttribution(message)) + "</p>" + kBlockquote
                  + "Line 1 &amp; more &lt; 2</blockquote></body></html>"));

    // Without a name the sender's title is the address, as in the message list.
    MailMessage anonymous = message;
    anonymous.fromName.clear();
    EXPECT_THAT(str(replyAttribution(anonymous)), MatchesRegex("On Dec .*, tom@example.com wrote:"));
}

TEST_F(OutgoingBodies, EveryQuotedLineGetsItsMarker)
{
    struct Row {
        const char *original;
        const char *plain;
        const char *html;
    };
    // An empty line gets a bare ">" without a trailing space, and a line that is already quoted
    // gets its new marker without a space, so "> earlier" becomes ">> earlier". CR LF counts as
    // one break. In the HTML column the blockquote does the marking, so the lines are only escaped
    // and joined with "<br>".
    const Row rows[] = {
        {"one\ntwo", "> one\n> two", "one<br>\ntwo"},
        {"a\n\nb", "> a\n>\n> b", "a<br>\n<br>\nb"},
        {"> earlier\nnew", ">> earlier\n> new", "&gt; earlier<br>\nnew"},
        {"crlf\r\nends", "> crlf\n> ends", "crlf<br>\nends"},
    };
    for (const Row &row : rows) {
        MailMessage message = referenced();
        message.bodyText = QString::fromUtf8(row.original);
        const std::string attribution = str(replyAttribution(message));
        EXPECT_EQ(str(buildOutgoingPlain("", message, ComposeKind::reply)), attribution + "\n" + row.plain) << row.original;
        EXPECT_EQ(str(quoteBlockHTML(message, ComposeKind::reply)),
                  str(kAttribution + escapeHTML(replyAttribution(message)) + "</p>" + kBlockquote + row.html
                      + "</blockquote>"))
            << row.original;
    }
}

// The plain part of a reply to an HTML message still leads where its links did.
TEST_F(OutgoingBodies, TheQuotedPlainTextKeepsLinkAddresses)
{
    MailMessage message = referenced();
    // Without a text body the plain quote has to be derived from the HTML.
    message.bodyText.reset();
    message.bodyHTML = QStringLiteral(
        "<p>See the <a href=\"https://example.test/x?a=1&amp;b=2\">site</a>. Write to <a href='mailto:bob@example.test'>"
        "<b>Bob</b></a>, open <a href=\"https://example.test/y\">https://example.test/y</a> or go <a href=\"#top\">up</a>."
        "</p>");
    const QString plain = buildOutgoingPlain("", message, ComposeKind::reply);
    // A link's address follows its text in angle brackets, with "&amp;" decoded and "mailto:"
    // removed. It is left out where the text already is the address, and for "#top", which leads
    // nowhere outside the page.
    EXPECT_THAT(str(plain), HasSubstr("> See the site <https://example.test/x?a=1&b=2>. Write to Bob <bob@example.test>, "
                                      "open https://example.test/y or go up"));
    // The HTML part quotes the message's own markup, links as they were.
    const QString html = quoteBlockHTML(message, ComposeKind::reply);
    EXPECT_THAT(str(html), HasSubstr("<a href=\"https://example.test/x?a=1&amp;b=2\">site</a>. Write"));
    EXPECT_THAT(str(html), testing::Not(HasSubstr("&lt;https://")));
}

TEST_F(OutgoingBodies, ForwardCarriesTheOriginalHeaders)
{
    // Formatted once by the same function, so the exact comparisons below hold in whatever time
    // zone the test runs.
    const QString date = formattedComposeDate(referenced().date);
    EXPECT_THAT(str(date), MatchesRegex("(Monday|Tuesday|Wednesday), December 1[456], 2026 [0-9]+:[0-9][0-9].[AP]M"));
    EXPECT_EQ(str(buildOutgoingPlain("FYI", referenced(), ComposeKind::forward)),
              str("FYI\n\n---------- Forwarded message ---------\nFrom: Tom & Jerry <x> <tom@example.com>\nDate: " + date
                  + "\nSubject: Plans <soon>\nTo: me@example.com\n\nLine 1 & more < 2"));
    // A forwarded plain text goes into a pre block, not into the blockquote of a reply, and the
    // header values are escaped one by one.
    EXPECT_EQ(str(quoteBlockHTML(referenced(), ComposeKind::forward)),
              str(kAttribution + "\n---------- Forwarded message ---------<br>\nFrom: Tom &amp; Jerry &lt;x&gt; &lt;"
                  "tom@example.com&gt;<br>\nDate: " + date + "<br>\nSubject: Plans &lt;soon&gt;<br>\nTo: me@example.com\n</p>"
                  + kPre + "Line 1 &amp; more &lt; 2</pre>"));
    EXPECT_EQ(quoteBlockHTML(referenced(), ComposeKind::newMessage), QString());

    // As the compose window shows it: no To line for a message that names no one, and the
    // sender's list title where the name is missing.
    MailMessage undisclosed = referenced();
    undisclosed.to.clear();
    undisclosed.fromName.clear();
    // The address appears twice: once standing in for the missing name, once in its usual
    // brackets.
    EXPECT_EQ(str(buildOutgoingPlain("", undisclosed, ComposeKind::forward)),
              str("---------- Forwarded message ---------\nFrom: tom@example.com <tom@example.com>\nDate: " + date
                  + "\nSubject: Plans <soon>\n\nLine 1 & more < 2"));
    EXPECT_THAT(str(quoteBlockHTML(undisclosed, ComposeKind::forward)),
                HasSubstr("Subject: Plans &lt;soon&gt;\n</p>"));
}

TEST_F(OutgoingBodies, ForwardedHTMLKeepsItsMarkupWithImagesInlined)
{
    const QByteArray png = QByteArray::fromHex("89504E470D0A1A0A");
    const MailAttachment logo{.id = "logo", .mimeType = "image/png", .isInline = true, .contentId = "logo@x"};
    MailMessage message = referenced();
    message.id = "outgoing-forward-html";
    message.bodyHTML = "<div>See <img src=\"cid:logo@x\"></div>";
    message.attachments = {logo};
    AttachmentStore::save(message.id, logo, png);
    // The quote gets image bytes through this callback. It looks them up by message id and
    // attachment id, so message.id must be the id used in save() above; bytes that are not found
    // come back as an empty array.
    const SavedAttachmentBytes saved = [&](const MailAttachment &attachment) {
        return AttachmentStore::load(message.id, attachment.id).value_or(QByteArray());
    };
    // An HTML original is forwarded in the blockquote with its markup intact. The "cid:" reference
    // matches the attachment's contentId and is replaced by a data URI, because the cid would lead
    // nowhere in the new mail.
    EXPECT_THAT(str(quoteBlockHTML(message, ComposeKind::forward, saved)),
                HasSubstr(str(kBlockquote + "<div>See <img src=\"data:image/png;base64," + QString::fromLatin1(png.toBase64())
                              + "\"></div></blockquote>")));
}

TEST_F(OutgoingBodies, ReferenceWithoutBodyQuotesItsPreview)
{
    // Neither a text nor an HTML body is set here, so the preview is the last source left.
    MailMessage message = referenced();
    message.bodyText.reset();
    EXPECT_EQ(str(buildOutgoingPlain("", message, ComposeKind::reply)), str(replyAttribution(message)) + "\n> preview text");
}

TEST_F(OutgoingBodies, SignatureGoesRightAfterTheUsersText)
{
    // No body and an empty body both yield a new complete document, while the bare fragment in the
    // third case only gets the image appended and no frame.
    EXPECT_EQ(appendingSignatureImage(kSignature, std::nullopt), wrapOutgoingHTML(signatureImage()));
    EXPECT_EQ(appendingSignatureImage(kSignature, QString()), wrapOutgoingHTML(signatureImage()));
    EXPECT_EQ(appendingSignatureImage(kSignature, QStringLiteral("<p>x</p>")), "<p>x</p>" + signatureImage());

    const auto newMessage = buildOutgoingHTML("Hi", std::nullopt, ComposeKind::newMessage, false, std::nullopt);
    EXPECT_EQ(appendingSignatureImage(kSignature, newMessage),
              wrapOutgoingHTML("<p style=\"margin:0;\">Hi</p>" + signatureImage()));

    // The quoted message is a whole document: its </body> comes before ours.
    MailMessage message = referenced();
    // The upper-case closing tag makes sure that neither spelling of an inner "</body>" is taken
    // for the end of the user's text. The image has to land between "Thanks" and the attribution.
    message.bodyHTML = "<html><body><p>old</p></BODY></html>";
    const auto reply = buildOutgoingHTML("Thanks", message, ComposeKind::reply, false, std::nullopt);
    const QString signed_ = appendingSignatureImage(kSignature, reply);
    EXPECT_EQ(str(signed_), str(wrapOutgoingHTML("<p style=\"margin:0;\">Thanks</p>" + signatureImage()
                                                 + quoteBlockHTML(message, ComposeKind::reply))));

    // With no user text the signature becomes the first thing in the body, still ahead of the
    // quote.
    const auto emptyReply = buildOutgoingHTML("", message, ComposeKind::reply, false, std::nullopt);
    EXPECT_EQ(str(appendingSignatureImage(kSignature, emptyReply)),
              str(wrapOutgoingHTML(signatureImage() + quoteBlockHTML(message, ComposeKind::reply))));
}

TEST_F(OutgoingBodies, TheUsersOwnMarkupIsReadBackFromABodyThisClientWrote)
{
    // The fragment differs from the plain text "Agenda", so getting it back proves that it was
    // read from the HTML.
    const QString fragment = QStringLiteral("<p><b>Agenda</b></p><ul><li>Budget</li></ul>");
    const QString written = *buildOutgoingHTML("Agenda", std::nullopt, ComposeKind::newMessage, true, fragment);
    EXPECT_EQ(userFragment(written), fragment);
    // As a server may return it, and with the quoted message of a reply after it.
    QString crlf = written;
    crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    EXPECT_EQ(userFragment(crlf + QStringLiteral("\r\n")), fragment);
    // The fragment ends where the quote block begins; the attribution and the quoted text must not
    // come back as the user's own words.
    const QString reply = *buildOutgoingHTML("Agenda", referenced(), ComposeKind::reply, true, fragment);
    EXPECT_EQ(userFragment(reply), fragment);
    // Anybody else's document, or one cut short, gives nothing.
    EXPECT_EQ(userFragment(QStringLiteral("<html><body><p>Hi</p></body></html>")), std::nullopt);
    // Chopping 7 characters removes exactly "</html>", the smallest loss that still breaks the
    // frame.
    EXPECT_EQ(userFragment(written.chopped(7)), std::nullopt);
}

} // namespace outgoing_body_test
