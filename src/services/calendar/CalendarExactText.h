#pragma once

// iCalendar readers (EDS's among them) drop the spaces around a text value, and a value of spaces
// altogether. A title or note that has them keeps its exact text in an X- property as well,
// percent-encoded; both calendar stores write and read it by these rules, so that either finds
// what the other wrote.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavix::CalendarExactText {

inline constexpr char summaryProperty[] = "X-TAVIX-EXACT-SUMMARY";
inline constexpr char descriptionProperty[] = "X-TAVIX-EXACT-DESCRIPTION";

// The plain value to write: the text without the spaces around it; nothing when that leaves none.
inline std::optional<QString> plainValue(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

// The exact form to write beside it, or nothing when the text has no spaces to lose.
inline std::optional<QByteArray> exactValue(const QString &text)
{
    if (text.trimmed() == text)
        return std::nullopt;
    return text.toUtf8().toPercentEncoding();
}

// The text to show: the exact form while it is still the plain value with its spaces (another
// program may have changed the plain value since), otherwise the plain value.
inline std::optional<QString> shown(const std::optional<QString> &plain, const std::optional<QByteArray> &exact)
{
    if (exact) {
        const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(*exact));
        if (decoded.trimmed() == plain.value_or(QString()).trimmed())
            return decoded;
    }
    return plain;
}

} // namespace tavix::CalendarExactText
