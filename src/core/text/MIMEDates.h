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
// The direct reader first; what it cannot read goes through the pattern list.
std::optional<Date> parseEmailDate(QStringView value);

// The date-time of RFC 5322 read directly, with the obsolete forms of its section 4.3 that mail
// still carries: two- and three-digit years, the zone names of RFC 822 and its military letters,
// no day name, no seconds, comments and folding white space anywhere, a zone written against the
// time, and IMAP's INTERNALDATE ("5-Dec-2026 07:16:20 +0000"). Nothing for anything else, and for
// the few values whose reading belongs to the pattern list (a year before the Gregorian reform, a
// two-digit year at the edge of its century window, a US zone name before 1937). Where both read a
// value, they agree, but for three-digit years, which the patterns take literally.
std::optional<Date> readRFC5322Date(QStringView value);
// The value cleaned and tried against a fixed list of date patterns, in order; the first that
// reads the whole value wins.
std::optional<Date> parseEmailDateWithPatterns(QStringView value);

// "2024" + the damaged separator + "315" becomes "2024-03/15"; a stray separator becomes "-".
QString repairCorruptedDatePatterns(const QString &text);

} // namespace tavix::MIMEDates
