/*
 * Covers the rules behind selecting in the message list and arranging the sidebar: what a click
 * does, how a range grows, which row comes next, which messages an action applies to, how sections
 * move, and which title and folders are shown. The functions under test get all they need as
 * arguments and hand back a result, so most tests are tables of inputs and expected answers. The
 * list functions see rows only through a count and a RowId function, which rowsOf builds over a
 * list of ids.
 */
#include "services/mailviews/MessageSelection.h"
#include "services/store/MailStore.h"

#include <gmock/gmock.h>

namespace message_selection_test {

using namespace tavix;
using namespace tavix::MessageSelection;
using testing::UnorderedElementsAreArray;

namespace {

const QStringList listIds{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                          QStringLiteral("e")};

// The returned function keeps a reference to the list and hands out references into it, so the
// list must outlive it. The shared ids and the test parameters both do.
RowId rowsOf(const QStringList &ids)
{
    return [&ids](qsizetype row) -> const QString & { return ids[row]; };
}

// A null pointer in the tables stands for no open message.
std::optional<QString> opt(const char *id)
{
    return id ? std::optional<QString>(QString::fromLatin1(id)) : std::nullopt;
}

QSet<QString> setOf(const std::vector<const char *> &ids)
{
    QSet<QString> set;
    for (const char *id : ids)
        set.insert(QString::fromLatin1(id));
    return set;
}

struct Click {
    int count;
    ClickModifiers modifiers;
    ClickAction action;
};

class ClickActions : public testing::TestWithParam<Click> {};

TEST_P(ClickActions, ADoubleClickWinsThenCommandThenShift)
{
    EXPECT_EQ(clickAction(GetParam().count, GetParam().modifiers), GetParam().action);
}

// With both modifiers held, Command decides and the click toggles. Modifiers stop mattering from
// the second click on, and a third click counts as a double click.
INSTANTIATE_TEST_SUITE_P(Table, ClickActions,
                         testing::Values(Click{1, {}, ClickAction::open},
                                         Click{1, {.command = true}, ClickAction::toggle},
                                         Click{1, {.shift = true}, ClickAction::extend},
                                         Click{1, {.command = true, .shift = true}, ClickAction::toggle},
                                         Click{2, {.command = true, .shift = true}, ClickAction::openInOwnWindow},
                                         Click{3, {}, ClickAction::openInOwnWindow}));

struct Extension {
    const char *name;
    const char *selected;
    std::vector<const char *> before;
    const char *clicked;
    // No value means that the click yields no new selection at all, which is different from an
    // empty set.
    std::optional<std::vector<const char *>> after;
};

class ShiftClicks : public testing::TestWithParam<Extension> {};

TEST_P(ShiftClicks, AddTheRangeFromTheAnchorAndRemoveNothing)
{
    const Extension &c = GetParam();
    const std::optional<QSet<QString>> extended =
        extendedSelection(listIds.size(), rowsOf(listIds), opt(c.selected), setOf(c.before), QString::fromLatin1(c.clicked));
    // Has to stop the test on a mismatch, because the comparison below reads c.after as soon as
    // there is a result.
    ASSERT_EQ(extended.has_value(), c.after.has_value());
    if (extended) {
        EXPECT_EQ(*extended, setOf(*c.after));
    }
}

// The range runs from the anchor to the clicked row in list order, and what was selected before is
// added. With b open, a click on d gives b, c and d, and e stays from before. Ids outside the
// list, such as zz, cannot anchor but are not dropped from the selection either.
INSTANTIATE_TEST_SUITE_P(
    Table, ShiftClicks,
    testing::Values(Extension{"NothingSelectedAddsOnlyTheClickedRow", nullptr, {}, "c", std::vector<const char *>{"c"}},
                    Extension{"BelowTheOpenMessage", "b", {"e"}, "d", std::vector<const char *>{"b", "c", "d", "e"}},
                    Extension{"AboveTheOpenMessage", "d", {}, "b", std::vector<const char *>{"b", "c", "d"}},
                    Extension{"OpenMessageOutsideTheListAnchorsOnTheClick", "zz", {}, "c", std::vector<const char *>{"c"}},
                    // Without an open message the multi-selected row highest in the list anchors.
                    Extension{"AnchorFromTheMultiSelection", nullptr, {"e", "b", "zz"}, "c", std::vector<const char *>{"b", "c", "e", "zz"}},
                    Extension{"ClickedRowNotInTheList", "a", {"a"}, "zz", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct Step {
    const char *name;
    QStringList rows;
    const char *selected;
    std::optional<qsizetype> next;
    std::optional<qsizetype> previous;
};

class NextAndPrevious : public testing::TestWithParam<Step> {};

TEST_P(NextAndPrevious, WrapAtEitherEnd)
{
    const Step &c = GetParam();
    // From e, the last of five rows, next wraps to 0 and previous is 3. Without a listed selection
    // the walk enters from the ends, at 0 and 4. One row leads back to itself, and an empty list
    // has no answer.
    EXPECT_EQ(nextRow(c.rows.size(), rowsOf(c.rows), opt(c.selected)), c.next);
    EXPECT_EQ(previousRow(c.rows.size(), rowsOf(c.rows), opt(c.selected)), c.previous);
}

INSTANTIATE_TEST_SUITE_P(Table, NextAndPrevious,
                         testing::Values(Step{"Middle", listIds, "c", 3, 1}, Step{"Last", listIds, "e", 0, 3},
                                         Step{"First", listIds, "a", 1, 4}, Step{"NoSelection", listIds, nullptr, 0, 4},
                                         Step{"SelectionNotListed", listIds, "zz", 0, 4},
                                         Step{"OneRow", {QStringLiteral("a")}, "a", 0, 0},
                                         Step{"EmptyList", {}, "a", std::nullopt, std::nullopt}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SelectionTargets, FollowTheArrayOrderWithUnknownIdsLast)
{
    const QHash<QString, qsizetype> positions{{QStringLiteral("x"), 4}, {QStringLiteral("y"), 1}};
    // Unknown ids get -1, which a plain sort by position would put first, yet they are expected
    // last. They come out as p, q although the set has no fixed order of its own.
    const auto position = [&positions](const QString &id) { return positions.value(id, -1); };
    EXPECT_EQ(selectionTargets(setOf({"x", "y", "q", "p"}), opt("y"), position),
              (QStringList{QStringLiteral("y"), QStringLiteral("x"), QStringLiteral("p"), QStringLiteral("q")}));
    // With nothing multi-selected, the open message is the only target.
    EXPECT_EQ(selectionTargets({}, opt("y"), position), QStringList{QStringLiteral("y")});
    EXPECT_TRUE(selectionTargets({}, std::nullopt, position).isEmpty());
}

TEST(SidebarSections, MoveAboveTheFirstOccurrenceOrToTheEnd)
{
    using S = SidebarSection;
    const QList<S> order{S::folders, S::tools, S::buckets};
    EXPECT_EQ(movedSection(order, S::buckets, S::folders), (QList<S>{S::buckets, S::folders, S::tools}));
    EXPECT_EQ(movedSection(order, S::folders, S::folders), order);
    // The moved section is taken out wherever it occurs and put back once, so the duplicate is
    // gone afterwards.
    EXPECT_EQ(movedSection({S::folders, S::buckets, S::folders}, S::folders, S::buckets), (QList<S>{S::folders, S::buckets}));
    // The target is not in the list, so the moved section goes to the end, where it already was.
    EXPECT_EQ(movedSection({S::folders, S::tools}, S::tools, S::buckets), (QList<S>{S::folders, S::tools}));
    // A section that was not listed before is added.
    EXPECT_EQ(movedSection({S::tools}, S::folders, S::buckets), (QList<S>{S::tools, S::folders}));
}

const QUuid lifeSub = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid strayCategorySub = QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222"));

QList<BucketCategory> categories()
{
    // Category ids are new on each call, so tests can rely only on lifeSub. It sits in the second
    // category, which means that the lookup has to go past one without sub-buckets.
    return {BucketCategory::make({.id = QUuid::createUuid(), .bucketTemplate = BucketTemplate::daily, .subBuckets = QList<BucketSubItem>{}}),
            BucketCategory::make({.id = QUuid::createUuid(),
                                  .bucketTemplate = BucketTemplate::life,
                                  .subBuckets = QList<BucketSubItem>{{.id = lifeSub, .name = QStringLiteral("Family")}}})};
}

struct Header {
    const char *name;
    std::optional<TavixSpecialView> view;
    std::optional<QUuid> sub;
    ListHeader expected;
};

class ListHeaders : public testing::TestWithParam<Header> {};

TEST_P(ListHeaders, FallBackToTheFolderTitleAndIconSeparately)
{
    EXPECT_EQ(listHeader(GetParam().view, GetParam().sub, MailFolder::sent, categories()), GetParam().expected);
}

// A special view wins over a sub-bucket, as the Snoozed case passes both. A sub-bucket gives its
// own name with the icon of its category, and one that no category holds falls back to the Sent
// folder.
INSTANTIATE_TEST_SUITE_P(
    Table, ListHeaders,
    testing::Values(
        Header{"Snoozed", TavixSpecialView::snoozed, lifeSub, {QStringLiteral("Snoozed"), QStringLiteral("clock")}},
        Header{"FollowUps", TavixSpecialView::followUps, {}, {QStringLiteral("Follow-ups"), QStringLiteral("flag")}},
        Header{"AllMail", TavixSpecialView::allMail, {}, {QStringLiteral("All Mail"), QStringLiteral("envelope.arrow.triangle.branch")}},
        Header{"Focused", TavixSpecialView::focused, {}, {QStringLiteral("Focused"), QStringLiteral("bolt.fill")}},
        Header{"SubBucket", {}, lifeSub, {QStringLiteral("Family"), QStringLiteral("heart.fill")}},
        Header{"SubBucketInNoCategory", {}, strayCategorySub, {QStringLiteral("Sent"), QStringLiteral("paperplane.fill")}},
        Header{"Folder", {}, {}, {QStringLiteral("Sent"), QStringLiteral("paperplane.fill")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AllMailFolder, FollowsTheGmailAccounts)
{
    const QUuid gmailId = QUuid::createUuid();
    const QUuid otherId = QUuid::createUuid();
    const QList<MailAccount> accounts{
        MailAccount::make({.id = otherId, .email = QStringLiteral("o@example.org"), .provider = MailProvider::custom}),
        MailAccount::make({.id = gmailId, .email = QStringLiteral("g@example.org"), .provider = MailProvider::gmail})};
    // With no account chosen, one Gmail account among them is enough. With one chosen, that
    // account itself has to be Gmail, and an id that matches no account gives false.
    EXPECT_FALSE(showsAllMailFolder({}, std::nullopt));
    EXPECT_TRUE(showsAllMailFolder(accounts, std::nullopt));
    EXPECT_TRUE(showsAllMailFolder(accounts, gmailId));
    EXPECT_FALSE(showsAllMailFolder(accounts, otherId));
    EXPECT_FALSE(showsAllMailFolder(accounts, QUuid::createUuid()));
    EXPECT_FALSE(showsAllMailFolder({accounts[0]}, std::nullopt));
}

} // namespace

} // namespace message_selection_test
