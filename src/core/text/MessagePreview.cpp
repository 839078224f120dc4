#include "core/text/MessagePreview.h"

#include "core/text/DisplayText.h"
#include "core/text/HTMLEntities.h"
#include "core/text/HTMLText.h"
#include "core/text/MojibakeRepair.h"
#include "core/text/QuotedTail.h"
#include "core/base/Regex.h"
#include "core/base/TextScan.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <QStringList>

#include <array>

namespace tavix::MessagePreview {
namespace {

constexpr qsizetype kDamagedSourceLength = 8000;
constexpr qsizetype kInvisibleScanScalars = 400;
constexpr qsizetype kCSSWindow = 4096;
constexpr qsizetype kHeaderWindow = 48;

constexpr std::array<QStringView, 7> kCSSMarkers{u"@media",       u"!important", u"margin:",     u"padding:",
                                                 u"font-family:", u"display:none", u".desktophide"};

constexpr std::array<QStringView, 7> kTransportHeaders{u"delivered-to:",   u"received:",   u"return-path:",
                                                       u"arc-seal:",       u"dkim-signature:", u"x-received:",
                                                       u"arc-message-signature:"};
constexpr qsizetype kLongestTransportHeader = 22;
static_assert(kLongestTransportHeader <= kHeaderWindow);

// Matched ignoring case; "\u2014" is an em dash alone on a line.
constexpr std::array<QStringView, 8> kQuotedTailMarkers{
    u"\n\n---------- Forwarded message ---------",
    u"\n\n-----Zarivudi Message-----",
    u"\n\n----- Zarivudi Message -----",
    u"\n\nOn ",
    u"\n\nFrom:",
    u"\n\n>",
    u"\n\u2014\n",
    u"\n-- \n",
};

constexpr std::array<QStringView, 3> kForwardedMarkers{u"forwarded message", u"-----original message",
                                                       u"original message-----"};

// The first `count` characters (grapheme clusters); a short text is its own prefix.
QStringView characterPrefix(QStringView text, qsizetype count)
{
    return text.size() <= count ? text : text.first(text::graphemePrefixLength(text, count));
}

bool startsWithInvisibleScalars(QStringView text)
{
    qsizetype scalars = 0;
    for (qsizetype i = 0; i < text.size() && scalars < kInvisibleScanScalars; ++i, ++scalars) {
        char32_t scalar = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (HTMLEntities::isInvisibleCharacterScalar(scalar))
            return true;
    }
    return false;
}

bool containsAny(QStringView text, const auto &needles)
{
    for (QStringView needle : needles) {
        if (text.contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

bool looksLikeCSSArtifact(QStringView text)
{
    const QString window = text::lowercased(characterPrefix(text, kCSSWindow));
    int found = 0;
    for (QStringView marker : kCSSMarkers) {
        if (window.contains(marker) && ++found >= 2)
            return true;
    }
    return false;
}

bool isCSSArtifact(QStringView text)
{
    return looksLikeCSSArtifact(text);
}

bool looksLikeTransportHeaders(QStringView text)
{
    // ASCII lowercases letter for letter and the window is at least as long as any name, so a
    // start in ASCII is compared as it stands.
    const QStringView trimmedText = text::trimmedWhitespaceAndNewlinesView(text);
    const QStringView start = trimmedText.first(std::min(trimmedText.size(), kLongestTransportHeader));
    if (TextScan::highestUnit(start) < 0x80) {
        for (QStringView name : kTransportHeaders) {
            if (start.startsWith(name, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    const QString window = text::lowercased(characterPrefix(trimmedText, kHeaderWindow));
    if (window.isEmpty())
        return false;
    for (QStringView name : kTransportHeaders) {
        if (window.startsWith(name))
            return true;
    }
    return false;
}

bool previewMayHaveLostBrackets(const QString &preview, const MailBody &bodyText)
{
    // Far more than a preview's 240 characters, since the lost text made the preview shorter.
    constexpr qsizetype kWindow = 2000;
    if (preview.isEmpty() || preview.contains(u'<') || bodyText.isEmpty())
        return false;
    // Start-up asks this of every cached message, and most bodies answer from their bytes: the
    // window's units take at most three bytes each.
    const QByteArray bytes = bodyText.utf8();
    if (!QByteArrayView(bytes).first(std::min(3 * kWindow, bytes.size())).contains('<'))
        return false;
    const QString text = *bodyText;
    const QStringView start = QStringView(text).first(std::min(kWindow, text.size()));
    const qsizetype open = start.indexOf(u'<');
    if (open < 0 || start.indexOf(u'>', open) < 0)
        return false;
    return !HTMLText::looksLikeHTML(text) && !looksLikeCSSArtifact(text);
}

QString stripCSSArtifactLines(const QString &text)
{
    QStringList kept;
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView candidate = trimmedSpacesAndTabs(line);
        if (candidate.isEmpty() || candidate.contains(u'{') || candidate.contains(u'}')
            || candidate.startsWith(u"@media") || candidate.startsWith(u'.') || candidate.startsWith(u'#'))
            continue;
        kept.append(candidate.toString());
    }
    return text::trimmedWhitespaceAndNewlines(kept.join(u'\n'));
}

QString sanitizePreviewText(const QString &text)
{
    return DisplayText::displayText(text, DisplayTextRole::plainText);
}

QString clippedPreview(const QString &text, qsizetype limit)
{
    limit = std::max<qsizetype>(limit, 0);
    qsizetype sourceLength = limit;
    if (MojibakeRepair::textLooksMangled(text) || startsWithInvisibleScalars(text))
        sourceLength = std::max(sourceLength, kDamagedSourceLength);
    const QString cleaned =
        DisplayText::displayText(characterPrefix(text, sourceLength).toString(), DisplayTextRole::plainText);
    // The text is longer than the limit exactly when its first `limit` characters end before it
    // does: one walk finds both, where counting every character and then walking again took two.
    const qsizetype kept = text::graphemePrefixLength(cleaned, limit);
    if (kept < cleaned.size())
        return text::trimmedWhitespaceAndNewlines(QStringView(cleaned).first(kept));
    return cleaned;
}

QString stripQuotedReplyTail(const QString &text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(u'\r', u'\n');
    QString current = text::trimmedWhitespaceAndNewlines(normalized);
    if (current.isEmpty())
        return current;

    // The cut is before the earliest marker that begins a quoted tail. A marker followed by the
    // writer's own words (a bottom-posted answer, answers between quotes, "On Monday we meet.") is
    // not one: cutting there would hide what the writer wrote.
    const QStringView view(current);
    qsizetype cut = -1;
    for (QStringView marker : kQuotedTailMarkers) {
        // The tail starts after the line breaks that open the marker.
        qsizetype lead = 0;
        while (lead < marker.size() && marker[lead] == u'\n')
            ++lead;
        for (qsizetype found = view.indexOf(marker, 0, Qt::CaseInsensitive); found >= 0 && (cut < 0 || found < cut);) {
            qsizetype next = found + 1;
            if (!text::trimmedWhitespaceAndNewlinesView(view.first(found)).isEmpty()) {
                const qsizetype writers = QuotedTail::writersTextAt(view.sliced(found + lead));
                if (writers < 0) {
                    cut = found;
                    break;
                }
                // No occurrence of this marker before the writer's next words starts a tail either;
                // one that opens right at them still may.
                next = std::max(next, found + writers);
            }
            found = view.indexOf(marker, next, Qt::CaseInsensitive);
        }
    }
    if (cut >= 0)
        current = text::trimmedWhitespaceAndNewlines(view.first(cut));

    static const Regex kAttributionLine = Regex::compile(uR"((?m)^On .+ wrote:\s*$)");
    for (const Regex::Match &match : kAttributionLine.allMatches(current)) {
        const QStringView head = text::trimmedWhitespaceAndNewlinesView(QStringView(current).first(match.start));
        if (!head.isEmpty() && QuotedTail::isQuotedTail(QStringView(current).sliced(match.start))) {
            current = head.toString();
            break;
        }
    }
    return text::trimmedWhitespaceAndNewlines(current);
}

QString plainTextForReply(const std::optional<QString> &bodyText, const std::optional<QString> &bodyHTML,
                          const QString &preview)
{
    if (present(bodyHTML)) {
        QString converted = HTMLText::htmlToPlainText(*bodyHTML);
        if (!converted.isEmpty())
            return converted;
    }
    // A preview is made from plain text, and a text part is text: "<bob@example.test>" and "a<b"
    // are the writer's characters. Only a stored text that is itself a whole HTML document (which
    // the reading pane renders as HTML too) is converted.
    if (!present(bodyText))
        return DisplayText::displayText(preview, DisplayTextRole::plainText);
    const QString &stored = *bodyText;
    if (!HTMLText::looksLikeHTML(stored) && !looksLikeCSSArtifact(stored))
        return DisplayText::displayText(stored, DisplayTextRole::plainText);

    const QString converted = HTMLText::htmlToPlainText(stored);
    // Converted text is text: an escaped "&lt;b&gt;" it now holds is shown, not taken for a tag.
    if (!converted.isEmpty() && !looksLikeCSSArtifact(converted))
        return DisplayText::displayText(converted, DisplayTextRole::plainText);
    const QString withoutCSS = stripCSSArtifactLines(converted.isEmpty() ? stored : converted);
    if (!withoutCSS.isEmpty() && !looksLikeCSSArtifact(withoutCSS))
        return DisplayText::displayText(withoutCSS, converted.isEmpty() ? DisplayTextRole::body : DisplayTextRole::plainText);
    return QString();
}

QString displayPlainBody(const MailMessage &message, bool includeQuotedContent)
{
    const QString text = plainTextForReply(message.bodyText, message.bodyHTML, message.preview);
    if (!includeQuotedContent) {
        QString withoutTail = stripQuotedReplyTail(text);
        if (!withoutTail.isEmpty())
            return withoutTail;
    }
    return text;
}

QString listSnippet(const QString &preview, const std::optional<QString> &bodyText,
                    const std::optional<QString> &bodyHTML)
{
    const QString trimmedPreview = text::trimmedWhitespaceAndNewlines(preview);
    const bool previewUsable = !trimmedPreview.isEmpty() && !looksLikeTransportHeaders(trimmedPreview);
    if (previewUsable && !MojibakeRepair::textLooksMangled(trimmedPreview))
        return clippedPreview(trimmedPreview, kSnippetLength);
    // Only a damaged preview is worth falling back to.
    const auto fallback = [&] { return previewUsable ? clippedPreview(trimmedPreview, kSnippetLength) : QString(); };

    QString source;
    if (present(bodyText) && !looksLikeCSSArtifact(*bodyText) && !looksLikeTransportHeaders(*bodyText))
        source = HTMLText::looksLikeHTML(*bodyText) ? HTMLText::htmlToPlainText(*bodyText) : *bodyText;
    else if (present(bodyHTML))
        source = HTMLText::htmlToPlainText(HTMLText::stripQuotedHTML(*bodyHTML));
    else
        return fallback();

    QString tail = stripQuotedReplyTail(source);
    const QString body = text::trimmedWhitespaceAndNewlines(tail.isEmpty() ? source : tail);
    if (body.isEmpty() || looksLikeTransportHeaders(body) || looksLikeCSSArtifact(body))
        return fallback();
    return clippedPreview(body, kSnippetLength);
}

bool containsForwardedContent(const MailMessage &message)
{
    return (message.bodyText && containsAny(*message.bodyText, kForwardedMarkers))
           || (message.bodyHTML && containsAny(*message.bodyHTML, kForwardedMarkers))
           || containsAny(message.preview, kForwardedMarkers);
}

} // namespace tavix::MessagePreview
