#include "core/text/MomentText.h"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace tavix::MomentText {

QString abbreviatedDateShortTime(Date moment, const Calendar &calendar)
{
    // A formatter per call: toasts are rare, and ICU formatters must not be shared unguarded.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, calendar.locale()));
    if (!format)
        return moment.toDateTime().toString(Qt::ISODate);
    format->setTimeZone(calendar.timeZone());
    icu::UnicodeString result;
    format->format(moment.unixSeconds() * 1000.0, result);
    return QString(reinterpret_cast<const QChar *>(result.getBuffer()), result.length());
}

} // namespace tavix::MomentText
