/*
 * Builds, stores, compares and hashes the categories of the filing scheme and their sub-buckets. A
 * template supplies the standard wording and symbol, and make() falls back on it where the caller
 * leaves out the name or the sub-bucket list. toJson() and fromJson() use the same keys, so ids
 * come back as they were written. Equality and hashing go over the same fields.
 */
#include "core/model/BucketModels.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"

namespace tavix {

QString defaultCategoryName(BucketTemplate bucketTemplate)
{
    switch (bucketTemplate) {
    case BucketTemplate::daily:
        return QStringLiteral("Daily");
    case BucketTemplate::life:
        return QStringLiteral("Life");
    case BucketTemplate::projects:
        return QStringLiteral("Projects");
    case BucketTemplate::other:
        return QStringLiteral("Other");
    }
    // The switch has no default label, so a compiler that checks enum switches can point out a
    // template left out here; only a value outside the four gets this far.
    return QString();
}

QString icon(BucketTemplate bucketTemplate)
{
    switch (bucketTemplate) {
    case BucketTemplate::daily:
        return QStringLiteral("sun.max.fill");
    case BucketTemplate::life:
        return QStringLiteral("heart.fill");
    case BucketTemplate::projects:
        return QStringLiteral("hammer.fill");
    case BucketTemplate::other:
        return QStringLiteral("ellipsis.circle.fill");
    }
    return QString();
}

// The order given here becomes the display order, since make() appends in sequence. Names repeat
// between templates ("Home" is under both life and projects), so a sub-bucket has to be told apart
// by id.
QStringList defaultSubBucketNames(BucketTemplate bucketTemplate)
{
    switch (bucketTemplate) {
    case BucketTemplate::daily:
        return {QStringLiteral("Hot"), QStringLiteral("Fresh"), QStringLiteral("Waiting"), QStringLiteral("Read Later")};
    case BucketTemplate::life:
        return {QStringLiteral("Work"),     QStringLiteral("Home"),   QStringLiteral("Money"),
                QStringLiteral("Shopping"), QStringLiteral("Travel"), QStringLiteral("Fun")};
    case BucketTemplate::projects:
        return {QStringLiteral("Alpha"), QStringLiteral("Side"), QStringLiteral("Home"), QStringLiteral("Other")};
    case BucketTemplate::other:
        return {QStringLiteral("Misc"), QStringLiteral("Ideas"), QStringLiteral("Follow Up"), QStringLiteral("Someday")};
    }
    return {};
}

QJsonObject BucketSubItem::toJson() const
{
    return json::Writer().set(QStringLiteral("id"), id).set(QStringLiteral("name"), name).object();
}

BucketSubItem BucketSubItem::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("sub-bucket"));
    // Braces evaluate their entries from left to right, so a value that lacks both keys is
    // reported for "id".
    return BucketSubItem{reader.requiredUuid(QStringLiteral("id")), reader.requiredString(QStringLiteral("name"))};
}

bool operator==(const BucketSubItem &a, const BucketSubItem &b)
{
    return a.id == b.id && record::sameText(a.name, b.name);
}

// Hashes only what operator== compares; a field hashed here but not compared there could give two
// equal items different hashes.
size_t qHash(const BucketSubItem &item, size_t seed)
{
    return record::Hasher(seed).add(item.id).add(item.name).result();
}

BucketCategory BucketCategory::make(Fields fields)
{
    BucketCategory category;
    // No id is created for the category itself: a caller that leaves it out gets a null one.
    category.id = fields.id;
    // Only an absent name is replaced. With the life template, no name gives "Life", while a given
    // name is kept even if it is empty.
    category.name = fields.name.value_or(defaultCategoryName(fields.bucketTemplate));
    category.bucketTemplate = fields.bucketTemplate;
    category.isCollapsed = fields.isCollapsed;
    // A list that is present but empty counts as given and yields a category without sub-buckets.
    if (fields.subBuckets) {
        category.subBuckets = std::move(*fields.subBuckets);
    } else {
        for (const QString &name : defaultSubBucketNames(fields.bucketTemplate))
            category.subBuckets.append(BucketSubItem{QUuid::createUuid(), name});
    }
    return category;
}

QList<BucketCategory> BucketCategory::defaults()
{
    QList<BucketCategory> categories;
    // `other` is left out, so a new user's set has three categories with 4, 6 and 4 sub-buckets.
    for (const BucketTemplate bucketTemplate : {BucketTemplate::daily, BucketTemplate::life, BucketTemplate::projects})
        categories.append(make({.id = QUuid::createUuid(), .bucketTemplate = bucketTemplate}));
    return categories;
}

QJsonObject BucketCategory::toJson() const
{
    QJsonArray items;
    for (const BucketSubItem &item : subBuckets)
        items.append(item.toJson());
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("template"), rawValue(bucketTemplate))
        .set(QStringLiteral("isCollapsed"), isCollapsed)
        .set(QStringLiteral("subBuckets"), QJsonValue(items))
        .object();
}

BucketCategory BucketCategory::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("category"));
    BucketCategory category;
    category.id = reader.requiredUuid(QStringLiteral("id"));
    category.name = reader.requiredString(QStringLiteral("name"));
    category.bucketTemplate = reader.requiredEnum(QStringLiteral("template"), fromRawValue<BucketTemplate>);
    category.isCollapsed = reader.requiredBool(QStringLiteral("isCollapsed"));
    category.subBuckets = reader.requiredList(QStringLiteral("subBuckets"), BucketSubItem::fromJson);
    return category;
}

// The sub-bucket lists must match in order as well as content, and collapsing a category is enough
// to make it unequal.
bool operator==(const BucketCategory &a, const BucketCategory &b)
{
    return a.id == b.id && record::sameText(a.name, b.name) && a.bucketTemplate == b.bucketTemplate
        && a.isCollapsed == b.isCollapsed && a.subBuckets == b.subBuckets;
}

size_t qHash(const BucketCategory &category, size_t seed)
{
    return record::Hasher(seed)
        .add(category.id)
        .add(category.name)
        .add(category.bucketTemplate)
        .add(category.isCollapsed)
        .add(category.subBuckets)
        .result();
}

} // namespace tavix
