#include "core/base/DecimalInteger.h"

#include <limits>

namespace tavix {

std::optional<qint64> parseDecimalInteger(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    // 19 digits hold every 64-bit value; leading zeros are allowed, so only count significant ones.
    while (text.size() > 1 && text.front() == u'0')
        text = text.sliced(1);
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    quint64 magnitude = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c.unicode() - u'0');
    }
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

} // namespace tavix
