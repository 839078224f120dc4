#pragma once

#include <QDateTime>
#include <QHashFunctions>

#include <compare>

namespace tavix {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, kept as a double so that a date read
// back from a stored file is exactly the date that was written (QDateTime keeps milliseconds only).
class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceOffsetFrom1970 = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - referenceOffsetFrom1970); }
    static Date fromDateTime(const QDateTime &dateTime);
    static Date now();

    constexpr double referenceSeconds() const { return m_seconds; }
    constexpr double unixSeconds() const { return m_seconds + referenceOffsetFrom1970; }
    // Rounded to the millisecond, in UTC.
    QDateTime toDateTime() const;

    constexpr Date addingSeconds(double seconds) const { return Date(m_seconds + seconds); }
    constexpr double secondsSince(Date other) const { return m_seconds - other.m_seconds; }

    friend constexpr auto operator<=>(Date, Date) = default;
    friend constexpr bool operator==(Date, Date) = default;

private:
    constexpr explicit Date(double seconds) : m_seconds(seconds) {}
    double m_seconds = 0;
};

inline size_t qHash(Date date, size_t seed = 0) noexcept
{
    return ::qHash(date.referenceSeconds(), seed);
}

} // namespace tavix
