#pragma once

// The pieces of folding one account fetch into the cached list that the store does not own:
// which folders a scope covers, the note for reset mailboxes, what a reset takes from the journal
// and the pins, where a folder's loaded history begins, and which of its older messages come back
// after a fetch that did not reach that far. Pure functions, any thread.

#include "core/base/Calendar.h"
#include "core/base/Date.h"
#include "core/mail/MailMerge.h"
#include "core/model/MailFetchBatch.h"
#include "core/model/MailFetchScope.h"
#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"
#include "core/model/StoredMessageRef.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix::FetchMerge {

using FolderSet = MailMerge::FolderSet;
// Per account, per folder, the days of older mail loaded beyond the newest messages.
using OlderMailDays = QHash<QUuid, QMap<MailFolder, qint64>>;

// Inbox, sent, drafts, trash and archive for `all`; never Starred, People or Davivov.
FolderSet folders(const MailFetchScope &scope);

// "The mailbox was reset. Reloaded Archive, Sent from the server.": labels in ascending order.
QString resetNote(const FolderSet &resetFolders);

// Whether the id names this account and one of the folders; ids that do not parse never do.
bool namesFolderOf(const QString &messageId, const QUuid &accountId, const FolderSet &folders);
QList<MailMutation> withoutFolders(const QList<MailMutation> &pending, const QUuid &accountId,
                                   const FolderSet &folders);
QSet<QString> withoutFolders(const QSet<QString> &ids, const QUuid &accountId, const FolderSet &folders);

// The start of the widest loaded window of the given folders, or nothing without one.
std::optional<Date> historyFloor(const OlderMailDays &days, const QUuid &accountId, const FolderSet &folders, Date now,
                                 const Calendar &calendar);
// Per folder with loaded days, where its window starts: what a fetch lists beyond its newest mail.
QMap<MailFolder, Date> historySince(const OlderMailDays &days, const QUuid &accountId, Date now,
                                    const Calendar &calendar);
// Ids of cached messages inside their folder's loaded window: the trim keeps them.
QSet<QString> historyPinnedIds(const QList<MailMessage> &messages, const OlderMailDays &days, Date now,
                               const Calendar &calendar);

// The account's cached messages of the scope at or after the floor, taken before the merge.
// What a fetch of `folders` matches against the server: the account's messages shown in those
// folders, and those whose ids name one of them (moved elsewhere here, not yet on the server).
// Davivov copies are never matched. Any thread.
QList<MailMessage> matchedByFetch(const QList<MailMessage> &messages, const QUuid &accountId, const FolderSet &folders);
// The same test one message at a time, for a walk that copies only what it keeps.
class FetchMatch {
public:
    FetchMatch(const QUuid &accountId, FolderSet folders);
    bool operator()(const MailMessage &message) const;

private:
    QUuid m_accountId;
    FolderSet m_folders;
    StoredMessageRef::Reader m_read;
};

QList<MailMessage> historyCandidates(const QList<MailMessage> &messages, const QUuid &accountId,
                                     const FolderSet &scopeFolders, std::optional<Date> floor);
// The candidates the merge dropped that come back, in order: none when the fetch itself reached back
// to about the floor; never one `present` in the merged list or shown gone by its folder's listing.
QList<MailMessage> historyToRestore(const QList<MailMessage> &candidates, std::optional<Date> floor,
                                    const QList<MailMessage> &fetched, const FolderSet &scopeFolders,
                                    const QMap<MailFolder, ServerUIDWindow> &uidWindows,
                                    const std::function<bool(const QString &)> &present);
// The merged list with the candidates the merge dropped put back, unless the fetch itself reached
// back to about the floor or the folder's listing shows them gone. Nothing when none comes back.
std::optional<QList<MailMessage>> restoreHistory(const QList<MailMessage> &merged,
                                                 const QList<MailMessage> &candidates, std::optional<Date> floor,
                                                 const QList<MailMessage> &fetched, const FolderSet &scopeFolders,
                                                 const QMap<MailFolder, ServerUIDWindow> &uidWindows);

// Newest first, stable: on equal dates earlier messages stay first.
void sortNewestFirst(QList<MailMessage> &messages);

} // namespace tavix::FetchMerge
