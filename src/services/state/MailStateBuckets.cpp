#include "services/state/MailState.h"

#include "core/store/BucketStore.h"
#include "services/state/BucketEdits.h"

namespace tavix {

qint64 MailState::bucketMessageCount(const QUuid &subId) const
{
    // Kept by the change hook: the sidebar asks once per bucket row on every redraw.
    return m_tally.filedCount(subId);
}

bool MailState::bucketExists(const QUuid &subId) const
{
    return BucketEdits::holdsSub(m_bucketCategories, subId);
}

void MailState::addBucketCategory(BucketTemplate bucketTemplate)
{
    QList<BucketCategory> categories = m_bucketCategories;
    categories.append(BucketEdits::fromTemplate(categories, bucketTemplate));
    commitBucketCategories(std::move(categories));
}

void MailState::addCustomBucketCategory(const QString &name)
{
    QList<BucketCategory> categories = m_bucketCategories;
    categories.append(BucketEdits::custom(name));
    commitBucketCategories(std::move(categories));
}

void MailState::addBucketSub(const QUuid &categoryId, const QString &name)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (BucketEdits::addSub(categories, categoryId, name))
        commitBucketCategories(std::move(categories));
}

void MailState::moveBucketCategory(const QUuid &draggedId, const QUuid &aboveTargetId)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (BucketEdits::moveAbove(categories, draggedId, aboveTargetId))
        commitBucketCategories(std::move(categories));
}

void MailState::moveBucketCategoryToTop(const QUuid &categoryId)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (BucketEdits::moveToTop(categories, categoryId))
        commitBucketCategories(std::move(categories));
}

void MailState::toggleBucketCategoryCollapsed(const QUuid &categoryId)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (BucketEdits::toggleCollapsed(categories, categoryId))
        commitBucketCategories(std::move(categories));
}

void MailState::renameBucketCategory(const QUuid &categoryId, const QString &name)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (BucketEdits::renameCategory(categories, categoryId, name))
        commitBucketCategories(std::move(categories));
}

void MailState::renameBucketSub(const QUuid &categoryId, const QUuid &subId, const QString &name)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (BucketEdits::renameSub(categories, categoryId, subId, name))
        commitBucketCategories(std::move(categories));
}

void MailState::deleteBucketCategory(const QUuid &categoryId)
{
    QList<BucketCategory> categories = m_bucketCategories;
    const std::optional<QSet<QUuid>> removed = BucketEdits::removeCategory(categories, categoryId);
    if (!removed)
        return;
    setBucketCategories(std::move(categories));
    unfileMessages(*removed);
    BucketStore::save(m_bucketCategories);
}

void MailState::deleteBucketSub(const QUuid &categoryId, const QUuid &subId)
{
    QList<BucketCategory> categories = m_bucketCategories;
    if (!BucketEdits::removeSub(categories, categoryId, subId))
        return;
    setBucketCategories(std::move(categories));
    unfileMessages({subId});
    BucketStore::save(m_bucketCategories);
}

void MailState::commitBucketCategories(QList<BucketCategory> categories)
{
    setBucketCategories(std::move(categories));
    BucketStore::save(m_bucketCategories);
}

// Filing is local to this machine, so nothing goes to a server; the cache is written even when no
// message was filed there.
void MailState::unfileMessages(const QSet<QUuid> &subIds)
{
    updateMessages(BucketEdits::filedPositions(m_messages, subIds),
                   [](MailMessage &message) { message.bucketSubId.reset(); });
    if (m_selectedBucketSubId && subIds.contains(*m_selectedBucketSubId))
        setSelectedBucketSubId(std::nullopt);
    persistCachedMessages();
}

} // namespace tavix
