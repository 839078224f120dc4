#pragma once

// Quick scans that the display-text cleaning runs over whole bodies, mostly to learn that a step
// has nothing to do. The loops test blocks of units without stopping early, so the compiler turns
// them into vector code; Qt's own search for a two-unit needle goes unit by unit. Pure; any thread.

#include <QString>
#include <QStringView>

namespace tavix::TextScan {

namespace detail {
// A long block to pass over text quickly, a short one to close in on what was found.
inline constexpr qsizetype kLongBlock = 64;
inline constexpr qsizetype kShortBlock = 8;

template <qsizetype Block, typename Test>
qsizetype skipBlocks(const char16_t *units, qsizetype i, qsizetype end, Test test)
{
    for (; i + Block <= end; i += Block) {
        char16_t any = 0;
        for (qsizetype k = 0; k < Block; ++k)
            any |= test(units + i + k);
        if (any)
            break;
    }
    return i;
}
} // namespace detail

// The largest UTF-16 unit of the text, 0 for an empty one.
inline char16_t highestUnit(QStringView text)
{
    const char16_t *units = text.utf16();
    char16_t highest = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        highest = units[i] > highest ? units[i] : highest;
    return highest;
}

// All ones when `condition` holds, else zero: the lane masks that vector code works with.
inline constexpr char16_t laneMask(bool condition)
{
    return char16_t(-char16_t(condition));
}

// The first index from `from` where `test(units + index)`, a lane mask, is not zero; -1 when
// none. `test` may read `lookahead` units past its index.
template <typename Test>
qsizetype indexWhere(QStringView text, qsizetype from, Test test, qsizetype lookahead = 0)
{
    const char16_t *units = text.utf16();
    const qsizetype end = text.size() - lookahead;
    qsizetype i = detail::skipBlocks<detail::kLongBlock>(units, from, end, test);
    i = detail::skipBlocks<detail::kShortBlock>(units, i, end, test);
    for (; i < end; ++i) {
        if (test(units + i))
            return i;
    }
    return -1;
}

// Where `first` followed by `second` occurs from `from`; -1 when nowhere.
inline qsizetype indexOfPair(QStringView text, char16_t first, char16_t second, qsizetype from = 0)
{
    const auto pairAt = [=](const char16_t *at) {
        return char16_t(laneMask(at[0] == first) & laneMask(at[1] == second));
    };
    return indexWhere(text, from, pairAt, 1);
}

inline bool containsPair(QStringView text, char16_t first, char16_t second)
{
    return indexOfPair(text, first, second) >= 0;
}

// Where `needle` occurs from `from`, as QStringView::indexOf finds it; -1 when nowhere. Blocks
// are passed over testing the needle's first and last unit, so only likely places are compared.
inline qsizetype indexOfText(QStringView text, QStringView needle, qsizetype from = 0)
{
    const qsizetype length = needle.size();
    if (length <= 1 || from < 0 || text.size() - from < length)
        return text.indexOf(needle, from);
    const char16_t first = needle.utf16()[0];
    const qsizetype lastOffset = length - 1;
    const char16_t last = needle.utf16()[lastOffset];
    const auto endsAt = [=](const char16_t *at) {
        return char16_t(laneMask(at[0] == first) & laneMask(at[lastOffset] == last));
    };
    for (qsizetype at = from;; ++at) {
        at = indexWhere(text, at, endsAt, lastOffset);
        if (at < 0)
            return -1;
        if (text.sliced(at + 1, length - 2) == needle.sliced(1, length - 2))
            return at;
    }
}

inline bool containsText(QStringView text, QStringView needle)
{
    return indexOfText(text, needle) >= 0;
}

// What the cleaning steps look for before they do anything, found in one pass.
struct TextCensus {
    bool backslash = false;
    bool lessThan = false;
    bool equalsSign = false;
    bool ampersand = false;
    bool nul = false;
    char16_t highest = 0;
};

TextCensus censusOf(QStringView text);

// The text with "\r\n" as "\n"; with `loneCarriageReturns` also every other "\r" as "\n". The
// text itself when it holds no "\r".
QString withLineFeeds(const QString &text, bool loneCarriageReturns);

} // namespace tavix::TextScan
