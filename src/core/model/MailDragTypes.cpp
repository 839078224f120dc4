#include "core/model/MailDragTypes.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"

namespace tavix {
namespace {

const QString messageIdKey = QStringLiteral("messageId");
const QString categoryIdKey = QStringLiteral("categoryId");
const QString sectionKey = QStringLiteral("section");

QJsonObject oneString(const QString &key, const QString &value)
{
    return json::Writer().set(key, value).object();
}

QString readOneString(const QJsonValue &value, const QString &key, const QString &what)
{
    return json::Reader::of(value, what).requiredString(key);
}

} // namespace

QJsonObject MailMessageDrag::toJson() const
{
    return oneString(messageIdKey, messageId);
}

MailMessageDrag MailMessageDrag::fromJson(const QJsonValue &value)
{
    return MailMessageDrag{readOneString(value, messageIdKey, QStringLiteral("message drag"))};
}

bool operator==(const MailMessageDrag &a, const MailMessageDrag &b)
{
    return record::sameText(a.messageId, b.messageId);
}

size_t qHash(const MailMessageDrag &drag, size_t seed)
{
    return record::Hasher(seed).add(drag.messageId).result();
}

BucketCategoryDrag BucketCategoryDrag::category(const QUuid &categoryId)
{
    return BucketCategoryDrag{json::uuidString(categoryId)};
}

QJsonObject BucketCategoryDrag::toJson() const
{
    return oneString(categoryIdKey, categoryId);
}

BucketCategoryDrag BucketCategoryDrag::fromJson(const QJsonValue &value)
{
    return BucketCategoryDrag{readOneString(value, categoryIdKey, QStringLiteral("category drag"))};
}

bool operator==(const BucketCategoryDrag &a, const BucketCategoryDrag &b)
{
    return record::sameText(a.categoryId, b.categoryId);
}

size_t qHash(const BucketCategoryDrag &drag, size_t seed)
{
    return record::Hasher(seed).add(drag.categoryId).result();
}

QJsonObject SidebarSectionDrag::toJson() const
{
    return oneString(sectionKey, section);
}

SidebarSectionDrag SidebarSectionDrag::fromJson(const QJsonValue &value)
{
    return SidebarSectionDrag{readOneString(value, sectionKey, QStringLiteral("section drag"))};
}

bool operator==(const SidebarSectionDrag &a, const SidebarSectionDrag &b)
{
    return record::sameText(a.section, b.section);
}

size_t qHash(const SidebarSectionDrag &drag, size_t seed)
{
    return record::Hasher(seed).add(drag.section).result();
}

} // namespace tavix
