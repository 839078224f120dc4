#include "core/mail/OlderMailWindow.h"

#include <QLocale>

#include <algorithm>

namespace tavix::OlderMailWindow {

namespace {

QDate dayIn(Date date, const QTimeZone &timeZone)
{
    return date.toDateTime().toTimeZone(timeZone).date();
}

} // namespace

Date startDate(int days, Date now, const Calendar &calendar)
{
    const Date midnight = calendar.startOfDay(now);
    // Stepping by calendar days, not by 24 hours, keeps the start at a midnight across a
    // daylight-saving change.
    return calendar.adding(Calendar::Unit::day, -(qint64(days) - 1), midnight).value_or(midnight);
}

std::optional<int> nextDays(int days)
{
    if (days < 1)
        return 5;
    if (days >= maximumDays)
        return std::nullopt;
    return std::min(days + 2, maximumDays);
}

QString idleTitle(int currentDays)
{
    if (currentDays <= 0 || currentDays >= maximumDays)
        return QStringLiteral("Load older messages");
    if (currentDays == maximumDays - 1)
        return QStringLiteral("Load back to two weeks");
    return QStringLiteral("Load 2 more days");
}

QString loadingTitle(int from, int to)
{
    if (from < 1)
        return QStringLiteral("Loading the last %1 days\u2026").arg(to);
    if (to - from < 2 && to > maximumDays - 1)
        return QStringLiteral("Loading back to two weeks\u2026");
    return QStringLiteral("Loading %1 more days\u2026").arg(to - from);
}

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
