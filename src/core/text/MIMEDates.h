#pragma once

// Mail dates: the Date header and IMAP INTERNALDATE read into a point in time, and calendar dates
// inside display text whose separator a byte-interleaving corruption destroyed. Pure functions.

#include "core/base/Date.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tavix::MIMEDates {

// The value trimmed, cut before a "(" comment, with runs of spaces collapsed.
QString cleanEmailDate(QStringView value);
// RFC 5322 dates and their common variants (zone as offset or name, with or without seconds or
// day name, two-digit years, the INTERNALDATE form); nothing when no form reads the whole value.
std::optional<Date> parseEmailDate(QStringView value);

// "2024" + the damaged separator + "315" becomes "2024-03/15"; a stray separator becomes "-".
QString repairCorruptedDatePatterns(const QString &text);

} // namespace tavix::MIMEDates
