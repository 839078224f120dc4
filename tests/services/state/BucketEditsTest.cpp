/*
 * Checks the edits on a list of bucket categories and their sub-buckets: naming, adding, renaming,
 * ordering, collapsing, removing, and finding the messages filed under a sub-bucket. The edits
 * change the caller's list in place and report through their return value whether they applied, so
 * the tests check both the result and the list afterwards. Categories and sub-buckets are
 * addressed by id, because names may repeat. The ids are random, so a test reads them back from
 * the list or keeps the item it built.
 */
#include "services/state/BucketEdits.h"

#include <gmock/gmock.h>

namespace bucket_edits_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

// Gives every category a new id, so two calls with the same name yield different categories. The
// template defaults to other, for tests where it does not matter.
BucketCategory category(const QString &name, BucketTemplate bucketTemplate = BucketTemplate::other,
                        QList<BucketSubItem> subs = {})
{
    return BucketCategory::make(
        {.id = QUuid::createUuid(), .name = name, .bucketTemplate = bucketTemplate, .subBuckets = std::move(subs)});
}

BucketSubItem sub(const QString &name)
{
    return BucketSubItem{QUuid::createUuid(), name};
}

// Reduces the list to its names in order, which makes a reordering easy to compare although the
// ids differ on every run.
QStringList namesOf(const QList<BucketCategory> &categories)
{
    QStringList names;
    for (const BucketCategory &each : categories)
        names.append(each.name);
    return names;
}

QStringList subNamesOf(const BucketCategory &category)
{
    QStringList names;
    for (const BucketSubItem &each : category.subBuckets)
        names.append(each.name);
    return names;
}

// --- Naming a category made from a template ------------------------------------------------------

struct TemplateNaming {
    const char *name;
    QList<BucketCategory> existing;
    // Decides both the base name and which of the existing categories are counted.
    BucketTemplate added;
    QString expected;
};

class TemplateCategoryName : public testing::TestWithParam<TemplateNaming> {};

// The number comes from how many existing categories share the template, not from their names.
// With none the plain name is used; with n of them the suffix is n + 1. The new category also has
// to start expanded.
TEST_P(TemplateCategoryName, CountsCategoriesOfTheSameTemplate)
{
    const BucketCategory made = BucketEdits::fromTemplate(GetParam().existing, GetParam().added);
    EXPECT_EQ(made.name, GetParam().expected);
    EXPECT_EQ(made.bucketTemplate, GetParam().added);
    EXPECT_FALSE(made.isCollapsed);
}

// A renamed category still counts: Family and Life 2 are both made from life, so the next is Life
// 3. A category named Daily but made from other does not count for daily, so the plain name is
// given. The function at the end puts the row name into the test name; GoogleTest requires such
// names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateCategoryName,
    testing::Values(
        TemplateNaming{"none", {}, BucketTemplate::life, QStringLiteral("Life")},
        TemplateNaming{"oneLife", {category(QStringLiteral("Life"), BucketTemplate::life)}, BucketTemplate::life,
                       QStringLiteral("Life 2")},
        TemplateNaming{"renamedLifeStillCounts",
                       {category(QStringLiteral("Family"), BucketTemplate::life),
                        category(QStringLiteral("Life 2"), BucketTemplate::life)},
                       BucketTemplate::life, QStringLiteral("Life 3")},
        TemplateNaming{"aCustomCategoryCountsAsOther", {BucketEdits::custom(QStringLiteral("Clubs"))},
                       BucketTemplate::other, QStringLiteral("Other 2")},
        TemplateNaming{"namesAreNotCounted", {category(QStringLiteral("Daily"), BucketTemplate::other)},
                       BucketTemplate::daily, QStringLiteral("Daily")},
        // With Life gone and Life 2 left, the next Life is a second "Life 2": names may repeat.
        TemplateNaming{"nameMayRepeat", {category(QStringLiteral("Life 2"), BucketTemplate::life)},
                       BucketTemplate::life, QStringLiteral("Life 2")}),
    [](const testing::TestParamInfo<TemplateNaming> &info) { return std::string(info.param.name); });

TEST(BucketEdits, ATemplateCategoryGetsItsDefaultSubBucketsWithFreshIds)
{
    const BucketCategory life = BucketEdits::fromTemplate({}, BucketTemplate::life);
    EXPECT_THAT(subNamesOf(life), ElementsAre("Work", "Home", "Money", "Shopping", "Travel", "Fun"));
    // A set drops repeats, so reaching 7 proves that the category's own id and those of its six
    // sub-buckets are all different.
    QSet<QUuid> ids{life.id};
    for (const BucketSubItem &item : life.subBuckets)
        ids.insert(item.id);
    EXPECT_EQ(ids.size(), 7);
    // A second call with the same input must not reuse the id, or two categories from one template
    // could not be told apart.
    EXPECT_NE(BucketEdits::fromTemplate({}, BucketTemplate::life).id, life.id);
}

TEST(BucketEdits, ACustomCategoryIsTrimmedEmptyAndNamedWhenBlank)
{
    const BucketCategory named = BucketEdits::custom(QStringLiteral("  Clubs\n"));
    EXPECT_EQ(named.name, QStringLiteral("Clubs"));
    EXPECT_EQ(named.bucketTemplate, BucketTemplate::other);
    EXPECT_TRUE(named.subBuckets.isEmpty());
    // The no-break space counts as white space as well. Trimming therefore leaves nothing, and the
    // default name is used instead of an empty one.
    EXPECT_EQ(BucketEdits::custom(QStringLiteral(" \t\u00A0\n")).name, QStringLiteral("New Category"));
}

// --- Sub-buckets ---------------------------------------------------------------------------------

TEST(BucketEdits, AddingASubBucketTrimsAcceptsRepeatsAndRefusesBlankOrUnknown)
{
    QList<BucketCategory> categories{category(QStringLiteral("Life"), BucketTemplate::life)};
    // Kept as a copy, so the calls below do not depend on a reference into the list they modify.
    const QUuid id = categories[0].id;
    // Each refusal has one cause: first a blank name for a known category, then a good name for an
    // unknown one. The list is checked afterwards, because returning false must also mean that
    // nothing was added.
    EXPECT_FALSE(BucketEdits::addSub(categories, id, QStringLiteral("   ")));
    EXPECT_FALSE(BucketEdits::addSub(categories, QUuid::createUuid(), QStringLiteral("Home")));
    EXPECT_TRUE(categories[0].subBuckets.isEmpty());

    EXPECT_TRUE(BucketEdits::addSub(categories, id, QStringLiteral(" Home ")));
    // After trimming, this is the same name as the one just added. Repeats are allowed, so the id
    // is what tells the two apart, and the last check makes sure they differ.
    EXPECT_TRUE(BucketEdits::addSub(categories, id, QStringLiteral("Home")));
    EXPECT_THAT(subNamesOf(categories[0]), ElementsAre("Home", "Home"));
    EXPECT_NE(categories[0].subBuckets[0].id, categories[0].subBuckets[1].id);
}

TEST(BucketEdits, RenamesStoreTheTextAsGivenAndLookOnlyInsideTheCategory)
{
    const BucketSubItem inOther = sub(QStringLiteral("Elsewhere"));
    QList<BucketCategory> categories{category(QStringLiteral("A"), BucketTemplate::other, {sub(QStringLiteral("x"))}),
                                     category(QStringLiteral("B"), BucketTemplate::other, {inOther})};
    // Unlike adding, renaming does not trim, and it accepts an empty text for a sub-bucket. A
    // caller that wants clean names has to tidy them before the call.
    EXPECT_TRUE(BucketEdits::renameCategory(categories, categories[0].id, QStringLiteral(" spaced ")));
    EXPECT_EQ(categories[0].name, QStringLiteral(" spaced "));
    EXPECT_TRUE(BucketEdits::renameSub(categories, categories[0].id, categories[0].subBuckets[0].id, QString()));
    EXPECT_EQ(categories[0].subBuckets[0].name, QString());
    // The sub-bucket exists, but under B, while the call names A. The search must stay inside the
    // given category, so this fails and the item in B keeps its name.
    EXPECT_FALSE(BucketEdits::renameSub(categories, categories[0].id, inOther.id, QStringLiteral("y")));
    EXPECT_EQ(categories[1].subBuckets[0].name, QStringLiteral("Elsewhere"));
    EXPECT_FALSE(BucketEdits::renameCategory(categories, QUuid::createUuid(), QStringLiteral("z")));
}

// --- Order -----------------------------------------------------------------------------------------

struct Move {
    const char *name;
    int dragged; // index into A B C D, or -1 for an unknown id
    int target;
    // The expected return value: true when the order was altered, false when the list was left as
    // it was.
    bool changes;
    QStringList expected;
};

class MoveAbove : public testing::TestWithParam<Move> {};

TEST_P(MoveAbove, PutsTheDraggedCategoryDirectlyAboveTheTarget)
{
    QList<BucketCategory> categories{category(QStringLiteral("A")), category(QStringLiteral("B")),
                                     category(QStringLiteral("C")), category(QStringLiteral("D"))};
    // A negative index yields a new random id that matches nothing in the list, standing for a
    // category that is no longer there.
    const auto idAt = [&](int index) { return index < 0 ? QUuid::createUuid() : categories[index].id; };
    // Both ids are taken before the move, since the indexes refer to the starting order A B C D.
    const QUuid dragged = idAt(GetParam().dragged);
    const QUuid target = idAt(GetParam().target);
    EXPECT_EQ(BucketEdits::moveAbove(categories, dragged, target), GetParam().changes);
    EXPECT_EQ(namesOf(categories), GetParam().expected);
}

// Moving down shows why the target's position has to be looked up after the dragged category is
// taken out: without A the list is B C D, C is at index 1, and inserting there gives B A C D. The
// old index 2 would give B C A D. An unknown target sends the dragged category to the end and
// still counts as a change, whereas an unknown dragged id leaves everything alone.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveAbove,
    testing::Values(Move{"down", 0, 2, true, {"B", "A", "C", "D"}}, Move{"up", 3, 1, true, {"A", "D", "B", "C"}},
                    Move{"ontoItself", 1, 1, false, {"A", "B", "C", "D"}},
                    Move{"goneTargetGoesLast", 1, -1, true, {"A", "C", "D", "B"}},
                    Move{"unknownDragged", -1, 0, false, {"A", "B", "C", "D"}}),
    [](const testing::TestParamInfo<Move> &info) { return std::string(info.param.name); });

TEST(BucketEdits, MovingToTopChangesNothingForTheFirstOrAnUnknownCategory)
{
    QList<BucketCategory> categories{category(QStringLiteral("A")), category(QStringLiteral("B")),
                                     category(QStringLiteral("C"))};
    // The first category is already on top, so the result is false just as for an unknown id; a
    // caller cannot tell the two cases apart.
    EXPECT_FALSE(BucketEdits::moveToTop(categories, categories[0].id));
    EXPECT_FALSE(BucketEdits::moveToTop(categories, QUuid::createUuid()));
    EXPECT_TRUE(BucketEdits::moveToTop(categories, categories[2].id));
    // The others keep their relative order: C is lifted out and put in front of A and B, not
    // swapped with A.
    EXPECT_THAT(namesOf(categories), ElementsAre("C", "A", "B"));
}

TEST(BucketEdits, TogglingFlipsOnlyTheFirstMatch)
{
    QList<BucketCategory> categories{category(QStringLiteral("A")), category(QStringLiteral("B"))};
    EXPECT_TRUE(BucketEdits::toggleCollapsed(categories, categories[1].id));
    EXPECT_TRUE(categories[1].isCollapsed);
    EXPECT_FALSE(categories[0].isCollapsed);
    // True again although the category is now expanded: the result says that the id was found, not
    // which state it ended up in.
    EXPECT_TRUE(BucketEdits::toggleCollapsed(categories, categories[1].id));
    EXPECT_FALSE(categories[1].isCollapsed);
    EXPECT_FALSE(BucketEdits::toggleCollapsed(categories, QUuid::createUuid()));
}

// --- Removal and filing ----------------------------------------------------------------------------

TEST(BucketEdits, RemovingACategoryGivesItsSubBucketIds)
{
    const BucketSubItem hot = sub(QStringLiteral("Hot"));
    const BucketSubItem fresh = sub(QStringLiteral("Fresh"));
    QList<BucketCategory> categories{category(QStringLiteral("Daily"), BucketTemplate::daily, {hot, fresh}),
                                     category(QStringLiteral("Life"), BucketTemplate::life, {sub(QStringLiteral("Work"))})};
    // An unknown id gives no set at all, which differs from an empty set for a category that was
    // removed but had no sub-buckets.
    EXPECT_FALSE(BucketEdits::removeCategory(categories, QUuid::createUuid()).has_value());
    const std::optional<QSet<QUuid>> removed = BucketEdits::removeCategory(categories, categories[0].id);
    ASSERT_TRUE(removed.has_value());
    // The set holds the ids from the removed category alone; Work, which belongs to Life, is not
    // in it.
    EXPECT_EQ(*removed, (QSet<QUuid>{hot.id, fresh.id}));
    EXPECT_THAT(namesOf(categories), ElementsAre("Life"));
    EXPECT_FALSE(BucketEdits::holdsSub(categories, hot.id));
    // Index 0 now means Life, because Daily was taken out of the list above.
    EXPECT_TRUE(BucketEdits::holdsSub(categories, categories[0].subBuckets[0].id));
}

TEST(BucketEdits, RemovingASubBucketNeedsOnlyItsCategory)
{
    const BucketSubItem home = sub(QStringLiteral("Home"));
    QList<BucketCategory> categories{category(QStringLiteral("Life"), BucketTemplate::life, {home, sub(QStringLiteral("Fun"))})};
    // The sub-bucket id is valid, but the category is unknown, so nothing may be removed; the size
    // check confirms it.
    EXPECT_FALSE(BucketEdits::removeSub(categories, QUuid::createUuid(), home.id));
    EXPECT_EQ(categories[0].subBuckets.size(), 2);
    EXPECT_TRUE(BucketEdits::removeSub(categories, categories[0].id, home.id));
    EXPECT_THAT(subNamesOf(categories[0]), ElementsAre("Fun"));
    // The messages still filed under an id the category no longer holds must be released too.
    EXPECT_TRUE(BucketEdits::removeSub(categories, categories[0].id, home.id));
}

TEST(BucketEdits, FiledMessagesAreFoundInEveryFolder)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // Five messages, of which the last is never assigned to a bucket; it must not turn up in any
    // of the results.
    QList<MailMessage> messages(5);
    messages[0].bucketSubId = a;
    messages[1].bucketSubId = b;
    messages[2].bucketSubId = a;
    // Messages in the trash and in the mindful folder are counted like the others, so a bucket's
    // count covers more than one folder.
    messages[2].folder = MailFolder::trash;
    messages[3].bucketSubId = a;
    messages[3].folder = MailFolder::mindful;
    EXPECT_EQ(BucketEdits::filedCount(messages, a), 3);
    EXPECT_EQ(BucketEdits::filedCount(messages, QUuid::createUuid()), 0);
    // Positions are indexes into the message list in ascending order. For a they are 0, 2 and 3,
    // which agrees with the count of 3; adding b brings in 1 at its place in the order, not at the
    // end.
    EXPECT_THAT(BucketEdits::filedPositions(messages, {a}), ElementsAre(0, 2, 3));
    EXPECT_THAT(BucketEdits::filedPositions(messages, {a, b}), ElementsAre(0, 1, 2, 3));
    // An empty set of ids selects nothing, not even the message without a bucket.
    EXPECT_TRUE(BucketEdits::filedPositions(messages, {}).isEmpty());
}

} // namespace

} // namespace bucket_edits_test
