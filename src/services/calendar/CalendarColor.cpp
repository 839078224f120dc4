#include "services/calendar/CalendarColor.h"

#include <cmath>

namespace tavix::CalendarColor {

std::optional<QString> hexString(std::optional<CalendarRgb> color)
{
    if (!color)
        return std::nullopt;
    const double parts[] = {color->red, color->green, color->blue};
    int values[3];
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(parts[i]) || parts[i] < 0 || parts[i] > 1)
            return std::nullopt;
        values[i] = int(std::round(parts[i] * 255)); // std::round rounds halves away from zero
    }
    return QString::asprintf("#%02X%02X%02X", values[0], values[1], values[2]);
}

std::optional<CalendarRgb> fromHex(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QStringView rest(*text);
    while (rest.startsWith(u'#'))
        rest = rest.mid(1);
    while (rest.endsWith(u'#'))
        rest = rest.chopped(1);
    if (rest.size() != 6)
        return std::nullopt;
    // Read by hand: Qt's number parsing would also take a "0x" prefix or surrounding spaces.
    QStringView digits = rest.startsWith(u'+') ? rest.mid(1) : rest;
    if (digits.isEmpty())
        return std::nullopt;
    uint value = 0;
    for (QChar c : digits) {
        const int digit = c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
                          : (c >= u'a' && c <= u'f')        ? c.unicode() - 'a' + 10
                          : (c >= u'A' && c <= u'F')        ? c.unicode() - 'A' + 10
                                                            : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + uint(digit);
    }
    return CalendarRgb{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

} // namespace tavix::CalendarColor
