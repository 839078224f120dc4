#pragma once

// A moment as toasts name it: the locale's abbreviated date and short time in the calendar's time
// zone ("Mar 9, 2026, 8:00 AM" in en_US). Any thread.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

#include <QString>
#include <QStringList>

#include <memory>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace tavix::MomentText {

QString abbreviatedDateShortTime(Date moment, const Calendar &calendar);
// How long ago the moment was, in its largest whole unit and the calendar's language ("3 days
// ago", "in 2 hours" for a moment ahead, "now" under a second).
QString elapsedSince(Date moment, Date now, const Calendar &calendar);
// The moment's time of day in the locale's short time style, without a date ("8:00 AM" in en_US,
// "15:00" in de_DE).
QString shortTime(Date moment, const Calendar &calendar);
// The moment's day in the locale's medium date style ("Mar 9, 2026" in en_US).
QString mediumDate(Date moment, const Calendar &calendar);
// The moment in local time as a message's header gives it: the user's locale's long date and its
// short time, never with seconds (the C locale's short time has them).
QString completeDateShortTime(Date moment);

// The moment rendered from an LDML date skeleton ("EEEEMMMd", "MMMd", "MMMMy") with the pattern
// the locale prefers for it, in the calendar's time zone.
QString fromSkeleton(Date moment, const QString &skeleton, const Calendar &calendar);
// The seven very short stand-alone weekday names, Sunday first ("S", "M", ... in en_US).
QStringList veryShortWeekdaySymbols(const Calendar &calendar);

// One formatter kept for many moments, for lists that render a time per row: a skeleton's
// pattern, or the short time style when the skeleton is empty. One thread at a time.
class MomentFormat {
public:
    MomentFormat(const QString &skeleton, const Calendar &calendar);
    ~MomentFormat();
    MomentFormat(const MomentFormat &) = delete;
    MomentFormat &operator=(const MomentFormat &) = delete;
    QString format(Date moment) const;

private:
    std::unique_ptr<icu::DateFormat> m_format;
};

} // namespace tavix::MomentText
