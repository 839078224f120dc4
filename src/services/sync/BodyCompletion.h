#pragma once

// What completing a cached message takes, decided without the store: which bodies a prefetch asks
// for, whether an opened message still lacks its body or its files, and how a downloaded or
// prefetched copy is merged into the cached one without touching its local state.

#include "core/model/MailModels.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QHash>
#include <QSet>

#include <functional>

namespace tavix::BodyCompletion {

inline constexpr qsizetype prefetchPerFolder = 20;
// A message this large or larger is left whole to the on-demand download.
inline constexpr qint64 prefetchMaxBytes = 512 * 1024;

// The server UIDs of the account's newest messages without a body, at most prefetchPerFolder per
// folder, for the inbox, sent, drafts, trash and archive. Ids that name no server message still
// count towards a folder's share; folders without a UID are left out. The `tooLarge` ids, found
// too large to prefetch before, count as fetched: they are neither asked for nor counted.
QMap<MailFolder, QList<qint64>> prefetchRequest(const QList<MailMessage> &messages, const QUuid &accountId,
                                                const QSet<QString> &tooLarge = {});
// The same for several accounts in one walk of the messages: each account's request is the one
// prefetchRequest gives it; an account with nothing to ask for has none.
QHash<QUuid, QMap<MailFolder, QList<qint64>>> prefetchRequests(const QList<MailMessage> &messages,
                                                               const QSet<QUuid> &accountIds,
                                                               const QSet<QString> &tooLarge = {});

// A prefetched copy. A cached message that got its body meanwhile wins, and so does one whose
// copy came back without a whole body: both are left alone and false is returned. Otherwise the
// body fields and attachments are taken as they are, and the preview is rebuilt only when it
// looks mangled.
bool mergePrefetched(MailMessage &cached, const MailMessage &fetched);

// A copy downloaded on demand: empty fetched bodies never replace local ones, the attachments are
// always taken, and the preview is rebuilt from the merged body unless that comes out empty.
void mergeDownloaded(MailMessage &cached, const MailMessage &fetched);

// Whether the message has a readable body: HTML, or text that is not style-sheet residue. A
// message without bodyLoaded never has one.
bool hasReadableBody(const MailMessage &message);

// Whether opening the message needs a download: its body is missing, an attachment file is, or
// its HTML refers to inline images of which no file is present. `filePresent` answers for one
// attachment id of the message.
bool needsDownload(const MailMessage &message, const std::function<bool(const QString &attachmentId)> &filePresent);

// A Davivov copy takes its source's body and attachments; its own preview and state stay.
void adoptSourceBody(MailMessage &copy, const MailMessage &source);

} // namespace tavix::BodyCompletion
