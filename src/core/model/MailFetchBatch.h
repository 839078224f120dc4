#pragma once

// What one account fetch brings back: the messages with a warning naming the folders that failed,
// the UIDVALIDITY values the SELECTs reported, and the window of server UIDs each folder's listing
// saw.

#include "core/model/MailModels.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tavix {

// What one SELECT reported about a folder's UIDVALIDITY during an account fetch. Only `folder`
// and `validity` are stored; `changed` (a different value was stored before) is for the sync.
struct FolderValidityUpdate {
    MailFolder folder = MailFolder::inbox;
    quint32 validity = 0;
    bool changed = false;

    friend bool operator==(const FolderValidityUpdate &, const FolderValidityUpdate &) = default;
};

// Which server UIDs one listing of a folder covered. From `coveredFrom` upwards the listing holds
// every UID of the folder's search; below it only the date search was consulted.
struct ServerUIDWindow {
    QSet<qint64> uids{};
    std::optional<qint64> coveredFrom{};
    QSet<qint64> confirmedMissing{}; // the listing leaves it empty
    // Every UID the folder's listing found, when it asked for all of them: a cached UID outside
    // it is gone from the server.
    std::optional<QSet<qint64>> everyUID{};
    // The folder's next UID when it was selected for the listing. A cached UID at or above it was
    // given after the listing began (a move of ours that ran meanwhile), so the listing cannot
    // tell whether it is gone.
    std::optional<qint64> uidNext{};

    // The newest UIDs together with those of the date search; `coveredFrom` is the smallest newest
    // UID, absent without any.
    static ServerUIDWindow searched(const QList<qint64> &newest, const QList<qint64> &older);
    // Whether a cached UID of the folder is gone from the server, as far as this listing can tell.
    bool localUIDWasDeleted(qint64 uid) const;
    // The checked UIDs the server did not report, and with a next UID those at or above it, which
    // cannot exist yet whatever the search said. Duplicates and order do not matter.
    static QSet<qint64> absentUIDs(const QList<qint64> &checked, const QList<qint64> &found,
                                   std::optional<qint64> uidNext);

    friend bool operator==(const ServerUIDWindow &, const ServerUIDWindow &) = default;
};

// Where a folder's flags stood on a server with CONDSTORE: the HIGHESTMODSEQ its SELECT reported
// under that UIDVALIDITY, once the flags of every cached message of the folder were read.
struct FolderModSeq {
    quint32 validity = 0;
    qint64 modSeq = 0;

    friend bool operator==(const FolderModSeq &, const FolderModSeq &) = default;
};

struct MailFetchBatch {
    // Folder after folder: a folder's new messages, then its held ones with fresh flags; a folder
    // that failed contributes its saved messages.
    QList<MailMessage> messages{};
    std::optional<QString> warning{}; // names the folders that failed
    QList<FolderValidityUpdate> validityUpdates{};
    QMap<MailFolder, ServerUIDWindow> uidWindows{};
    // Per folder refreshed on a server with CONDSTORE: what the next refresh asks changes since.
    QMap<MailFolder, FolderModSeq> modSeqs{};

    friend bool operator==(const MailFetchBatch &, const MailFetchBatch &) = default;
};

} // namespace tavix
