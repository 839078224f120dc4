#include "core/OlderMailWindow.h"

#include <QLocale>

namespace tavix::OlderMailWindow {

namespace {

QDate dayIn(Date date, const QTimeZone &timeZone)
{
    return date.toDateTime().toTimeZone(timeZone).date();
}

} // namespace

QString imapSince(Date date, const QTimeZone &timeZone)
{
    // The C locale keeps the month names English whatever the user's language.
    return QLocale::c().toString(dayIn(date, timeZone), QStringLiteral("dd-MMM-yyyy"));
}

QString gmailAfter(Date date, const QTimeZone &timeZone)
{
    return QLocale::c().toString(dayIn(date, timeZone).addDays(-1), QStringLiteral("yyyy/MM/dd"));
}

} // namespace tavix::OlderMailWindow
