#include "services/mailviews/ListFilterKey.h"

#include "core/base/RawValueEnum.h"
#include "core/base/StoredJson.h"
#include "services/mailviews/TavixSpecialView.h"

#include <QStringList>

#include <algorithm>

namespace tavix {

namespace {

QString specialViewText(const std::optional<TavixSpecialView> &view)
{
    if (!view)
        return QStringLiteral("none");
    switch (*view) {
    case TavixSpecialView::snoozed:
        return QStringLiteral("snoozed");
    case TavixSpecialView::followUps:
        return QStringLiteral("followUps");
    case TavixSpecialView::allMail:
        return QStringLiteral("allMail");
    case TavixSpecialView::focused:
        return QStringLiteral("focused");
    }
    return QStringLiteral("none");
}

QString uuidOrDash(const std::optional<QUuid> &id)
{
    return id ? json::uuidString(*id) : QStringLiteral("-");
}

bool sameFollowUpIds(const QList<FollowUpItem> &a, const QList<FollowUpItem> &b)
{
    if (a.isSharedWith(b))
        return true;
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const FollowUpItem &x, const FollowUpItem &y) { return x.messageId == y.messageId; });
}

} // namespace

bool ListFilterKeyInputs::sameKeyAs(const ListFilterKeyInputs &other) const
{
    return listGeneration == other.listGeneration && selectedFolder == other.selectedFolder
        && selectedAccountId == other.selectedAccountId && searchQuery == other.searchQuery
        && specialView == other.specialView && selectedBucketSubId == other.selectedBucketSubId
        && sameFollowUpIds(followUps, other.followUps) && vipSenders == other.vipSenders;
}

QString ListFilterKeyInputs::text() const
{
    QStringList followUpIds;
    followUpIds.reserve(followUps.size());
    for (const FollowUpItem &item : followUps)
        followUpIds.append(item.messageId);
    QStringList vips(vipSenders.cbegin(), vipSenders.cend());
    std::sort(vips.begin(), vips.end());
    return QStringList{
        QString::number(listGeneration),
        rawValue(selectedFolder),
        uuidOrDash(selectedAccountId),
        searchQuery,
        specialViewText(specialView),
        uuidOrDash(selectedBucketSubId),
        followUpIds.join(u','),
        vips.join(u','),
    }
        .join(u'|');
}

} // namespace tavix
