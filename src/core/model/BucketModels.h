#pragma once

// The user's own filing scheme, apart from server folders: categories that each hold named
// sub-buckets. A message is filed by pointing its `bucketSubId` at one sub-bucket, so ids must
// stay the same from run to run.

#include "core/base/RawValueEnum.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>

namespace tavix {

enum class BucketTemplate { daily, life, projects, other };

template <>
struct RawValues<BucketTemplate> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<BucketTemplate, QStringView>, 4> cases{{
        {BucketTemplate::daily, u"daily"},
        {BucketTemplate::life, u"life"},
        {BucketTemplate::projects, u"projects"},
        {BucketTemplate::other, u"other"},
    }};
};

QString defaultCategoryName(BucketTemplate bucketTemplate);
QString icon(BucketTemplate bucketTemplate);
QStringList defaultSubBucketNames(BucketTemplate bucketTemplate);

struct BucketSubItem {
    QUuid id{};
    QString name{};

    QJsonObject toJson() const;
    // Both keys are required; throws StoredFormError naming the key.
    static BucketSubItem fromJson(const QJsonValue &value);

    friend bool operator==(const BucketSubItem &a, const BucketSubItem &b);
};

size_t qHash(const BucketSubItem &item, size_t seed = 0);

struct BucketCategory {
    QUuid id{};
    QString name{};
    BucketTemplate bucketTemplate = BucketTemplate::other; // stored as "template"; gives the symbol
    bool isCollapsed = false;                              // the sidebar shows only the header
    QList<BucketSubItem> subBuckets{};                     // in display order

    // The arguments of a category; a left-out name or sub-bucket list comes from the template.
    struct Fields {
        QUuid id{};
        std::optional<QString> name{};
        BucketTemplate bucketTemplate = BucketTemplate::other;
        bool isCollapsed = false;
        std::optional<QList<BucketSubItem>> subBuckets{};
    };
    // Default sub-buckets get new random ids.
    static BucketCategory make(Fields fields);
    // Daily, Life and Projects with their default sub-buckets, all with new random ids.
    static QList<BucketCategory> defaults();

    QJsonObject toJson() const;
    // Every key is required and the template must be known; throws StoredFormError naming the key.
    static BucketCategory fromJson(const QJsonValue &value);

    friend bool operator==(const BucketCategory &a, const BucketCategory &b);
};

size_t qHash(const BucketCategory &category, size_t seed = 0);

} // namespace tavix
