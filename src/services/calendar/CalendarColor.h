#pragma once

// A calendar's colour as the agenda keeps it: "#" and six upper-case hexadecimal digits of red,
// green and blue in sRGB. The views turn the components into their own colour type.

#include <QString>

#include <optional>

namespace tavix {

struct CalendarRgb {
    double red = 0;   // 0 to 1, sRGB
    double green = 0;
    double blue = 0;

    friend bool operator==(const CalendarRgb &, const CalendarRgb &) = default;
};

namespace CalendarColor {

// Each component times 255, rounded half away from zero, printed "#%02X%02X%02X"; components
// outside 0 to 1 cannot be written as sRGB text and give nothing.
std::optional<QString> hexString(std::optional<CalendarRgb> color);
// Every "#" removed from both ends; the rest must be exactly six characters that read as an
// unsigned hexadecimal number (either case, an optional leading plus sign), else nothing.
std::optional<CalendarRgb> fromHex(const std::optional<QString> &text);

} // namespace CalendarColor

} // namespace tavix
