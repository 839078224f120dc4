#include "core/base/Regex.h"

#include "core/base/Tokens.h"

#include <QHash>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <mutex>

namespace tavix {
namespace {

// ICU counts its time limit in engine steps (about 0.15 ms each here): a scan of several
// megabytes needs a small fraction of this, while runaway backtracking ends within a second or so.
constexpr int32_t kTimeLimitSteps = 5000;
// Patterns are mostly fixed strings of the code; the bound only guards against patterns built
// from user input filling memory. Regex objects keep their own reference when it is emptied.
constexpr qsizetype kCacheCapacity = 1024;

struct CacheKey {
    QString pattern;
    int options;
    bool operator==(const CacheKey &) const = default;
};

size_t qHash(const CacheKey &key, size_t seed)
{
    return qHashMulti(seed, key.pattern, key.options);
}

uint32_t icuFlags(Regex::Options options)
{
    uint32_t flags = 0;
    if (options.testFlag(Regex::Option::CaseInsensitive))
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.testFlag(Regex::Option::DotMatchesAll))
        flags |= UREGEX_DOTALL;
    if (options.testFlag(Regex::Option::Multiline))
        flags |= UREGEX_MULTILINE;
    return flags;
}

// A compiled RegexPattern is immutable and documented safe to share between threads; only
// matchers carry per-search state, so each search makes its own.
std::shared_ptr<const icu::RegexPattern> cachedPattern(QStringView pattern, Regex::Options options)
{
    static std::mutex mutex;
    static QHash<CacheKey, std::shared_ptr<const icu::RegexPattern>> cache;

    CacheKey key{pattern.toString(), static_cast<int>(options.toInt())};
    {
        std::lock_guard lock(mutex);
        const auto found = cache.constFind(key);
        if (found != cache.constEnd())
            return found.value();
    }

    std::shared_ptr<const icu::RegexPattern> compiled;
    if (pattern.size() <= std::numeric_limits<int32_t>::max()) {
        // A copying UnicodeString: the compiled pattern keeps its source and must not alias ours.
        const icu::UnicodeString source(reinterpret_cast<const UChar *>(pattern.utf16()),
                                        static_cast<int32_t>(pattern.size()));
        UParseError where{};
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> result(icu::RegexPattern::compile(source, icuFlags(options), where, status));
        if (U_SUCCESS(status) && result)
            compiled = std::move(result);
    }

    std::lock_guard lock(mutex);
    if (cache.size() >= kCacheCapacity)
        cache.clear();
    // Failures are cached too, so a broken pattern is not recompiled on every call.
    cache.insert(key, compiled);
    return compiled;
}

// One matcher over one text, without copying the text.
class Search {
public:
    Search(const icu::RegexPattern &pattern, QStringView text)
        : m_text(text)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(pattern.matcher(status));
        if (U_FAILURE(status) || !m_matcher) {
            m_matcher.reset();
            return;
        }
        UText source = UTEXT_INITIALIZER;
        utext_openUChars(&source, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
        m_matcher->reset(&source); // keeps a shallow clone: our buffer, no copy
        utext_close(&source);
        m_matcher->setTimeLimit(kTimeLimitSteps, status);
        if (U_FAILURE(status))
            m_matcher.reset();
    }

    // Time-outs and stack overflows end the search as "no (further) match".
    bool findNext()
    {
        if (!m_matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m_matcher->find(status);
        return found && U_SUCCESS(status);
    }

    bool findFrom(qsizetype from)
    {
        if (!m_matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m_matcher->find(from, status);
        return found && U_SUCCESS(status);
    }

    bool matchesWhole()
    {
        if (!m_matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m_matcher->matches(status);
        return found && U_SUCCESS(status);
    }

    Regex::Match current() const
    {
        Regex::Match match;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t count = m_matcher->groupCount();
        match.groups.resize(count + 1);
        for (int32_t group = 0; group <= count; ++group) {
            const int64_t start = m_matcher->start64(group, status);
            const int64_t end = m_matcher->end64(group, status);
            if (U_FAILURE(status) || start < 0 || end < start)
                continue;
            Regex::Match::Group &slot = match.groups[group];
            slot.start = start;
            slot.end = end;
            slot.text = m_text.sliced(start, end - start).toString();
        }
        match.start = std::max<qsizetype>(match.groups[0].start, 0);
        match.end = std::max<qsizetype>(match.groups[0].end, match.start);
        return match;
    }

private:
    QStringView m_text;
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

} // namespace

bool Regex::Match::hasCaptured(int group) const
{
    return group >= 0 && group < groups.size() && groups[group].start >= 0;
}

QString Regex::Match::captured(int group) const
{
    return hasCaptured(group) ? groups[group].text : QString();
}

qsizetype Regex::Match::capturedStart(int group) const
{
    return hasCaptured(group) ? groups[group].start : -1;
}

qsizetype Regex::Match::capturedEnd(int group) const
{
    return hasCaptured(group) ? groups[group].end : -1;
}

Regex Regex::compile(QStringView pattern, Options options)
{
    Regex regex;
    regex.m_pattern = cachedPattern(pattern, options);
    regex.m_source = pattern.toString();
    regex.m_options = options;
    return regex;
}

bool Regex::matches(QStringView text) const
{
    return m_pattern && Search(*m_pattern, text).matchesWhole();
}

bool Regex::contains(QStringView text) const
{
    return m_pattern && Search(*m_pattern, text).findNext();
}

std::optional<Regex::Match> Regex::firstMatch(QStringView text, qsizetype from) const
{
    if (!m_pattern || from < 0 || from > text.size())
        return std::nullopt;
    Search search(*m_pattern, text);
    if (!search.findFrom(from))
        return std::nullopt;
    return search.current();
}

QList<Regex::Match> Regex::allMatches(QStringView text) const
{
    QList<Match> result;
    if (!m_pattern)
        return result;
    Search search(*m_pattern, text);
    while (search.findNext())
        result.append(search.current());
    return result;
}

QString Regex::replace(QStringView text, const Replacer &replacer, bool all) const
{
    if (!m_pattern)
        return text.toString();
    Search search(*m_pattern, text);
    QString result;
    qsizetype copied = 0;
    while (search.findNext()) {
        const Match match = search.current();
        result += text.sliced(copied, match.start - copied);
        result += replacer(match);
        copied = match.end;
        if (!all)
            break;
    }
    result += text.sliced(copied);
    return result;
}

QString Regex::replaceAll(QStringView text, QStringView replacementTemplate) const
{
    return replace(text, [replacementTemplate](const Match &match) { return expandTemplate(match, replacementTemplate); }, true);
}

QString Regex::replaceFirst(QStringView text, QStringView replacementTemplate) const
{
    return replace(text, [replacementTemplate](const Match &match) { return expandTemplate(match, replacementTemplate); }, false);
}

QString Regex::replaceAll(QStringView text, const Replacer &replacer) const
{
    return replace(text, replacer, true);
}

QString Regex::expandTemplate(const Match &match, QStringView replacementTemplate)
{
    QString result;
    result.reserve(replacementTemplate.size());
    const qsizetype length = replacementTemplate.size();
    auto digitAt = [&](qsizetype i) {
        const char16_t c = i < length ? replacementTemplate[i].unicode() : u'\0';
        return isAsciiDigit(c) ? c - u'0' : -1;
    };
    for (qsizetype i = 0; i < length; ++i) {
        const QChar c = replacementTemplate[i];
        if (c == u'\\' && i + 1 < length) {
            result += replacementTemplate[++i];
            continue;
        }
        if (c != u'$' || digitAt(i + 1) < 0) {
            result += c;
            continue;
        }
        // "$12" names group 12 only when the pattern has that many groups; else group 1, then "2".
        int group = digitAt(++i);
        while (digitAt(i + 1) >= 0 && group * 10 + digitAt(i + 1) <= match.groupCount())
            group = group * 10 + digitAt(++i);
        result += match.captured(group);
    }
    return result;
}

} // namespace tavix
