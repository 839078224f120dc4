/*
 * Checks two decimal parsers side by side with one table: text outside the signed 64-bit range or
 * with a stray character has to give nullopt, not a clipped or partial number. Each row holds one
 * text and two expected answers, because the parsers differ over signs.
 */
#include "core/base/DecimalInteger.h"

#include <gmock/gmock.h>

#include <QString>

#include <limits>

namespace decimal_integer_test {

using namespace tavix;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
// Its magnitude is one more than kMax, so a parser that first built the positive number and then
// negated it would overflow on the row "smallest".
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

struct DecimalCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char *name;
    QString text;
    std::optional<qint64> integer; // parseDecimalInteger
    std::optional<qint64> digits;  // parseDecimalDigits over the UTF-8 bytes
};

void PrintTo(const DecimalCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecimalTest : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalTest, ParsesWithinTheSigned64BitRange)
{
    const DecimalCase &c = GetParam();
    EXPECT_EQ(parseDecimalInteger(c.text), c.integer);
    // No sign is accepted here: +5, -0 and the smallest value are nullopt though they parse as
    // integers above. In UTF-8 the digit U+0663 is two bytes, neither of them an ASCII digit.
    EXPECT_EQ(parseDecimalDigits(c.text.toUtf8()), c.digits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecimalTest,
    testing::Values(DecimalCase{"zero", QStringLiteral("0"), 0, 0},
                    DecimalCase{"leadingZeros", QStringLiteral("007"), 7, 7},
                    DecimalCase{"manyLeadingZeros", QStringLiteral("0000000000000000000000042"), 42, 42},
                    DecimalCase{"largest", QStringLiteral("9223372036854775807"), kMax, kMax},
                    DecimalCase{"oneTooLarge", QStringLiteral("9223372036854775808"), std::nullopt, std::nullopt},
                    DecimalCase{"twentyNines", QStringLiteral("99999999999999999999"), std::nullopt, std::nullopt},
                    DecimalCase{"smallest", QStringLiteral("-9223372036854775808"), kMin, std::nullopt},
                    DecimalCase{"oneTooSmall", QStringLiteral("-9223372036854775809"), std::nullopt, std::nullopt},
                    DecimalCase{"plusSign", QStringLiteral("+5"), 5, std::nullopt},
                    DecimalCase{"minusZero", QStringLiteral("-0"), 0, std::nullopt},
                    DecimalCase{"empty", QString(), std::nullopt, std::nullopt},
                    DecimalCase{"signAlone", QStringLiteral("-"), std::nullopt, std::nullopt},
                    DecimalCase{"leadingSpace", QStringLiteral(" 1"), std::nullopt, std::nullopt},
                    DecimalCase{"trailingLetter", QStringLiteral("12a"), std::nullopt, std::nullopt},
                    DecimalCase{"arabicIndicDigit", QStringLiteral("1\u0663"), std::nullopt, std::nullopt},
                    DecimalCase{"fullwidthDigit", QStringLiteral("\uFF11"), std::nullopt, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

} // namespace decimal_integer_test
