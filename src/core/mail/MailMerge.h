#pragma once

// How a server fetch joins the cached message list without losing what the user did locally:
// reads, stars, filings, snoozes and moves (some still waiting in the pending-change journal),
// downloaded bodies and attachments, copies the server still lists under an old UID after a move,
// and folders whose UIDVALIDITY changed. Pure: arguments in, a new list out; any thread.

#include "core/model/MailFetchBatch.h"
#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tavix::MailMerge {

using FolderSet = std::set<MailFolder>;

struct ScopedFetch {
    QList<MailMessage> current{};  // the store's whole list: every account, every folder, Davivov
    QUuid accountId{};             // the account that was fetched
    FolderSet scopeFolders{};      // the folders the fetch covered
    QList<MailMessage> fetched{};  // the batch's messages
    QList<MailMutation> pending{}; // the whole journal
    QSet<QString> pinnedIds{};     // brought in by a server search; they stay
    FolderSet resetFolders{};      // the account's folders whose UIDVALIDITY changed in this fetch
    QSet<QString> retiredIds{};    // old ids of completed server moves, never to come back
    // The account's folders for which no UIDVALIDITY was stored before this fetch (a lost
    // uidvalidity.json): their UIDs may name other messages now, so local state is carried over
    // only to a fetched message with the same Message-ID. MailboxValidityStore::unverifiedFolders
    // computes them before the fetch stores its values.
    FolderSet unverifiedFolders{};
    // What the fetch's listing saw of each folder it reached (MailFetchBatch::uidWindows): a cached
    // message whose server UID the listing shows gone leaves, one it shows present stays.
    QMap<MailFolder, ServerUIDWindow> uidWindows{};
    // Whether the server keeps where each message lies (IMAP; not POP3, whose moves stay local): a
    // cached message shown in another folder than its id names, with no move of it pending, is
    // put back where the server has it.
    bool localFoldersYield = true;
};

// The new complete list, newest first (stable: survivors, merged, Davivov on equal dates). For
// the fetched account the covered folders hold what the fetch returned, what its listing shows
// still on the server, pinned messages and messages whose move there is still pending; reset
// folders lose every cached message, and a cached message the listing of its own folder shows gone
// leaves unless a move of it is pending. Other accounts and Davivov pass unchanged.
QList<MailMessage> applyScoped(const ScopedFetch &fetch);

// The first position of an id in the current list, -1 when absent.
using PositionOf = std::function<qsizetype(const QString &id)>;

// The list applyScoped returns, told as a change of the current one: for each position of the new
// list, either the position of a current message that stays (`layout` entry i >= 0) or a merged
// message (entry -j - 1 for `merged[j]`). Current messages that stay keep their order, so the
// change moves and replaces only what the fetch touched.
struct ScopedPlan {
    QList<MailMessage> merged{};     // the fetched messages with their local state, newest first
    std::vector<qsizetype> layout{}; // one entry per position of the new list
};

// The same result as applyScoped, as a plan; nothing when the current list is not newest first or
// when the result would reorder messages that stay (a Davivov copy before another message of the
// same date). The ids of the current list must be unique; `positionOf` finds them, so the merge
// reads only the fetched account's messages beyond one look at each message's account and date.
std::optional<ScopedPlan> planScoped(const ScopedFetch &fetch, const PositionOf &positionOf);

// The new list a plan describes.
QList<MailMessage> applyPlan(const QList<MailMessage> &current, const ScopedPlan &plan);

// The same plan with each merged message that equals the current message of its id taken from the
// current list instead, wherever that keeps the current messages in order, and the merged messages
// no longer used left out. applyPlan gives the same list for both; written, the trimmed plan
// touches only what the fetch changed (a flag refresh answers every cached message, and changes
// few of them).
ScopedPlan withoutUnchanged(ScopedPlan plan, const QList<MailMessage> &current, const PositionOf &positionOf);

// The fetched messages with the local state of the same-id messages of `from` carried over,
// followed by the local Trash and Archive messages whose move there is still pending (or whose ids
// name no server message) that the server does not show yet. `from` holds one account's messages;
// see ScopedFetch::unverifiedFolders. A local folder stands only while a move of the message is
// pending: otherwise the server's folder does.
QList<MailMessage> preserveLocalState(const QList<MailMessage> &from, const QList<MailMessage> &into,
                                      const QList<MailMutation> &pending, const FolderSet &unverifiedFolders = {});

// The messages the journal says otherwise than the cache, as the journal has them: the last read,
// star and move of each waiting change. After a kill the cache may lag behind the journal, which
// is written first; the journal is what the user last did. By id; messages it agrees with are left out.
QHash<QString, MailMessage> withPendingChanges(const QList<MailMessage> &messages, const QList<MailMutation> &pending);

// Old ids replaced by new ones after server moves; the folder follows a new server id. One lookup
// per message: chains are the caller's.
QList<MailMessage> remap(const QList<MailMessage> &messages, const QHash<QString, QString> &remaps);

} // namespace tavix::MailMerge
