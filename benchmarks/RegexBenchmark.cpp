#include "core/base/Regex.h"

#include <benchmark/benchmark.h>

#include <unicode/regex.h>

#include <memory>

namespace {

const QString kPattern = QStringLiteral("(\\d{4})\u2013(\\d{2})/(\\d{2})\\b");
const QString kText = QStringLiteral("Meeting moved to 2024\u201303/15 at noon; see the thread from 2023\u201312/01.");
const QString kTemplate = QStringLiteral("$1-$2/$3");

// What callers do: compile where the pattern is used, which finds it in the process-wide cache.
void BM_RegexCompileThroughCache(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tavix::Regex::compile(kPattern).replaceAll(kText, kTemplate));
}
BENCHMARK(BM_RegexCompileThroughCache);

// The floor: one Regex kept by the caller.
void BM_RegexCompiledOnceKept(benchmark::State &state)
{
    const tavix::Regex regex = tavix::Regex::compile(kPattern);
    for (auto _ : state)
        benchmark::DoNotOptimize(regex.replaceAll(kText, kTemplate));
}
BENCHMARK(BM_RegexCompiledOnceKept);

// Without the cache: ICU compiles the pattern on every call before the same replacement.
void BM_IcuCompileEveryCall(benchmark::State &state)
{
    const icu::UnicodeString pattern(reinterpret_cast<const UChar *>(kPattern.utf16()), kPattern.size());
    const icu::UnicodeString text(reinterpret_cast<const UChar *>(kText.utf16()), kText.size());
    const icu::UnicodeString replacement(reinterpret_cast<const UChar *>(kTemplate.utf16()), kTemplate.size());
    for (auto _ : state) {
        UParseError where{};
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, where, status));
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
        benchmark::DoNotOptimize(matcher->replaceAll(replacement, status));
    }
}
BENCHMARK(BM_IcuCompileEveryCall);

} // namespace
