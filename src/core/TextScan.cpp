#include "core/TextScan.h"

namespace tavix::MIMEParser {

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
