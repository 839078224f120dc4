/*
 * Takes a census of the characters that cleaning steps look for, and converts carriage returns to
 * line feeds. The conversion jumps between carriage returns with indexWhere and copies the
 * stretches between them.
 */
#include "core/base/TextScan.h"

#include <algorithm>

namespace tavix::TextScan {

TextCensus censusOf(QStringView text)
{
    const char16_t *units = text.utf16();
    char16_t backslash = 0;
    char16_t lessThan = 0;
    char16_t equalsSign = 0;
    char16_t ampersand = 0;
    char16_t nul = 0;
    char16_t highest = 0;
    // No early exit and no branches, so the loop suits vector code.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        backslash |= laneMask(c == u'\\');
        lessThan |= laneMask(c == u'<');
        equalsSign |= laneMask(c == u'=');
        ampersand |= laneMask(c == u'&');
        nul |= laneMask(c == 0);
        highest = c > highest ? c : highest;
    }
    return {backslash != 0, lessThan != 0, equalsSign != 0, ampersand != 0, nul != 0, highest};
}

QString withLineFeeds(const QString &text, bool loneCarriageReturns)
{
    const QStringView view(text);
    const auto carriageReturn = [](const char16_t *at) { return laneMask(*at == u'\r'); };
    qsizetype at = indexWhere(view, 0, carriageReturn);
    if (at < 0)
        return text;
    // Left to right, as replacing every "\r\n" and then every "\r" would.
    QString result(text.size(), Qt::Uninitialized);
    const char16_t *units = view.utf16();
    char16_t *const begin = reinterpret_cast<char16_t *>(result.data());
    char16_t *out = begin;
    qsizetype copied = 0;
    for (; at >= 0; at = indexWhere(view, at + 1, carriageReturn)) {
        const bool pair = at + 1 < view.size() && units[at + 1] == u'\n';
        // `copied` stays put, so the next copy carries this "\r" along unchanged.
        if (!pair && !loneCarriageReturns)
            continue;
        out = std::copy(units + copied, units + at, out);
        if (!pair)
            *out++ = u'\n';
        // In "a\r\nb", `at` is 1 and `copied` becomes 2, so the pair's own "\n" leads the next
        // stretch.
        copied = at + 1;
    }
    // Every "\r" was a lone one to be kept.
    if (copied == 0)
        return text;
    out = std::copy(units + copied, units + view.size(), out);
    // Only pairs shorten the text, so the original size always suffices.
    result.truncate(out - begin);
    return result;
}

} // namespace tavix::TextScan
