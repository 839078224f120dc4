/*
 * Translates cached messages into server UIDs for an expunge check and the missing UIDs back into
 * message ids. collect fills the lists and the reverse index, checkOrder derives the folder
 * sequence from the lists, and goneIds reads the index. Use the same CachedUIDs throughout, as
 * goneIds knows only what collect recorded.
 */
#include "services/sync/ExpungeReconcile.h"

#include "core/model/StoredMessageRef.h"

namespace tavix::ExpungeReconcile {

CachedUIDs collect(const QList<MailMessage> &messages, const QUuid &accountId, const MailMerge::FolderSet &scope)
{
    CachedUIDs cached;
    const StoredMessageRef::Reader read(accountId);
    for (const MailMessage &message : messages) {
        if (message.accountId != accountId || !scope.contains(message.folder))
            continue;
        const std::optional<StoredMessageRef> ref = read(message.id);
        if (!ref || ref->folder != message.folder)
            continue;
        // Both maps are filled together, so each listed UID can be traced to an id. Should two
        // messages share a folder and UID, the list holds it twice and the index keeps the later
        // id.
        cached.uidsByFolder[ref->folder].append(ref->uid);
        cached.idByUID[ref->folder].insert(ref->uid, message.id);
    }
    return cached;
}

QList<MailFolder> checkOrder(const CachedUIDs &cached)
{
    static const QList<MailFolder> fixed{MailFolder::archive, MailFolder::drafts, MailFolder::sent, MailFolder::trash,
                                         MailFolder::inbox};
    QList<MailFolder> order;
    for (const MailFolder folder : fixed) {
        if (cached.uidsByFolder.contains(folder))
            order.append(folder);
    }
    for (auto folder = cached.uidsByFolder.cbegin(); folder != cached.uidsByFolder.cend(); ++folder) {
        if (!fixed.contains(folder.key()))
            order.append(folder.key());
    }
    return order;
}

QSet<QString> goneIds(const CachedUIDs &cached, MailFolder folder, const QSet<qint64> &goneUIDs)
{
    QSet<QString> ids;
    const QHash<qint64, QString> known = cached.idByUID.value(folder);
    for (const qint64 uid : goneUIDs) {
        if (const auto id = known.constFind(uid); id != known.cend())
            ids.insert(*id);
    }
    return ids;
}

} // namespace tavix::ExpungeReconcile
