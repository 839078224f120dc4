#pragma once

// The calendar the tests of the moments offered to the user reason in, and moments named in it.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

namespace tavix::test {

inline const Calendar berlin(QStringLiteral("en_US"), QStringLiteral("Europe/Berlin"));

inline Date at(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    return *berlin.date(year, month, day, hour, minute, second);
}

} // namespace tavix::test
