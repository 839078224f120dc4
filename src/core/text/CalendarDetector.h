#pragma once

// Finds the first date or time a text mentions, for the add-to-calendar chip. It reads English:
// "2024-03-05", "2024/03/05", "3/5", "3/5/2024", "March 5", "Mar 5th, 2024", "5 March",
// "the 5th of March", weekdays ("Friday", "next Monday"), "today", "tonight", "tomorrow",
// "yesterday", times ("3pm", "3:30 p.m.", "15:00", "noon", "midnight"), ranges ("3-4pm",
// "15:00–16:00", "March 3–5", of which the start counts) and a day with its time in either order
// ("Friday at 3pm", "3pm on March 5"). A day without a year is its next occurrence, today
// included; a day without a time means noon (tonight 20:00); a time without a day means today.

#include "core/base/Calendar.h"
#include "core/base/Date.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

struct DetectedEvent {
    QUuid id{};          // fresh for every detection
    Date date{};         // the moment the text names
    QString matchedText; // the words that named it

    friend bool operator==(const DetectedEvent &, const DetectedEvent &) = default;
};

namespace CalendarDetector {

// How much of a text is read: a mention is looked for in its first part only, so a body of
// megabytes costs no more than one of this length (the search runs on the window's thread).
inline constexpr qsizetype searchedLength = 16 * 1024;

// The first mention, in text order, of a moment no more than a day before `reference`; older
// mentions are passed over. Nothing for an empty text or one without such a mention. Of a longer
// text only the first searchedLength characters are read, cut at a space so that no word, number
// or date is read in part.
std::optional<DetectedEvent> firstEvent(const QString &text, Date reference);
std::optional<DetectedEvent> firstEvent(const QString &text, Date reference, const Calendar &calendar);

} // namespace CalendarDetector
} // namespace tavix
