/*
 * Takes a census of a text in one pass and turns carriage returns into line feeds, handing back
 * the input when nothing changes.
 */
#include "core/TextScan.h"

namespace tavix::MIMEParser {

TextCensus censusOf(QStringView text)
{
    const char16_t *units = text.utf16();
    char16_t equalsSign = 0;
    char16_t ampersand = 0;
    char16_t nul = 0;
    char16_t highest = 0;
    // Reads to the end with no early exit; an empty text reports nothing found and 0 as highest.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        equalsSign |= laneMask(c == u'=');
        ampersand |= laneMask(c == u'&');
        nul |= laneMask(c == 0);
        highest = c > highest ? c : highest;
    }
    return {equalsSign != 0, ampersand != 0, nul != 0, highest};
}

QString withLineFeeds(const QString &text, bool loneCarriageReturns)
{
    const QStringView view(text);
    qsizetype at = view.indexOf(u'\r');
    if (at < 0)
        return text;
    // Left to right, as replacing every "\r\n" and then every "\r" would.
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    for (; at >= 0; at = view.indexOf(u'\r', at + 1)) {
        const bool pair = at + 1 < view.size() && view[at + 1] == u'\n';
        if (!pair && !loneCarriageReturns)
            continue;
        // In a pair only the "\r" is left out, and its "\n" comes along with the next slice.
        // "a\r\nb\rc" becomes "a\nb\nc", or "a\nb\rc" when lone returns are kept.
        result += view.sliced(copied, at - copied);
        if (!pair)
            result += u'\n';
        copied = at + 1;
    }
    if (copied == 0)
        return text;
    result += view.sliced(copied);
    return result;
}

} // namespace tavix::MIMEParser
