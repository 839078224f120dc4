/*
 * Covers mail rules in two halves. The first builds rules and one sample message in memory and
 * checks which field a rule looks at and how it compares text, without touching storage. The
 * second saves and loads through RuleStore, whose rules and processed message ids live under two
 * separate defaults keys that the fixture clears before each test. It shows that one unreadable
 * rule empties the whole loaded list, and that the id set is cut to a cap with inbox ids kept
 * first.
 */
#include "core/store/RuleStore.h"

#include "core/store/RuleProcessedIds.h"
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace rule_store_test {

using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Gives a rule with a fresh id and no action; tests that need an action or a disabled rule set
// those fields on the result.
MailRule rule(RuleField field, RuleOp op, const QString &value)
{
    return MailRule{.id = QUuid::createUuid(), .name = QStringLiteral("Rule"), .field = field, .op = op, .value = value};
}

// The capitals in the sender address and the trailing space in the subject are deliberate inputs:
// the match cases depend on both, so tidying them would change what is tested.
MailMessage message()
{
    return MailMessage{.fromName = QStringLiteral("Acme Billing"),
                       .fromEmail = QStringLiteral("Invoices@Example.com"),
                       .to = QStringLiteral("Me <me@example.com>"),
                       .cc = QStringLiteral("boss@example.com"),
                       .subject = QStringLiteral("Hello ")};
}

struct MatchCase {
    const char *description;
    RuleField field;
    RuleOp op;
    const char16_t *value;
    bool matches;
};

class MailRuleMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MailRuleMatchTest, TestsTheChosenField)
{
    const MatchCase &c = GetParam();
    EXPECT_EQ(rule(c.field, c.op, QString::fromUtf16(c.value)).matches(message()), c.matches);
}

// The rule's value is trimmed and compared without case, so "  ACME  " finds "Acme Billing". The
// message text is not trimmed, so "hello" does not equal "Hello ". For the sender, contains looks
// at name and address, but equals looks at the address alone. A value of only blanks trims to
// nothing and matches no message, although an empty string is contained in any text.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailRuleMatchTest,
    testing::Values(MatchCase{"senderNameContains", RuleField::sender, RuleOp::contains, u"  ACME  ", true},
                    MatchCase{"senderAddressContains", RuleField::sender, RuleOp::contains, u"invoices@", true},
                    MatchCase{"senderEqualsAddressAnyCase", RuleField::sender, RuleOp::equals, u"invoices@example.COM", true},
                    MatchCase{"senderEqualsNameFails", RuleField::sender, RuleOp::equals, u"Acme Billing", false},
                    MatchCase{"subjectEqualsUntrimmedMessage", RuleField::subject, RuleOp::equals, u"hello", false},
                    MatchCase{"subjectContains", RuleField::subject, RuleOp::contains, u"HELLO", true},
                    MatchCase{"recipientInTo", RuleField::recipient, RuleOp::contains, u"me@", true},
                    MatchCase{"recipientIgnoresCc", RuleField::recipient, RuleOp::contains, u"boss", false},
                    MatchCase{"blankValueMatchesNothing", RuleField::subject, RuleOp::contains, u"   ", false}),
    [](const auto &info) { return std::string(info.param.description); });

TEST(MailRuleTest, HasActionNeedsAnAction)
{
    MailRule none = rule(RuleField::sender, RuleOp::contains, QStringLiteral("x"));
    EXPECT_FALSE(none.hasAction());
    none.bucketSubId = QUuid::createUuid();
    EXPECT_TRUE(none.hasAction());
    EXPECT_EQ(label(RuleOp::equals), QStringLiteral("is exactly"));
    EXPECT_EQ(label(RuleField::recipient), QStringLiteral("To"));
}

class RuleStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().remove(QStringLiteral("tavixmail.rules"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.rulesProcessed"));
    }
};

TEST_F(RuleStoreTest, RulesRoundTripAndUnsetIsEmpty)
{
    EXPECT_THAT(RuleStore::load(), IsEmpty());
    // Filing moves away from what the helper sets, with an action and enabled off, so a field lost
    // in storage shows up in the comparison. ElementsAre also fixes the order of the two rules.
    MailRule filing = rule(RuleField::subject, RuleOp::equals, QStringLiteral("Weekly"));
    filing.bucketSubId = QUuid::createUuid();
    filing.enabled = false;
    const MailRule plain = rule(RuleField::sender, RuleOp::contains, QStringLiteral("acme"));
    RuleStore::save({filing, plain});
    EXPECT_THAT(RuleStore::load(), ElementsAre(filing, plain));
}

// One way to damage a rule's stored JSON: the member named by key is either replaced by value or
// taken out.
struct BrokenCase {
    const char *description;
    const char *key;
    QJsonValue value; // undefined: the key is removed
};

class RuleStoreBrokenTest : public RuleStoreTest, public testing::WithParamInterface<BrokenCase> {};

TEST_P(RuleStoreBrokenTest, OneBadRuleSpoilsTheListUntilTheNextSave)
{
    // Starts from the JSON of a valid rule, so the one changed member is the sole reason the load
    // can fail.
    QJsonObject bad = rule(RuleField::sender, RuleOp::contains, QStringLiteral("x")).toJson();
    if (GetParam().value.isUndefined())
        bad.remove(QLatin1String(GetParam().key));
    else
        bad.insert(QLatin1String(GetParam().key), GetParam().value);
    // The good rule comes first, so a loader that stopped at the bad one and returned what it had
    // so far would fail here.
    const QJsonArray stored{rule(RuleField::sender, RuleOp::contains, QStringLiteral("ok")).toJson(), bad};
    UserDefaults::standard().set(QStringLiteral("tavixmail.rules"), QJsonDocument(stored).toJson());
    EXPECT_THAT(RuleStore::load(), IsEmpty());

    // Saving does not depend on the old contents being readable; the new list simply takes their
    // place.
    const MailRule replacement = rule(RuleField::subject, RuleOp::contains, QStringLiteral("new"));
    RuleStore::save({replacement});
    EXPECT_THAT(RuleStore::load(), ElementsAre(replacement));
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleStoreBrokenTest,
                         testing::Values(BrokenCase{"missingEnabled", "enabled", QJsonValue(QJsonValue::Undefined)},
                                         BrokenCase{"unknownField", "field", QJsonValue(QStringLiteral("cc"))},
                                         BrokenCase{"unknownOp", "op", QJsonValue(QStringLiteral("startsWith"))},
                                         BrokenCase{"flagAsText", "star", QJsonValue(QStringLiteral("yes"))}),
                         [](const auto &info) { return std::string(info.param.description); });

TEST_F(RuleStoreTest, ProcessedIdsAreCappedKeepingInboxIdsFirst)
{
    EXPECT_THAT(RuleStore::processedIds(), IsEmpty());
    QSet<QString> ids;
    // Exactly 6000 ids fit, so the first save must give back the full set with nothing dropped.
    for (int i = 0; i < 6000; ++i)
        ids.insert(QStringLiteral("id-%1").arg(i));
    RuleStore::saveProcessed(ids);
    EXPECT_EQ(RuleStore::processedIds(), ids);

    // This is id number 6001, so one must go. "zz-" sorts after every "id-" entry, so by text
    // order alone it would be the one dropped; it survives because it is passed as an inbox id.
    ids.insert(QStringLiteral("zz-still-in-inbox"));
    RuleStore::saveProcessed(ids, {QStringLiteral("zz-still-in-inbox")});
    const QSet<QString> stored = RuleStore::processedIds();
    EXPECT_EQ(stored.size(), 6000);
    EXPECT_TRUE(stored.contains(QStringLiteral("zz-still-in-inbox")));

    RuleStore::saveProcessed({});
    EXPECT_THAT(RuleStore::processedIds(), IsEmpty());
}

// Past the cap the kept ids are the inbox ones first, then the rest, each group in text order,
// whether or not the inbox alone fills the cap.
TEST_F(RuleStoreTest, CappedIdsAreTheFirstInInboxThenTextOrder)
{
    // The counts sit around the cap: 10 leaves most places to other ids, 5999 leaves a single one,
    // 6000 fills it exactly, and 7000 means that even 1000 preferred ids have to go.
    for (const int preferredCount : {10, 5999, 6000, 7000}) {
        QSet<QString> ids;
        QSet<QString> preferred;
        for (int i = 0; i < 8000; ++i) {
            // 7919 and 8000 share no factor, so the ids run through m0000 to m7999 once each in
            // scattered order: i = 1 gives m7919 and i = 2 gives m7838. The preferred ids are
            // therefore spread over the text order and not bunched at its start. Padding to four
            // digits makes text order agree with number order.
            const QString id = QStringLiteral("m%1").arg((i * 7919) % 8000, 4, 10, QLatin1Char('0'));
            ids.insert(id);
            if (i < preferredCount)
                preferred.insert(id);
        }
        QStringList expected(ids.begin(), ids.end());
        // If just one of the two ids is preferred, that one goes first; otherwise text order
        // decides. The ids are unique, so the expected list has only one possible order.
        std::sort(expected.begin(), expected.end(), [&](const QString &a, const QString &b) {
            return preferred.contains(a) != preferred.contains(b) ? preferred.contains(a) : a < b;
        });
        expected.resize(RuleStore::maximumProcessedIds);
        EXPECT_EQ(RuleStore::processedIdsToKeep(ids, preferred), expected) << preferredCount;
    }
    // Compared as sets, because below the cap the order of the returned ids is not part of what is
    // checked.
    const QSet<QString> few{QStringLiteral("a"), QStringLiteral("b")};
    const QStringList kept = RuleStore::processedIdsToKeep(few);
    EXPECT_EQ(QSet<QString>(kept.begin(), kept.end()), few);
}

} // namespace

} // namespace rule_store_test
