// Where ready-made text lands in a compose body: the separators of each kind and the signature
// that a switch replaces.
#include "views/compose/ComposeInsertion.h"

#include <gmock/gmock.h>

namespace compose_insertion_test {

using namespace tavix;
using Kind = ComposeInsertion::Kind;

struct AppendCase {
    const char *name;
    Kind kind;
    QString body;
    QString expected;
};

class AppendedText : public testing::TestWithParam<AppendCase> {};

TEST_P(AppendedText, FollowsTheSeparatorOfItsKind)
{
    const AppendCase &c = GetParam();
    const ComposeInsertion::Edit edit = ComposeInsertion::append(c.kind, c.body, QStringLiteral("TEXT"));
    EXPECT_EQ(ComposeInsertion::applied(c.body, edit), c.expected);
    EXPECT_EQ(edit.position, c.body.size());
    EXPECT_EQ(edit.length, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Separators, AppendedText,
    testing::Values(AppendCase{"snippetIntoEmpty", Kind::snippet, QString(), QStringLiteral("TEXT")},
                    AppendCase{"snippetAfterText", Kind::snippet, QStringLiteral("Hi"), QStringLiteral("Hi\nTEXT")},
                    AppendCase{"snippetAfterBreak", Kind::snippet, QStringLiteral("Hi\n"), QStringLiteral("Hi\nTEXT")},
                    AppendCase{"templateAfterText", Kind::templateBody, QStringLiteral("Hi"), QStringLiteral("Hi\n\nTEXT")},
                    AppendCase{"templateAfterBreak", Kind::templateBody, QStringLiteral("Hi\n"), QStringLiteral("Hi\nTEXT")},
                    AppendCase{"bookingAfterText", Kind::bookingLink, QStringLiteral("Hi"), QStringLiteral("Hi\n\nTEXT")},
                    AppendCase{"bookingAfterBreak", Kind::bookingLink, QStringLiteral("Hi\n"), QStringLiteral("Hi\n\nTEXT")},
                    AppendCase{"aiTextAfterText", Kind::aiText, QStringLiteral("Hi"), QStringLiteral("Hi\n\nTEXT")},
                    AppendCase{"aiTextAfterBreak", Kind::aiText, QStringLiteral("Hi\n"), QStringLiteral("Hi\n\nTEXT")},
                    AppendCase{"bookingIntoEmpty", Kind::bookingLink, QString(), QStringLiteral("TEXT")}),
    [](const testing::TestParamInfo<AppendCase> &info) { return std::string(info.param.name); });

struct SignatureCase {
    const char *name;
    QString body;
    QString previous;
    QString expected;
};

class SignatureSwitch : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureSwitch, ReplacesOnlyTheLastCopyOfThePreviousSignature)
{
    const SignatureCase &c = GetParam();
    EXPECT_EQ(ComposeInsertion::applied(c.body, ComposeInsertion::switchSignature(c.body, c.previous, QStringLiteral("-- Bo"))),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureSwitch,
    testing::Values(
        SignatureCase{"inPlace", QStringLiteral("Hello\n\n-- Ada"), QStringLiteral("-- Ada"), QStringLiteral("Hello\n\n-- Bo")},
        SignatureCase{"lastOfTwo", QStringLiteral("-- Ada\nquoted\n-- Ada"), QStringLiteral("-- Ada"),
                      QStringLiteral("-- Ada\nquoted\n-- Bo")},
        SignatureCase{"caseMatters", QStringLiteral("Hello\n\n-- ADA"), QStringLiteral("-- Ada"),
                      QStringLiteral("Hello\n\n-- ADA\n\n-- Bo")},
        SignatureCase{"editedIsKept", QStringLiteral("Hello\n\n-- Ada L."), QStringLiteral("-- Ada X"),
                      QStringLiteral("Hello\n\n-- Ada L.\n\n-- Bo")},
        SignatureCase{"nothingBefore", QStringLiteral("Hello\n"), QString(), QStringLiteral("Hello\n-- Bo")},
        SignatureCase{"emptyBody", QString(), QStringLiteral("-- Ada"), QStringLiteral("-- Bo")}),
    [](const testing::TestParamInfo<SignatureCase> &info) { return std::string(info.param.name); });

} // namespace compose_insertion_test
