#include "core/text/CalendarDetector.h"

#include "core/base/Regex.h"

#include <QList>

#include <algorithm>

namespace tavix::CalendarDetector {

namespace {

const QString month = QStringLiteral("(january|february|march|april|may|june|july|august|september|october|november|"
                                     "december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)");
const QString weekday = QStringLiteral("(monday|tuesday|wednesday|thursday|friday|saturday|sunday)");
const QString weekdayPrefix = QStringLiteral("(?:(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|mon|tues|"
                                             "tue|wed|thurs|thu|fri|sat|sun)\\.?,?\\s+)?");
const QString ordinal = QStringLiteral("(?:st|nd|rd|th)?");
const QString rangeSeparator = QStringLiteral("\\s*(?:-|\u2013|\u2014|to|through|until|till)\\s*");
// "p.m." keeps its last dot; "pm." leaves the full stop to the sentence.
const QString meridiem = QStringLiteral("([ap])(?:\\.\\s?m\\.|\\.\\s?m\\b|\\s?m\\b)");

enum class Pattern {
    isoDay,       // 2024-03-05
    slashYmd,     // 2024/03/05
    usDay,        // 3/5, 3/5/2024, 3/5/24
    monthDay,     // March 5, Mon, Mar 5th, 2024, March 3–5
    dayMonth,     // 5 March, the 5th of March 2024
    weekdayName,  // Friday, next Monday
    relativeDay,  // today, tonight, tomorrow, yesterday
    twelveRange,  // 3-4pm, 10am to 2pm
    twelveHour,   // 3pm, 3:30 p.m.
    clockRange,   // 15:00-16:00
    clock,        // 15:00
    namedTime,    // noon, midnight
};

struct PatternSource {
    Pattern pattern;
    QString source;
};

const QList<PatternSource> &patternSources()
{
    static const QList<PatternSource> sources{
        {Pattern::isoDay, QStringLiteral("\\b(\\d{4})-(\\d{1,2})-(\\d{1,2})\\b")},
        {Pattern::slashYmd, QStringLiteral("\\b(\\d{4})/(\\d{1,2})/(\\d{1,2})\\b")},
        {Pattern::usDay, QStringLiteral("(?<![\\d/.])(\\d{1,2})/(\\d{1,2})(?:/(\\d{4}|\\d{2}))?(?![\\d/])")},
        {Pattern::monthDay, QStringLiteral("\\b") + weekdayPrefix + month + QStringLiteral("\\.?\\s+(\\d{1,2})") + ordinal
                                + QStringLiteral("\\b(?:") + rangeSeparator + QStringLiteral("\\d{1,2}") + ordinal
                                + QStringLiteral("\\b)?(?:,?\\s+(\\d{4})\\b)?")},
        {Pattern::dayMonth, QStringLiteral("\\b") + weekdayPrefix + QStringLiteral("(?:the\\s+)?(\\d{1,2})") + ordinal
                                + QStringLiteral("(?:") + rangeSeparator + QStringLiteral("\\d{1,2}") + ordinal
                                + QStringLiteral(")?\\s+(?:of\\s+)?") + month
                                + QStringLiteral("\\b\\.?(?:,?\\s+(\\d{4})\\b)?")},
        {Pattern::weekdayName, QStringLiteral("\\b(?:(next|this|coming)\\s+)?") + weekday + QStringLiteral("\\b")},
        {Pattern::relativeDay, QStringLiteral("\\b(today|tonight|tomorrow|yesterday)\\b")},
        {Pattern::twelveRange, QStringLiteral("\\b(\\d{1,2})(?::([0-5]\\d))?\\s*(?:") + meridiem + QStringLiteral(")?")
                                   + rangeSeparator + QStringLiteral("(\\d{1,2})(?::([0-5]\\d))?\\s*") + meridiem},
        {Pattern::twelveHour, QStringLiteral("\\b(\\d{1,2})(?::([0-5]\\d))?\\s*") + meridiem},
        {Pattern::clockRange, QStringLiteral("\\b([01]?\\d|2[0-3]):([0-5]\\d)") + rangeSeparator
                                  + QStringLiteral("(?:[01]?\\d|2[0-3]):[0-5]\\d\\b")},
        {Pattern::clock, QStringLiteral("\\b([01]?\\d|2[0-3]):([0-5]\\d)\\b")},
        {Pattern::namedTime, QStringLiteral("\\b(noon|midday|midnight)\\b")},
    };
    return sources;
}

// What one match says, before it is placed on the calendar.
struct Atom {
    bool isDay = false;
    qsizetype start = 0;
    qsizetype end = 0;
    // a day
    std::optional<int> year;
    int month = 0;
    int day = 0;
    std::optional<int> dayOffset;   // from the reference's day
    std::optional<int> weekday;     // 1 Sunday to 7 Saturday
    bool followingWeek = false;     // "next Friday": never today
    int defaultHour = 12;
    // a time
    int hour = 0;
    int minute = 0;
};

int monthNumber(const QString &name)
{
    static const QStringList prefixes{QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                      QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                      QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                      QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    return int(prefixes.indexOf(name.left(3).toLower())) + 1;
}

int weekdayNumber(const QString &name)
{
    static const QStringList prefixes{QStringLiteral("sun"), QStringLiteral("mon"), QStringLiteral("tue"),
                                      QStringLiteral("wed"), QStringLiteral("thu"), QStringLiteral("fri"),
                                      QStringLiteral("sat")};
    return int(prefixes.indexOf(name.left(3).toLower())) + 1;
}

// 1 to 12 with a meridiem, as 0 to 23; -1 when the hour cannot carry one.
int twentyFourHour(int hour, QChar meridiemLetter)
{
    if (hour < 1 || hour > 12)
        return -1;
    const bool pm = meridiemLetter.toLower() == u'p';
    return hour % 12 + (pm ? 12 : 0);
}

std::optional<Atom> atomFrom(Pattern pattern, const Regex::Match &match)
{
    Atom atom;
    atom.start = match.start;
    atom.end = match.end;
    auto number = [&](int group) { return match.captured(group).toInt(); };
    switch (pattern) {
    case Pattern::isoDay:
    case Pattern::slashYmd:
        atom.isDay = true;
        atom.year = number(1);
        atom.month = number(2);
        atom.day = number(3);
        return atom;
    case Pattern::usDay:
        atom.isDay = true;
        atom.month = number(1);
        atom.day = number(2);
        if (match.hasCaptured(3))
            atom.year = match.captured(3).size() == 2 ? 2000 + number(3) : number(3);
        return atom;
    case Pattern::monthDay:
    case Pattern::dayMonth: {
        const bool monthFirst = pattern == Pattern::monthDay;
        const QString monthName = match.captured(monthFirst ? 1 : 2);
        // "may" is far more often the verb; only the capitalised month counts.
        if (monthName.compare(QLatin1String("may"), Qt::CaseInsensitive) == 0 && monthName[0] != u'M')
            return std::nullopt;
        atom.isDay = true;
        atom.month = monthNumber(monthName);
        atom.day = number(monthFirst ? 2 : 1);
        if (match.hasCaptured(3))
            atom.year = number(3);
        return atom;
    }
    case Pattern::weekdayName:
        atom.isDay = true;
        atom.weekday = weekdayNumber(match.captured(2));
        atom.followingWeek = match.captured(1).compare(QLatin1String("next"), Qt::CaseInsensitive) == 0;
        return atom;
    case Pattern::relativeDay: {
        const QString word = match.captured(1).toLower();
        atom.isDay = true;
        atom.dayOffset = word == u"tomorrow" ? 1 : word == u"yesterday" ? -1 : 0;
        if (word == u"tonight")
            atom.defaultHour = 20;
        return atom;
    }
    case Pattern::twelveRange: {
        const QChar endMeridiem = match.captured(6).at(0);
        const QChar startMeridiem = match.hasCaptured(3) ? match.captured(3).at(0) : endMeridiem;
        atom.hour = twentyFourHour(number(1), startMeridiem);
        atom.minute = number(2);
        const int endHour = twentyFourHour(number(4), endMeridiem);
        if (atom.hour < 0 || endHour < 0)
            return std::nullopt;
        // "11-1pm" starts in the morning.
        if (!match.hasCaptured(3) && atom.hour > endHour)
            atom.hour -= 12;
        return atom;
    }
    case Pattern::twelveHour:
        atom.hour = twentyFourHour(number(1), match.captured(3).at(0));
        atom.minute = number(2);
        return atom.hour < 0 ? std::nullopt : std::optional(atom);
    case Pattern::clockRange:
    case Pattern::clock:
        atom.hour = number(1);
        atom.minute = number(2);
        return atom;
    case Pattern::namedTime:
        atom.hour = match.captured(1).compare(QLatin1String("midnight"), Qt::CaseInsensitive) == 0 ? 0 : 12;
        return atom;
    }
    return std::nullopt;
}

// Every mention in text order; of overlapping matches the earliest, then the longest, wins.
QList<Atom> atoms(const QString &text)
{
    QList<Atom> found;
    for (const PatternSource &source : patternSources()) {
        const Regex regex = Regex::compile(source.source, Regex::Option::CaseInsensitive);
        for (const Regex::Match &match : regex.allMatches(text)) {
            if (auto atom = atomFrom(source.pattern, match))
                found.append(*atom);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Atom &a, const Atom &b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    QList<Atom> kept;
    for (const Atom &atom : found) {
        if (kept.isEmpty() || atom.start >= kept.last().end)
            kept.append(atom);
    }
    return kept;
}

struct Day {
    int year = 0;
    int month = 0;
    int day = 0;
};

std::optional<Day> placeDay(const Atom &atom, Date reference, const Calendar &calendar)
{
    const Calendar::Components today = calendar.components(reference);
    auto shifted = [&](int days) -> std::optional<Day> {
        const auto moved = calendar.adding(Calendar::Unit::day, days, reference);
        if (!moved)
            return std::nullopt;
        const Calendar::Components parts = calendar.components(*moved);
        return Day{parts.year, parts.month, parts.day};
    };
    if (atom.dayOffset)
        return shifted(*atom.dayOffset);
    if (atom.weekday) {
        int ahead = (*atom.weekday - today.weekday + 7) % 7;
        if (ahead == 0 && atom.followingWeek)
            ahead = 7;
        return shifted(ahead);
    }
    if (atom.month < 1 || atom.month > 12)
        return std::nullopt;
    if (atom.year) {
        if (!calendar.date(*atom.year, atom.month, atom.day))
            return std::nullopt;
        return Day{*atom.year, atom.month, atom.day};
    }
    // Without a year: the next such day, today included (29 February may be years away).
    int year = today.year;
    if (atom.month < today.month || (atom.month == today.month && atom.day < today.day))
        ++year;
    for (int tries = 0; tries < 8; ++tries, ++year) {
        if (calendar.date(year, atom.month, atom.day))
            return Day{year, atom.month, atom.day};
    }
    return std::nullopt;
}

bool joins(const QString &text, const Atom &first, const Atom &second)
{
    static const Regex dayThenTime =
        Regex::compile(QStringLiteral("\\s*,?\\s*(?:(?:at|@|from|between)\\s*)?"), Regex::Option::CaseInsensitive);
    static const Regex timeThenDay = Regex::compile(QStringLiteral("\\s*,?\\s*(?:on\\s*)?"), Regex::Option::CaseInsensitive);
    if (first.isDay == second.isDay)
        return false;
    const QStringView gap = QStringView(text).sliced(first.end, second.start - first.end);
    return (first.isDay ? dayThenTime : timeThenDay).matches(gap);
}

// The first part of the text, cut after its last white space inside the bound: "March 15" cut
// to "March 1" would name another day. A first part without any white space is not read at all.
QString searchedPart(const QString &whole)
{
    if (whole.size() <= searchedLength)
        return whole;
    for (qsizetype at = searchedLength; at > 0; --at) {
        if (whole.at(at).isSpace())
            return whole.left(at);
    }
    return QString();
}

} // namespace

std::optional<DetectedEvent> firstEvent(const QString &text, Date reference)
{
    return firstEvent(text, reference, Calendar::current());
}

std::optional<DetectedEvent> firstEvent(const QString &whole, Date reference, const Calendar &calendar)
{
    const QString text = searchedPart(whole);
    if (text.isEmpty())
        return std::nullopt;
    const QList<Atom> mentions = atoms(text);
    for (qsizetype i = 0; i < mentions.size(); ++i) {
        const Atom *day = mentions[i].isDay ? &mentions[i] : nullptr;
        const Atom *time = mentions[i].isDay ? nullptr : &mentions[i];
        qsizetype end = mentions[i].end;
        if (i + 1 < mentions.size() && joins(text, mentions[i], mentions[i + 1])) {
            if (day)
                time = &mentions[i + 1];
            else
                day = &mentions[i + 1];
            end = mentions[i + 1].end;
            ++i;
        }
        const qsizetype start = (day && time) ? std::min(day->start, time->start) : (day ? day->start : time->start);

        std::optional<Day> placed;
        if (day) {
            placed = placeDay(*day, reference, calendar);
        } else {
            const Calendar::Components today = calendar.components(reference);
            placed = Day{today.year, today.month, today.day};
        }
        if (!placed)
            continue;
        const int hour = time ? time->hour : day->defaultHour;
        const int minute = time ? time->minute : 0;
        const auto moment = calendar.date(placed->year, placed->month, placed->day, hour, minute);
        if (!moment || *moment < reference.addingSeconds(-86400))
            continue;
        return DetectedEvent{QUuid::createUuid(), *moment, text.sliced(start, end - start)};
    }
    return std::nullopt;
}

} // namespace tavix::CalendarDetector
