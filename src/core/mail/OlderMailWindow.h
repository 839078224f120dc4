#pragma once

// The window of older mail a folder's sync covers beyond its newest messages: how it grows, where
// it begins, how that start is written in the searches that list it, and the texts of the control
// that widens it. Pure functions.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

#include <QString>
#include <QTimeZone>

#include <optional>

namespace tavix::OlderMailWindow {

// Two weeks: the widest window.
inline constexpr int maximumDays = 14;

// Midnight of the day `days` - 1 days before the day of `now` in the calendar: a window of one day
// begins at today's midnight. Today's midnight when the calendar cannot reach that day.
Date startDate(int days, Date now, const Calendar &calendar);
// The window after `days`: 5 from none, then two days more at a time up to two weeks; nothing
// once the window is two weeks wide.
std::optional<int> nextDays(int days);
// The title of the control that loads older mail while the window is `currentDays` wide.
QString idleTitle(int currentDays);
// The status line while the window grows from `from` to `to` days.
QString loadingTitle(int from, int to);

// The IMAP SEARCH date form, "dd-MMM-yyyy" with English month names ("05-Mar-2024"), of the day
// the date falls on in the time zone.
QString imapSince(Date date, const QTimeZone &timeZone);
// The day before the date's day in the time zone, as "yyyy/MM/dd": Gmail's after: term excludes
// the day it names.
QString gmailAfter(Date date, const QTimeZone &timeZone);

} // namespace tavix::OlderMailWindow
