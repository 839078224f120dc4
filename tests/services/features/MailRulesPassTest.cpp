// The rules pass over a few messages whose texts differ from a rule's value by characters that
// share a code unit's low bits ("!" and "a", "ñ" and "1"), or differ only past the ASCII range:
// passing a rule over on the characters a field lacks must never skip one that matches.
#include "services/features/MailRulesPass.h"

#include <gmock/gmock.h>

namespace mail_rules_pass_test {

using namespace tavix;

namespace {

struct PassOverCase {
    const char *description;
    RuleField field;
    const char16_t *value;
    bool stars;
};

class MailRulesPassOver : public testing::TestWithParam<PassOverCase> {};

MailMessage inboxMessage()
{
    return MailMessage{.id = QStringLiteral("m1"),
                       .folder = MailFolder::inbox,
                       .fromName = QStringLiteral("Café Ñandú"),
                       .fromEmail = QStringLiteral("shop@example.com"),
                       .to = QStringLiteral("me@example.org"),
                       .subject = QStringLiteral("Order 412 shipped!")};
}

} // namespace

TEST_P(MailRulesPassOver, StarsExactlyTheMessagesTheRuleMatches)
{
    const PassOverCase &c = GetParam();
    const MailRule rule{.id = QUuid::createUuid(), .name = QStringLiteral("Rule"), .field = c.field,
                        .op = RuleOp::contains, .value = QString::fromUtf16(c.value), .star = true};
    const MailRulesPass pass = MailRulesPass::run({inboxMessage()}, {rule}, {}, [](const QUuid &) { return true; });
    EXPECT_EQ(pass.positions.size(), c.stars ? 1 : 0);
    EXPECT_EQ(pass.examined, QSet<QString>{QStringLiteral("m1")});
    if (c.stars) {
        EXPECT_TRUE(pass.changed.first().starred);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailRulesPassOver,
    testing::Values(PassOverCase{"accentedName", RuleField::sender, u"CAFÉ ñandú", true},
                    PassOverCase{"bangSharesBitsWithA", RuleField::sender, u"sh!p", false},
                    PassOverCase{"bangInSubject", RuleField::subject, u"shipped!", true},
                    PassOverCase{"enyeSharesBitsWithOne", RuleField::subject, u"order ñ2", false},
                    PassOverCase{"digitsInSubject", RuleField::subject, u"412", true},
                    PassOverCase{"otherFieldHoldsIt", RuleField::recipient, u"shop", false},
                    PassOverCase{"everyUnitPresentOutOfOrder", RuleField::sender, u"pohs", false}),
    [](const auto &info) { return std::string(info.param.description); });

} // namespace mail_rules_pass_test
