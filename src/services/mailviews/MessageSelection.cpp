#include "services/mailviews/MessageSelection.h"

#include "services/mailviews/TavixSpecialView.h"

#include <algorithm>

namespace tavix::MessageSelection {

ClickAction clickAction(int clickCount, ClickModifiers modifiers)
{
    if (clickCount > 1)
        return ClickAction::openInOwnWindow;
    if (modifiers.command)
        return ClickAction::toggle;
    if (modifiers.shift)
        return ClickAction::extend;
    return ClickAction::open;
}

qsizetype rowOf(qsizetype count, const RowId &rowId, const QString &id)
{
    for (qsizetype row = 0; row < count; ++row) {
        if (rowId(row) == id)
            return row;
    }
    return -1;
}

std::optional<QSet<QString>> extendedSelection(qsizetype count, const RowId &rowId,
                                               const std::optional<QString> &selected,
                                               const QSet<QString> &multiSelected, const QString &clicked)
{
    const qsizetype target = rowOf(count, rowId, clicked);
    if (target < 0)
        return std::nullopt;
    // Without an open message the anchor is the multi-selected row highest in the list, so the
    // range is the same whichever order the set iterates in.
    qsizetype anchor = -1;
    if (selected) {
        anchor = rowOf(count, rowId, *selected);
    } else {
        for (qsizetype row = 0; row < count && anchor < 0; ++row) {
            if (multiSelected.contains(rowId(row)))
                anchor = row;
        }
    }
    if (anchor < 0)
        anchor = target;
    QSet<QString> extended = multiSelected;
    for (qsizetype row = std::min(anchor, target); row <= std::max(anchor, target); ++row)
        extended.insert(rowId(row));
    return extended;
}

std::optional<qsizetype> nextRow(qsizetype count, const RowId &rowId, const std::optional<QString> &selected)
{
    if (count == 0)
        return std::nullopt;
    const qsizetype row = selected ? rowOf(count, rowId, *selected) : -1;
    return row >= 0 && row < count - 1 ? row + 1 : 0;
}

std::optional<qsizetype> previousRow(qsizetype count, const RowId &rowId, const std::optional<QString> &selected)
{
    if (count == 0)
        return std::nullopt;
    const qsizetype row = selected ? rowOf(count, rowId, *selected) : -1;
    return row > 0 ? row - 1 : count - 1;
}

QStringList selectionTargets(const QSet<QString> &multiSelected, const std::optional<QString> &selected,
                             const std::function<qsizetype(const QString &)> &position)
{
    if (multiSelected.isEmpty())
        return selected ? QStringList{*selected} : QStringList{};
    // The order of the cached array, so an action meets the messages as the array holds them.
    QList<std::pair<qsizetype, QString>> keyed;
    keyed.reserve(multiSelected.size());
    for (const QString &id : multiSelected) {
        const qsizetype at = position(id);
        keyed.append({at < 0 ? std::numeric_limits<qsizetype>::max() : at, id});
    }
    std::sort(keyed.begin(), keyed.end());
    QStringList ids;
    ids.reserve(keyed.size());
    for (const auto &entry : std::as_const(keyed))
        ids.append(entry.second);
    return ids;
}

QList<SidebarSection> movedSection(QList<SidebarSection> order, SidebarSection moved, SidebarSection above)
{
    if (moved == above)
        return order;
    order.removeAll(moved);
    const qsizetype target = order.indexOf(above);
    if (target < 0)
        order.append(moved);
    else
        order.insert(target, moved);
    return order;
}

std::optional<QString> bucketSubName(const QList<BucketCategory> &categories, const QUuid &subId)
{
    for (const BucketCategory &category : categories) {
        for (const BucketSubItem &sub : category.subBuckets) {
            if (sub.id == subId)
                return sub.name;
        }
    }
    return std::nullopt;
}

std::optional<BucketCategory> bucketCategoryContaining(const QList<BucketCategory> &categories, const QUuid &subId)
{
    for (const BucketCategory &category : categories) {
        const bool holds = std::any_of(category.subBuckets.cbegin(), category.subBuckets.cend(),
                                       [&subId](const BucketSubItem &sub) { return sub.id == subId; });
        if (holds)
            return category;
    }
    return std::nullopt;
}

ListHeader listHeader(const std::optional<TavixSpecialView> &specialView, const std::optional<QUuid> &bucketSubId,
                      MailFolder folder, const QList<BucketCategory> &categories)
{
    if (specialView) {
        switch (*specialView) {
        case TavixSpecialView::snoozed:
            return {QStringLiteral("Snoozed"), QStringLiteral("clock")};
        case TavixSpecialView::followUps:
            return {QStringLiteral("Follow-ups"), QStringLiteral("flag")};
        case TavixSpecialView::allMail:
            return {QStringLiteral("All Mail"), QStringLiteral("envelope.arrow.triangle.branch")};
        case TavixSpecialView::focused:
            return {QStringLiteral("Focused"), QStringLiteral("bolt.fill")};
        }
    }
    ListHeader header{label(folder), icon(folder)};
    if (!bucketSubId)
        return header;
    if (const std::optional<QString> name = bucketSubName(categories, *bucketSubId))
        header.title = *name;
    if (const std::optional<BucketCategory> category = bucketCategoryContaining(categories, *bucketSubId))
        header.icon = icon(category->bucketTemplate);
    return header;
}

bool showsAllMailFolder(const QList<MailAccount> &accounts, const std::optional<QUuid> &selectedAccountId)
{
    if (!selectedAccountId) {
        return std::any_of(accounts.cbegin(), accounts.cend(),
                           [](const MailAccount &account) { return account.provider == MailProvider::gmail; });
    }
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(),
                                      [&](const MailAccount &a) { return a.id == *selectedAccountId; });
    return account != accounts.cend() && account->provider == MailProvider::gmail;
}

} // namespace tavix::MessageSelection
