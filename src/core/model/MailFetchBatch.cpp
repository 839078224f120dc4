#include "core/model/MailFetchBatch.h"

#include <algorithm>

namespace tavix {

ServerUIDWindow ServerUIDWindow::searched(const QList<qint64> &newest, const QList<qint64> &older)
{
    ServerUIDWindow window;
    window.uids = QSet<qint64>(newest.cbegin(), newest.cend());
    window.uids.unite(QSet<qint64>(older.cbegin(), older.cend()));
    if (!newest.isEmpty())
        window.coveredFrom = *std::min_element(newest.cbegin(), newest.cend());
    return window;
}

bool ServerUIDWindow::localUIDWasDeleted(qint64 uid) const
{
    if (uidNext && uid >= *uidNext)
        return false;
    if (confirmedMissing.contains(uid))
        return true;
    if (everyUID)
        return !everyUID->contains(uid);
    // The server listed nothing: every cached UID of the folder is gone.
    if (uids.isEmpty())
        return confirmedMissing.isEmpty();
    if (uid > *std::max_element(uids.cbegin(), uids.cend()))
        return true;
    if (!coveredFrom || uid < *coveredFrom)
        return false;
    return !uids.contains(uid);
}

QSet<qint64> ServerUIDWindow::absentUIDs(const QList<qint64> &checked, const QList<qint64> &found,
                                         std::optional<qint64> uidNext)
{
    const QSet<qint64> present(found.cbegin(), found.cend());
    QSet<qint64> absent;
    for (const qint64 uid : checked) {
        if (!present.contains(uid) || (uidNext && uid >= *uidNext))
            absent.insert(uid);
    }
    return absent;
}

} // namespace tavix
