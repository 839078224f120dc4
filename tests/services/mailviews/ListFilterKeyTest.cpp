/*
 * Checks that the two ways of comparing list filter inputs, sameKeyAs() and equality of text(),
 * give the same answer. Each row of the table makes one change to a copy of the same base inputs
 * and states whether the key text should stay equal. A row therefore fails if either way notices a
 * change that the other misses.
 */
#include "services/mailviews/ListFilterKey.h"

#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

namespace list_filter_key_test {

using namespace tavix;

namespace {

// The store reuses a key text while the inputs are the same key, so two inputs must be the same
// key exactly when their texts are equal.
struct KeyInputsChange {
    // Becomes part of the test name, so it has to be unique within the table.
    const char *name;
    std::function<void(ListFilterKeyInputs &)> change;
    // The one expected answer for both comparisons.
    bool sameText;
};

class ListFilterKeySameness : public testing::TestWithParam<KeyInputsChange> {};

// Starts with one reminder, an account and a query, so that rows can edit or clear them; several
// rows use followUps[0] and need that list to be non-empty.
ListFilterKeyInputs base()
{
    FollowUpItem reminder;
    reminder.messageId = QStringLiteral("m1");
    return ListFilterKeyInputs{.listGeneration = 3,
                               .selectedFolder = MailFolder::inbox,
                               .selectedAccountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D")),
                               .searchQuery = QStringLiteral("invoice"),
                               .specialView = std::nullopt,
                               .selectedBucketSubId = std::nullopt,
                               .followUps = {reminder},
                               .vipSenders = {QStringLiteral("a@x.org"), QStringLiteral("b@x.org")}};
}

TEST_P(ListFilterKeySameness, AgreesWithTheText)
{
    // Built twice rather than copied, so the "nothing" row compares two separately made values.
    const ListFilterKeyInputs before = base();
    ListFilterKeyInputs after = base();
    GetParam().change(after);
    // If this were true while the texts differ, a kept text would be reused for inputs it no
    // longer describes.
    EXPECT_EQ(after.sameKeyAs(before), GetParam().sameText);
    EXPECT_EQ(after.text() == before.text(), GetParam().sameText);
}

// Some rows mark fine differences: a trailing space in the query is a new key, a null bucket id is
// not the same as no bucket, and a second reminder for the same message counts. The rebuilt VIP
// set holds equal members inserted in the other order, so the text must not depend on the order in
// which a set is walked.
INSTANTIATE_TEST_SUITE_P(
    Changes, ListFilterKeySameness,
    testing::Values(
        KeyInputsChange{"nothing", [](ListFilterKeyInputs &) {}, true},
        KeyInputsChange{"generation", [](ListFilterKeyInputs &k) { ++k.listGeneration; }, false},
        KeyInputsChange{"folder", [](ListFilterKeyInputs &k) { k.selectedFolder = MailFolder::sent; }, false},
        KeyInputsChange{"account", [](ListFilterKeyInputs &k) { k.selectedAccountId.reset(); }, false},
        KeyInputsChange{"query", [](ListFilterKeyInputs &k) { k.searchQuery += u' '; }, false},
        KeyInputsChange{"view", [](ListFilterKeyInputs &k) { k.specialView = TavixSpecialView::focused; }, false},
        KeyInputsChange{"bucket", [](ListFilterKeyInputs &k) { k.selectedBucketSubId = QUuid(); }, false},
        KeyInputsChange{"reminder moved", [](ListFilterKeyInputs &k) { k.followUps[0].messageId = QStringLiteral("m2"); },
                  false},
        KeyInputsChange{"reminder added", [](ListFilterKeyInputs &k) { k.followUps.append(k.followUps[0]); }, false},
        // Only which messages have reminders shows in the list.
        KeyInputsChange{"reminder due later", [](ListFilterKeyInputs &k) { k.followUps[0].dueDate = Date::fromReferenceSeconds(9); },
                  true},
        KeyInputsChange{"vip added", [](ListFilterKeyInputs &k) { k.vipSenders.insert(QStringLiteral("c@x.org")); }, false},
        KeyInputsChange{"vips rebuilt alike",
                  [](ListFilterKeyInputs &k) { k.vipSenders = {QStringLiteral("b@x.org"), QStringLiteral("a@x.org")}; },
                  true}),
    [](const testing::TestParamInfo<KeyInputsChange> &info) {
        // GoogleTest accepts only letters, digits and underscores here, so "reminder due later"
        // becomes "reminder_due_later".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

} // namespace

} // namespace list_filter_key_test
