/*
 * Checks how an edit to a message is classified: whether it alters the thread structure, whether
 * it leaves the presentation slots as they were, and whether it alters the searchable text. Each
 * table row applies one edit to a sample message and states the three answers, which are tested on
 * the message pair and again on one-element arrays. A last test covers arrays that differ in
 * length or order.
 */
#include "services/mailviews/MessageChanges.h"

#include <gtest/gtest.h>

#include <functional>

namespace message_changes_test {

using namespace tavix;

namespace {

// Fixed values throughout, so two calls give equal messages. It starts unread and with a body so
// that reading it or removing the body is a real change.
MailMessage sample()
{
    MailMessage m;
    m.id = QStringLiteral("INBOX:1");
    m.accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    m.fromName = QStringLiteral("Ada");
    m.fromEmail = QStringLiteral("ada@example.org");
    m.to = QStringLiteral("bob@example.org");
    m.subject = QStringLiteral("Lunch");
    m.preview = QStringLiteral("Noon?");
    m.bodyText = QStringLiteral("Noon at the usual place?");
    m.date = Date::fromReferenceSeconds(1000);
    m.unread = true;
    return m;
}

struct ChangeCase {
    const char *name;
    std::function<void(MailMessage &)> change;
    // True when the threads would have to be built again.
    bool structure;
    // Not the opposite of structure: new references set both to true. It also holds when nothing
    // changed.
    bool presentationOnly;
    bool searchable;
};

class MessageChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(MessageChange, IsSortedIntoItsKind)
{
    const MailMessage before = sample();
    MailMessage after = before;
    GetParam().change(after);
    // The per-message functions report sameness, so two of them are negated to match the table,
    // which records changes.
    EXPECT_EQ(!MessageChanges::sameThreadShape(before, after), GetParam().structure);
    EXPECT_EQ(MessageChanges::samePresentationSlots(before, after), GetParam().presentationOnly);
    EXPECT_EQ(!MessageChanges::sameSearchableText(before, after), GetParam().searchable);
    // The whole-array forms agree with the per-message ones.
    EXPECT_EQ(MessageChanges::threadStructureChanged({before}, {after}), GetParam().structure);
    EXPECT_EQ(MessageChanges::presentationOnlyChange({before}, {after}), GetParam().presentationOnly);
    EXPECT_EQ(MessageChanges::searchableTextChanged({before}, {after}), GetParam().searchable);
}

// Read and urgent keep the presentation slots while starred does not. A body edit of equal shape
// keeps them too, yet still counts as a search change, so a check for one kind cannot stand in for
// another. The names have no spaces because they are used directly as test names.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageChange,
    testing::Values(
        ChangeCase{"nothing", [](MailMessage &) {}, false, true, false},
        ChangeCase{"read", [](MailMessage &m) { m.unread = false; }, false, true, false},
        ChangeCase{"urgent", [](MailMessage &m) { m.isUrgent = true; }, false, true, false},
        ChangeCase{"starred", [](MailMessage &m) { m.starred = true; }, false, false, false},
        ChangeCase{"folder", [](MailMessage &m) { m.folder = MailFolder::archive; }, true, false, false},
        ChangeCase{"subjectSameLength", [](MailMessage &m) { m.subject = QStringLiteral("Lunck"); }, true, false, true},
        ChangeCase{"references", [](MailMessage &m) { m.references = {QStringLiteral("<a@x>")}; }, true, true, false},
        ChangeCase{"recipients", [](MailMessage &m) { m.to = QStringLiteral("eve@example.org"); }, false, true, true},
        // Same length, same first and last character: only the full text shows the edit.
        ChangeCase{"bodySameShape", [](MailMessage &m) { m.bodyText = QStringLiteral("Noon at the other place?"); },
                   false, true, true},
        ChangeCase{"bodyLonger", [](MailMessage &m) { m.bodyText = QStringLiteral("Noon at the usual place, ok?"); },
                   false, false, true},
        ChangeCase{"bodyGone", [](MailMessage &m) { m.bodyText.reset(); }, false, false, true},
        ChangeCase{"preview", [](MailMessage &m) { m.preview = QStringLiteral("1pm?"); }, false, false, true},
        ChangeCase{"bucket", [](MailMessage &m) { m.bucketSubId = QUuid::createUuid(); }, false, false, false}),
    [](const testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

TEST(MessageChanges, LengthOrOrderChangesTheStructure)
{
    MailMessage other = sample();
    // A different id is the only difference, enough to tell the two messages apart when their
    // order is swapped.
    other.id = QStringLiteral("INBOX:2");
    EXPECT_TRUE(MessageChanges::threadStructureChanged({sample()}, {sample(), other}));
    EXPECT_TRUE(MessageChanges::threadStructureChanged({sample(), other}, {other, sample()}));
    EXPECT_FALSE(MessageChanges::threadStructureChanged({}, {}));
    // Arrays of unequal length cannot be compared pair by pair, so this is false, while two empty
    // arrays count as unchanged.
    EXPECT_FALSE(MessageChanges::presentationOnlyChange({sample()}, {}));
    EXPECT_TRUE(MessageChanges::presentationOnlyChange({}, {}));
}

} // namespace

} // namespace message_changes_test
