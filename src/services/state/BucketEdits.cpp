/*
 * Changes a caller's category list in place and finds the target afresh by id on each call, so no
 * position or pointer needs to outlive an edit. One finder hands out a pointer for changes inside
 * a category, the other a position for changes of order. New categories are only returned; the
 * caller inserts them. Removing a category takes two steps, because messages are not touched here:
 * removeCategory returns the ids of the lost sub-buckets, and filedPositions finds the messages
 * that still carry them.
 */
#include "services/state/BucketEdits.h"

#include "core/base/TextSemantics.h"

#include <algorithm>

namespace tavix::BucketEdits {

namespace {

// The pointer leads into the list itself and dangles once items are inserted or removed. The
// non-const begin() detaches a shared QList first, so writing through the pointer does not reach
// other copies.
BucketCategory *findCategory(QList<BucketCategory> &categories, const QUuid &categoryId)
{
    const auto found = std::find_if(categories.begin(), categories.end(),
                                    [&](const BucketCategory &category) { return category.id == categoryId; });
    return found == categories.end() ? nullptr : &*found;
}

qsizetype indexOf(const QList<BucketCategory> &categories, const QUuid &categoryId)
{
    const auto found = std::find_if(categories.cbegin(), categories.cend(),
                                    [&](const BucketCategory &category) { return category.id == categoryId; });
    return found == categories.cend() ? -1 : found - categories.cbegin();
}

} // namespace

BucketCategory fromTemplate(const QList<BucketCategory> &categories, BucketTemplate bucketTemplate)
{
    const auto sameTemplate = std::count_if(categories.cbegin(), categories.cend(), [&](const BucketCategory &category) {
        return category.bucketTemplate == bucketTemplate;
    });
    QString name = defaultCategoryName(bucketTemplate);
    // The count includes only existing categories, hence the plus one: with two Life categories in
    // the list the next is "Life 3", and with none the bare name is used.
    if (sameTemplate > 0)
        name += QLatin1Char(' ') + QString::number(sameTemplate + 1);
    return BucketCategory::make({.id = QUuid::createUuid(), .name = name, .bucketTemplate = bucketTemplate});
}

BucketCategory custom(const QString &name)
{
    QString trimmed = text::trimmedWhitespaceAndNewlines(name);
    if (trimmed.isEmpty())
        trimmed = QStringLiteral("New Category");
    // The empty sub-bucket list is passed explicitly; fromTemplate leaves that field out and so
    // leaves its value to make.
    return BucketCategory::make({.id = QUuid::createUuid(),
                                 .name = std::move(trimmed),
                                 .bucketTemplate = BucketTemplate::other,
                                 .subBuckets = QList<BucketSubItem>{}});
}

bool addSub(QList<BucketCategory> &categories, const QUuid &categoryId, const QString &name)
{
    QString trimmed = text::trimmedWhitespaceAndNewlines(name);
    // A blank name is refused here, whereas custom puts a default in its place.
    if (trimmed.isEmpty())
        return false;
    BucketCategory *category = findCategory(categories, categoryId);
    if (!category)
        return false;
    // Each sub-bucket gets a fresh id, so two with the same name stay distinct.
    category->subBuckets.append(BucketSubItem{QUuid::createUuid(), std::move(trimmed)});
    return true;
}

bool moveAbove(QList<BucketCategory> &categories, const QUuid &draggedId, const QUuid &targetId)
{
    // Must come first: once the dragged category is taken out, a target with the same id would not
    // be found and the category would land at the end.
    if (draggedId == targetId)
        return false;
    const qsizetype from = indexOf(categories, draggedId);
    if (from < 0)
        return false;
    BucketCategory dragged = categories.takeAt(from);
    // Looked up after the removal, which shifts later items down by one. Dragging A above C in A,
    // B, C leaves B, C with C at 1, giving B, A, C; the earlier index 2 would put A last.
    const qsizetype target = indexOf(categories, targetId);
    categories.insert(target < 0 ? categories.size() : target, std::move(dragged));
    return true;
}

bool moveToTop(QList<BucketCategory> &categories, const QUuid &categoryId)
{
    const qsizetype from = indexOf(categories, categoryId);
    // Covers both a missing category (-1) and one that is already first (0).
    if (from <= 0)
        return false;
    categories.move(from, 0);
    return true;
}

bool toggleCollapsed(QList<BucketCategory> &categories, const QUuid &categoryId)
{
    BucketCategory *category = findCategory(categories, categoryId);
    if (!category)
        return false;
    category->isCollapsed = !category->isCollapsed;
    return true;
}

bool renameCategory(QList<BucketCategory> &categories, const QUuid &categoryId, const QString &name)
{
    BucketCategory *category = findCategory(categories, categoryId);
    if (!category)
        return false;
    category->name = name;
    return true;
}

bool renameSub(QList<BucketCategory> &categories, const QUuid &categoryId, const QUuid &subId, const QString &name)
{
    BucketCategory *category = findCategory(categories, categoryId);
    if (!category)
        return false;
    // Only the named category is searched, so a sub-bucket that sits in another one is not found.
    const auto sub = std::find_if(category->subBuckets.begin(), category->subBuckets.end(),
                                  [&](const BucketSubItem &item) { return item.id == subId; });
    if (sub == category->subBuckets.end())
        return false;
    sub->name = name;
    return true;
}

std::optional<QSet<QUuid>> removeCategory(QList<BucketCategory> &categories, const QUuid &categoryId)
{
    const BucketCategory *category = findCategory(categories, categoryId);
    if (!category)
        return std::nullopt;
    QSet<QUuid> subIds;
    // The ids are collected before the removal, because the category pointer leads into the list
    // that removeIf is about to change.
    for (const BucketSubItem &item : category->subBuckets)
        subIds.insert(item.id);
    categories.removeIf([&](const BucketCategory &each) { return each.id == categoryId; });
    // A category without sub-buckets gives an empty set, which is not the same as the nullopt for
    // an unknown id.
    return subIds;
}

bool removeSub(QList<BucketCategory> &categories, const QUuid &categoryId, const QUuid &subId)
{
    BucketCategory *category = findCategory(categories, categoryId);
    if (!category)
        return false;
    // Messages filed here keep the removed id until the caller clears it.
    category->subBuckets.removeIf([&](const BucketSubItem &item) { return item.id == subId; });
    return true;
}

bool holdsSub(const QList<BucketCategory> &categories, const QUuid &subId)
{
    return std::any_of(categories.cbegin(), categories.cend(), [&](const BucketCategory &category) {
        return std::any_of(category.subBuckets.cbegin(), category.subBuckets.cend(),
                           [&](const BucketSubItem &item) { return item.id == subId; });
    });
}

qint64 filedCount(const QList<MailMessage> &messages, const QUuid &subId)
{
    // An unfiled message holds an empty optional, which equals no id, so it is not counted.
    return std::count_if(messages.cbegin(), messages.cend(),
                         [&](const MailMessage &message) { return message.bucketSubId == subId; });
}

QList<qsizetype> filedPositions(const QList<MailMessage> &messages, const QSet<QUuid> &subIds)
{
    QList<qsizetype> positions;
    // Positions come out in ascending order and fit the list only as long as it is unchanged.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].bucketSubId && subIds.contains(*messages[i].bucketSubId))
            positions.append(i);
    }
    return positions;
}

} // namespace tavix::BucketEdits
