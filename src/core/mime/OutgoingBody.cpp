/*
 * Two builders share one plan: the user's text first, then, for replies and forwards, the
 * referenced message under its attribution. buildOutgoingPlain marks a reply's quote with text
 * markers, while buildOutgoingHTML wraps markup from quoteBlockHTML in a fixed document. The
 * opening strings of that document and of its attribution double as landmarks: userFragment and
 * appendingSignatureImage search finished HTML for them to tell the user's part from the quote.
 * The signature is therefore added after the HTML is built, and the strings must stay the same on
 * the writing and the searching side.
 */
#include "core/mime/OutgoingBody.h"

#include "core/base/Calendar.h"
#include "core/base/Regex.h"
#include "core/text/HTMLEntities.h"
#include "core/text/HTMLText.h"
#include "core/text/MarkdownHTML.h"
#include "core/text/MessagePreview.h"
#include "core/text/MessageRowText.h"
#include "core/text/MomentText.h"
#include "core/base/TextSemantics.h"

#include <QLocale>
#include <QStringList>

namespace tavix::OutgoingBody {
namespace {

// Matched character for character by userFragment, so after an edit here, even to spacing, drafts
// saved with the former text no longer yield their user markup.
constexpr QStringView kStyleBlock = QStringView(
    u"<!DOCTYPE html>\n<html><head>\n<meta charset=\"utf-8\">\n<style>\n"
    // The stack names the fonts of the desktops mail is read on, Linux ones among them.
    u"body { font-family: -apple-system, system-ui, Cantarell, \"Noto Sans\", Ubuntu, \"DejaVu Sans\", "
    u"Helvetica, Arial, sans-serif; font-size: 15px; color: #1a1a1a; "
    u"line-height: 1.5; margin: 0; }\n"
    u"img { max-width: 100% !important; height: auto !important; }\n"
    u"table { max-width: 100% !important; }\n"
    u"a { color: #1a73e8; }\n"
    u"</style>\n</head><body>");

// Opens the attribution of every quote block we write; the signature goes in front of it.
constexpr QStringView kAttributionOpen = u"<p style=\"color:#666;font-size:13px;margin:16px 0 8px;\">";

constexpr QStringView kForwardSeparator = u"---------- Forwarded message ---------";

// True guarantees that the optional holds a message; both builders dereference it on the strength
// of this check.
bool quotesReference(const std::optional<MailMessage> &referenceMessage, ComposeKind kind)
{
    return referenceMessage && kind != ComposeKind::newMessage;
}

constexpr QStringView kQuoteOpen =
    u"<blockquote style=\"margin:0 0 0 8px;padding-left:12px;border-left:2px solid #ccc;color:#333;\">";

// A link whose words are not its address keeps the address after them, "words <address>", so that
// the plain part still leads where the HTML did.
QString spellingOutLinkAddresses(const QString &html)
{
    // The three alternatives capture a double-quoted, a single-quoted and a bare href value. One
    // of them matches per link, so joining groups 1 to 3 gives the address whichever quoting was
    // used; group 4 is the link's content, which may span lines.
    static const Regex link = Regex::compile(
        uR"re((?is)<a\b[^>]*?\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+))[^>]*>(.*?)</a\s*>)re");
    static const Regex tags = Regex::compile(uR"((?s)<[^>]*>)");
    return link.replaceAll(html, [](const Regex::Match &match) -> QString {
        const QString whole = match.captured(0);
        QString address = text::trimmedWhitespaceAndNewlines(
            HTMLEntities::decodeHTMLEntities(match.captured(1) + match.captured(2) + match.captured(3)));
        const QString lower = address.toLower();
        const bool web = lower.startsWith(u"http://") || lower.startsWith(u"https://");
        const bool mail = lower.startsWith(u"mailto:");
        // Other targets, such as "#top", relative paths or "cid:" references, would mean nothing
        // to a reader of the plain part.
        if (!web && !mail)
            return whole;
        const QString words = text::trimmedWhitespaceAndNewlines(
            HTMLEntities::decodeHTMLEntities(tags.replaceAll(match.captured(4), u"")));
        const QString shown = mail ? address.sliced(7) : address;
        // Nothing is added when the words already spell the address, with or without "mailto:", or
        // when the link has no words, as around an image.
        if (words.isEmpty() || words.compare(address, Qt::CaseInsensitive) == 0
            || words.compare(shown, Qt::CaseInsensitive) == 0)
            return whole;
        return whole + u" &lt;" + MarkdownHTML::escape(shown) + u"&gt;";
    });
}

// The referenced message as plain text, its links' addresses kept.
QString quotedPlainText(const MailMessage &message)
{
    std::optional<QString> html = message.bodyHTML;
    // Done while the text is still HTML, because an address in an href attribute is not part of
    // the visible text.
    if (html)
        html = spellingOutLinkAddresses(*html);
    return MessagePreview::plainTextForReply(message.bodyText, html, message.preview);
}

// Every line behind a quote marker: "> " before text, ">" alone on an empty line, and one more ">"
// before a line that was quoted already.
QString quotedLines(const QString &text)
{
    // "a\n\n> b" becomes "> a\n>\n>> b". Empty text still splits into one empty line and would
    // give a lone ">", so the caller tests for that first.
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        // Without this, a blank line ending in CR LF would not count as empty and would get "> "
        // instead of ">".
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = (line.isEmpty() || line.startsWith(u'>') ? QStringLiteral(">") : QStringLiteral("> ")) + line;
    }
    return lines.join(u'\n');
}

QString signatureElement(const QByteArray &imageData)
{
    // Base64 contains no quotes or angle brackets, so the data needs no escaping inside the
    // attribute.
    return u"<div style=\"margin-top:12px;\"><img src=\"data:image/png;base64," + QString::fromLatin1(imageData.toBase64())
           + u"\" alt=\"Signature\" style=\"max-width:280px;height:auto;\"></div>";
}

} // namespace

QString escapeHTML(QStringView text)
{
    return MarkdownHTML::escape(text);
}

QString formattedComposeDate(Date date)
{
    return MomentText::completeDateShortTime(date);
}

QString replyAttribution(const MailMessage &message)
{
    return QStringLiteral("On ") + MomentText::abbreviatedDateShortTime(message.date, Calendar::current())
        + QStringLiteral(", ") + listTitle(message) + QStringLiteral(" wrote:");
}

// Plain text with bare angle brackets around the address; quoteBlockHTML escapes each line before
// using it as markup.
QStringList forwardHeaderLines(const MailMessage &message)
{
    QStringList lines{kForwardSeparator.toString(),
                      QStringLiteral("From: ") + listTitle(message) + QStringLiteral(" <")
                          + message.fromEmail + u'>',
                      QStringLiteral("Date: ") + formattedComposeDate(message.date),
                      QStringLiteral("Subject: ") + message.subject};
    if (!message.to.isEmpty())
        lines.append(QStringLiteral("To: ") + message.to);
    return lines;
}

// The fragment is inserted as markup without escaping, so plain text must be escaped beforehand.
QString wrapOutgoingHTML(const QString &fragment)
{
    return kStyleBlock + fragment + u"</body></html>";
}

std::optional<QString> userFragment(const QString &html)
{
    // A server may hand the part back with CR LF line ends.
    QString document = html;
    // kStyleBlock holds bare LFs, so the prefix test below would fail on CR LF text.
    document.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!document.startsWith(kStyleBlock))
        return std::nullopt;
    QStringView rest = QStringView(document).sliced(kStyleBlock.size());
    // The first attribution ends the user's part. A signature image inserted in front of it is
    // thus returned with the fragment.
    if (const qsizetype quote = rest.indexOf(kAttributionOpen); quote >= 0)
        return rest.first(quote).toString();
    const QStringView end = u"</body></html>";
    if (!rest.trimmed().endsWith(end))
        return std::nullopt;
    // Whitespace after the closing tags has to go before their length is cut off the end.
    rest = rest.trimmed();
    return rest.first(rest.size() - end.size()).toString();
}

QString userParagraphsHTML(const QString &text, bool renderMarkdown)
{
    if (renderMarkdown)
        return MarkdownHTML::render(text);
    QString html;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // A paragraph with no content would collapse to no height, and the user's blank line would
        // vanish.
        html += u"<p style=\"margin:0;\">" + (line.isEmpty() ? QStringLiteral("&nbsp;") : escapeHTML(line))
                + u"</p>";
    }
    return html;
}

QString quoteBlockHTML(const MailMessage &message, ComposeKind kind, const SavedAttachmentBytes &saved)
{
    QString attribution;
    switch (kind) {
    case ComposeKind::newMessage:
        return QString();
    case ComposeKind::reply:
        attribution = kAttributionOpen + escapeHTML(replyAttribution(message)) + u"</p>";
        break;
    case ComposeKind::forward: {
        QStringList lines;
        // Escaped line by line before joining, so that the <br> tags added between the lines stay
        // markup.
        for (const QString &line : forwardHeaderLines(message))
            lines.append(escapeHTML(line));
        attribution = kAttributionOpen + u'\n' + lines.join(QStringLiteral("<br>\n")) + u"\n</p>";
        break;
    }
    }
    // The message's own HTML is preferred; the branches below quote its plain text when there is
    // none to use.
    if (const std::optional<QString> quoted = HTMLText::quotedHTMLContent(message, saved))
        return attribution + kQuoteOpen + *quoted + u"</blockquote>";
    if (kind == ComposeKind::reply) {
        // A reply quotes as every reply does, its line breaks kept.
        return attribution + kQuoteOpen + escapeHTML(quotedPlainText(message)).replace(u'\n', QStringLiteral("<br>\n"))
               + u"</blockquote>";
    }
    // pre-wrap keeps the line breaks of the text, so a forward needs no <br> tags here.
    return attribution
           + u"<pre style=\"white-space:pre-wrap;font-family:-apple-system,sans-serif;font-size:14px;margin:0;\">"
           + escapeHTML(quotedPlainText(message)) + u"</pre>";
}

QString buildOutgoingPlain(const QString &userBody, const std::optional<MailMessage> &referenceMessage,
                           ComposeKind kind)
{
    QStringList sections;
    const QString body = text::trimmedWhitespaceAndNewlines(userBody);
    if (!body.isEmpty())
        sections.append(body);
    if (quotesReference(referenceMessage, kind)) {
        const MailMessage &message = *referenceMessage;
        const QString quoted = quotedPlainText(message);
        if (kind == ComposeKind::reply) {
            const QString attribution = replyAttribution(message);
            // An empty message leaves the attribution alone, without a stray ">" below it.
            sections.append(quoted.isEmpty() ? attribution : attribution + u'\n' + quotedLines(quoted));
        } else {
            sections.append(forwardHeaderLines(message).join(u'\n') + QStringLiteral("\n\n") + quoted);
        }
    }
    return sections.join(QStringLiteral("\n\n"));
}

std::optional<QString> buildOutgoingHTML(const QString &userBody, const std::optional<MailMessage> &referenceMessage,
                                         ComposeKind kind, bool renderMarkdown,
                                         const std::optional<QString> &richHTML, const SavedAttachmentBytes &saved)
{
    QString userMarkup;
    const QString rich = richHTML ? text::trimmedWhitespaceAndNewlines(*richHTML) : QString();
    const QString body = text::trimmedWhitespaceAndNewlines(userBody);
    // Rich markup wins over the plain body and is used unescaped; renderMarkdown then has no
    // effect.
    if (!rich.isEmpty())
        userMarkup = rich;
    else if (!body.isEmpty())
        userMarkup = userParagraphsHTML(body, renderMarkdown);

    // Checked before the empty test, so a reply or forward without any user text still becomes a
    // document.
    if (quotesReference(referenceMessage, kind))
        return wrapOutgoingHTML(userMarkup + quoteBlockHTML(*referenceMessage, kind, saved));
    if (userMarkup.isEmpty())
        return std::nullopt;
    return wrapOutgoingHTML(userMarkup);
}

QString appendingSignatureImage(const QByteArray &imageData, const std::optional<QString> &html)
{
    const QString image = signatureElement(imageData);
    if (!html || html->isEmpty())
        return wrapOutgoingHTML(image);

    // The quoted message is a whole document of its own, so its </body> may come first.
    const qsizetype searchFrom = html->startsWith(kStyleBlock) ? kStyleBlock.size() : 0;
    qsizetype insertAt = html->indexOf(kAttributionOpen, searchFrom);
    // Without a quote of ours the last </body> is taken, in any letter case, since the HTML may
    // come from elsewhere.
    if (insertAt < 0)
        insertAt = html->lastIndexOf(u"</body>", -1, Qt::CaseInsensitive);
    if (insertAt < 0)
        return *html + image;
    QString result = *html;
    result.insert(insertAt, image);
    return result;
}

} // namespace tavix::OutgoingBody
