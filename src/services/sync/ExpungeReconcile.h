#pragma once

// Which cached messages the expunge check asks the server about, in which order the folders go,
// and which message ids the UIDs the server no longer holds stand for. Pure functions.

#include "core/mail/MailMerge.h"
#include "core/model/MailModels.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

namespace tavix::ExpungeReconcile {

struct CachedUIDs {
    // Per folder, the UIDs of its cached messages in list order.
    QMap<MailFolder, QList<qint64>> uidsByFolder;
    // The id of the cached message of each folder and UID.
    QMap<MailFolder, QHash<qint64, QString>> idByUID;
};

// The account's cached messages of the scope whose id names their current folder. A message moved
// locally still carries the old folder's id until the server move is replayed, so it is left out;
// so are Davivov copies and demo mail, whose ids name no UID.
CachedUIDs collect(const QList<MailMessage> &messages, const QUuid &accountId, const MailMerge::FolderSet &scope);

// Archive, drafts, sent, trash, inbox, then any other folder; only folders with UIDs.
QList<MailFolder> checkOrder(const CachedUIDs &cached);

// The ids of the given folder's cached messages whose UIDs are gone; unknown UIDs are ignored.
QSet<QString> goneIds(const CachedUIDs &cached, MailFolder folder, const QSet<qint64> &goneUIDs);

} // namespace tavix::ExpungeReconcile
