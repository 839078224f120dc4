#include "core/text/InlineImages.h"

#include "core/base/Regex.h"
#include "core/base/TextSemantics.h"
#include "core/base/Tokens.h"

#include <array>

namespace tavix::InlineImages {
namespace {

// Characters of data: URLs one rewrite may write, unless a single image is larger still.
constexpr qsizetype kInlineBudget = 32 * 1024 * 1024;

bool endsReference(QChar c)
{
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u'<':
    case u'>':
    case u')':
    case u'(':
        return true;
    default:
        return text::isWhitespaceOrNewline(c);
    }
}

// Where the reference whose id starts at `tokenStart`, just past "cid:", ends.
qsizetype referenceEnd(QStringView html, qsizetype tokenStart)
{
    qsizetype end = tokenStart;
    while (end < html.size() && !endsReference(html[end]))
        ++end;
    return end;
}

// Case-insensitive for ASCII letters only: the needles are ASCII, and no other character
// lowercases to a lone ASCII letter that could complete them.
bool startsWithAsciiCI(QStringView text, qsizetype at, QStringView lowerNeedle)
{
    if (text.size() - at < lowerNeedle.size())
        return false;
    for (qsizetype i = 0; i < lowerNeedle.size(); ++i) {
        if (asciiLowercase(text[at + i].unicode()) != lowerNeedle[i].unicode())
            return false;
    }
    return true;
}

// Where the next "http" or "www." starts, in any letter case: every web address the text links
// starts there, as no character outside ASCII folds to these letters.
qsizetype nextAddressStart(QStringView text, qsizetype from)
{
    for (qsizetype at = from; at + 4 <= text.size(); ++at) {
        const char16_t c = asciiLowercase(text[at].unicode());
        if ((c == u'h' && startsWithAsciiCI(text, at, u"http")) || (c == u'w' && startsWithAsciiCI(text, at, u"www.")))
            return at;
    }
    return -1;
}

// The next "cid:" in any letter case, found through its colon: a folding search over a whole
// newsletter cost more than everything else in preparing it. No character outside ASCII folds to
// any of these letters, so the result is the same as a case-insensitive search.
qsizetype indexOfContentIdScheme(QStringView text, qsizetype from)
{
    for (qsizetype colon = text.indexOf(u':', from + 3); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        if (startsWithAsciiCI(text, colon - 3, u"cid:"))
            return colon - 3;
    }
    return -1;
}

// Subtypes that browsers draw as pictures and that cannot carry script.
bool isRasterSubtype(QStringView subtype)
{
    static constexpr std::array<QStringView, 17> kRaster{
        u"png",  u"x-png", u"apng", u"jpeg", u"jpg",  u"pjpeg", u"gif",  u"webp",      u"bmp",
        u"x-bmp", u"x-ms-bmp", u"tiff", u"x-icon", u"vnd.microsoft.icon", u"avif", u"heic", u"heif"};
    for (QStringView raster : kRaster) {
        if (subtype == raster)
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> sniffImageMIME(const QByteArray &data)
{
    if (data.size() < 4)
        return std::nullopt;
    const QByteArrayView head = QByteArrayView(data).first(std::min<qsizetype>(data.size(), 12));
    if (head.startsWith("GIF"))
        return QStringLiteral("image/gif");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (head.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (head.startsWith("BM"))
        return QStringLiteral("image/bmp");
    if (head.size() == 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return std::nullopt;
}

QString renderableImageMIME(QStringView declared, const QByteArray &data)
{
    const QString type = text::lowercased(text::trimmedWhitespaceAndNewlines(declared));
    if (type.startsWith(u"image/") && isRasterSubtype(QStringView(type).sliced(6)))
        return type;
    if (auto sniffed = sniffImageMIME(data))
        return *sniffed;
    return QStringLiteral("image/png");
}

QSet<QString> contentIdReferences(QStringView html)
{
    QSet<QString> references;
    for (qsizetype found = indexOfContentIdScheme(html, 0); found >= 0;
         found = indexOfContentIdScheme(html, found + 4)) {
        const QString token = text::lowercased(html.sliced(found + 4, referenceEnd(html, found + 4) - found - 4));
        if (token.isEmpty())
            continue;
        references.insert(token);
        if (const QStringView local = firstNonEmptyPiece(token, u'@'); !local.isEmpty())
            references.insert(local.toString());
    }
    return references;
}

bool isReferenced(const QSet<QString> &references, QStringView contentId)
{
    const QString key = text::lowercased(contentId);
    const QStringView local = firstNonEmptyPiece(key, u'@');
    return (!key.isEmpty() && references.contains(key)) || (!local.isEmpty() && references.contains(local.toString()));
}

QString htmlWithInlineImages(const QString &html, const QHash<QString, QByteArray> &inlineImages,
                             const QList<MailAttachment> &attachments, const SavedAttachmentBytes &saved)
{
    if (indexOfContentIdScheme(html, 0) < 0)
        return html;

    QHash<QString, QString> urls;
    urls.reserve(attachments.size() * 2);
    for (const MailAttachment &attachment : attachments) {
        if (!attachment.contentId || attachment.contentId->isEmpty())
            continue;
        const QString &contentId = *attachment.contentId;
        const QString key = text::lowercased(contentId);
        QByteArray bytes = inlineImages.value(contentId);
        if (bytes.isEmpty())
            bytes = inlineImages.value(key);
        if (bytes.isEmpty() && saved)
            bytes = saved(attachment);
        if (bytes.isEmpty())
            continue;
        const QString url = u"data:" + renderableImageMIME(attachment.mimeType, bytes) + u";base64,"
                            + QString::fromLatin1(bytes.toBase64());
        urls.insert(key, url);
        const QString local = firstNonEmptyPiece(key, u'@').toString();
        if (!local.isEmpty() && !urls.contains(local))
            urls.insert(local, url);
    }
    if (urls.isEmpty())
        return html;

    // Each reference carries a whole copy of its image, so a body repeating one reference many
    // times could demand any amount of memory; past the budget, references stay as they are.
    qsizetype budget = kInlineBudget;
    for (const QString &url : std::as_const(urls))
        budget = std::max(budget, url.size());

    QString result;
    result.reserve(html.size() + 1024);
    const QStringView source(html);
    qsizetype position = 0;
    while (position < source.size()) {
        const qsizetype found = indexOfContentIdScheme(source, position);
        if (found < 0)
            break;
        result += source.sliced(position, found - position);
        const qsizetype tokenStart = found + 4;
        const qsizetype tokenEnd = referenceEnd(source, tokenStart);
        const QStringView reference = source.sliced(found, tokenEnd - found);
        const QString token = text::lowercased(source.sliced(tokenStart, tokenEnd - tokenStart));
        auto hit = urls.constFind(token);
        if (hit == urls.constEnd())
            hit = urls.constFind(firstNonEmptyPiece(token, u'@').toString());
        if (hit != urls.constEnd() && hit.value().size() <= budget) {
            result += hit.value();
            budget -= hit.value().size();
        } else {
            result += reference;
        }
        position = tokenEnd;
    }
    result += source.sliced(position);
    return result;
}

TrimmedURL trimTrailingURLPunctuation(QStringView candidate)
{
    qsizetype end = candidate.size();
    while (end > 0 && QStringView(u".,;:!?").contains(candidate[end - 1]))
        --end;

    // Counted once and kept up to date, so a link of many brackets stays linear.
    static constexpr std::array<std::pair<char16_t, char16_t>, 4> kPairs{
        {{u')', u'('}, {u']', u'['}, {u'}', u'{'}, {u'>', u'<'}}};
    std::array<qsizetype, 4> closers{};
    std::array<qsizetype, 4> openers{};
    for (qsizetype i = 0; i < end; ++i) {
        for (size_t k = 0; k < kPairs.size(); ++k) {
            if (candidate[i] == kPairs[k].first)
                ++closers[k];
            else if (candidate[i] == kPairs[k].second)
                ++openers[k];
        }
    }
    while (end > 0) {
        const char16_t last = candidate[end - 1].unicode();
        size_t k = 0;
        while (k < kPairs.size() && kPairs[k].first != last)
            ++k;
        if (k == kPairs.size() || closers[k] <= openers[k])
            break;
        --closers[k];
        --end;
    }
    return TrimmedURL{candidate.first(end).toString(), candidate.sliced(end).toString()};
}

QString linkifyText(QStringView text)
{
    static const Regex kAddress = Regex::compile(uR"((?i)\b(?:https?://|www\.)[^\s<>"']+)");
    // The pattern runs only from where an address can start: its case-folding scan of every run of
    // text was most of the cost of preparing a newsletter.
    QList<Regex::Match> matches;
    for (qsizetype from = nextAddressStart(text, 0); from >= 0;) {
        const std::optional<Regex::Match> match = kAddress.firstMatch(text, from);
        if (!match)
            break;
        matches.append(*match);
        from = nextAddressStart(text, match->end);
    }
    if (matches.isEmpty())
        return text.toString();

    QString result;
    result.reserve(text.size() + matches.size() * 32);
    qsizetype copied = 0;
    for (const Regex::Match &match : matches) {
        result += text.sliced(copied, match.start - copied);
        const TrimmedURL split = trimTrailingURLPunctuation(text.sliced(match.start, match.length()));
        QString address = split.url;
        address.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        if (text::lowercased(address).startsWith(u"www."))
            address.prepend(QStringLiteral("https://"));
        address.replace(u'&', QStringLiteral("&amp;"));
        address.replace(u'"', QStringLiteral("&quot;"));
        result += u"<a href=\"" + address + u"\">" + split.url + u"</a>" + split.trailing;
        copied = match.end;
    }
    result += text.sliced(copied);
    return result;
}

} // namespace tavix::InlineImages
