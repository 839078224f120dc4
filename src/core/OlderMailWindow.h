#pragma once

// How the start of a folder's window of older mail is written in the searches that list it.

#include "core/Date.h"

#include <QString>
#include <QTimeZone>

namespace tavix::OlderMailWindow {

// The IMAP SEARCH date form, "dd-MMM-yyyy" with English month names ("05-Mar-2024"), of the day
// the date falls on in the time zone.
QString imapSince(Date date, const QTimeZone &timeZone);
// The day before the date's day in the time zone, as "yyyy/MM/dd": Gmail's after: term excludes
// the day it names.
QString gmailAfter(Date date, const QTimeZone &timeZone);

} // namespace tavix::OlderMailWindow
