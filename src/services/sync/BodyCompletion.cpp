/*
 * Picks the messages whose bodies are to be fetched ahead and copies fetched bodies into cached
 * messages. Both request functions group the waiting messages by folder and leave sorting,
 * limiting and the lookup of UIDs to requestOf. The merge functions differ in what they may
 * overwrite, but each one that writes a body also sets bodyLoaded, which keeps the message out of
 * later prefetch requests. The remaining checks tell whether a message can be shown as it is or
 * needs a download first.
 */
#include "services/sync/BodyCompletion.h"

#include "core/model/StoredMessageRef.h"
#include "core/text/MessagePreview.h"
#include "core/text/MojibakeRepair.h"

#include <algorithm>

namespace tavix::BodyCompletion {

namespace {

bool isEmpty(const MailBody &text)
{
    return text.isEmpty();
}

} // namespace

namespace {

using Waiting = QMap<MailFolder, QList<const MailMessage *>>;

bool waitsForBody(const MailMessage &message, const QSet<QString> &tooLarge)
{
    return !message.bodyLoaded && !tooLarge.contains(message.id);
}

QMap<MailFolder, QList<qint64>> requestOf(const Waiting &waiting)
{
    static const MailFolder folders[] = {MailFolder::inbox, MailFolder::sent, MailFolder::drafts, MailFolder::trash,
                                         MailFolder::archive};
    QMap<MailFolder, QList<qint64>> request;
    for (const MailFolder folder : folders) {
        // value() hands out a copy of the list, empty for a folder with nothing waiting, so the
        // sort leaves the grouped messages as they were.
        QList<const MailMessage *> candidates = waiting.value(folder);
        // The comparison is reversed to put the newest first. Messages with equal dates keep their
        // list order, so the same input gives the same pick.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const MailMessage *a, const MailMessage *b) { return b->date < a->date; });
        QList<qint64> uids;
        // The cut comes before the ids are read: with 25 waiting messages, 3 of the newest 20
        // without a UID, 17 UIDs are requested and none of the other 5 moves up. The minimum is
        // needed because first() must not be asked for more elements than the list has.
        for (const MailMessage *message : candidates.first(std::min(candidates.size(), prefetchPerFolder))) {
            if (const auto ref = StoredMessageRef::fromMessageId(message->id))
                uids.append(ref->uid);
        }
        if (!uids.isEmpty())
            request.insert(folder, uids);
    }
    return request;
}

} // namespace

QMap<MailFolder, QList<qint64>> prefetchRequest(const QList<MailMessage> &messages, const QUuid &accountId,
                                                const QSet<QString> &tooLarge)
{
    Waiting waiting;
    for (const MailMessage &message : messages) {
        // Pointers into the caller's list are stored, not copies; they stay valid because the list
        // is not changed before requestOf has read them.
        if (message.accountId == accountId && waitsForBody(message, tooLarge))
            waiting[message.folder].append(&message);
    }
    return requestOf(waiting);
}

QHash<QUuid, QMap<MailFolder, QList<qint64>>> prefetchRequests(const QList<MailMessage> &messages,
                                                               const QSet<QUuid> &accountIds,
                                                               const QSet<QString> &tooLarge)
{
    QHash<QUuid, Waiting> waiting;
    for (const MailMessage &message : messages) {
        if (accountIds.contains(message.accountId) && waitsForBody(message, tooLarge))
            waiting[message.accountId][message.folder].append(&message);
    }
    QHash<QUuid, QMap<MailFolder, QList<qint64>>> requests;
    for (auto account = waiting.cbegin(); account != waiting.cend(); ++account) {
        QMap<MailFolder, QList<qint64>> request = requestOf(account.value());
        // The request can be empty although messages wait, when they lie outside the five folders
        // or their ids name no UID.
        if (!request.isEmpty())
            requests.insert(account.key(), std::move(request));
    }
    return requests;
}

bool mergePrefetched(MailMessage &cached, const MailMessage &fetched)
{
    if (cached.bodyLoaded || !fetched.bodyLoaded)
        return false;
    cached.bodyHTML = fetched.bodyHTML;
    cached.bodyText = fetched.bodyText;
    cached.attachments = fetched.attachments;
    cached.hasAttachments = fetched.hasAttachments;
    cached.bodyLoaded = true;
    // The body fields must be in place by now, because the snippet is built from the cached
    // message. The mangled preview is not passed on; an empty string goes in its place, and an
    // empty result keeps the old preview.
    if (MojibakeRepair::textLooksMangled(cached.preview)) {
        QString snippet = MessagePreview::listSnippet(QString(), cached.bodyText, cached.bodyHTML);
        if (!snippet.isEmpty())
            cached.preview = std::move(snippet);
    }
    return true;
}

void mergeDownloaded(MailMessage &cached, const MailMessage &fetched)
{
    // HTML and text are decided separately: a fetch that brings only text replaces the text and
    // keeps the cached HTML.
    if (!isEmpty(fetched.bodyHTML))
        cached.bodyHTML = fetched.bodyHTML;
    if (!isEmpty(fetched.bodyText))
        cached.bodyText = fetched.bodyText;
    cached.attachments = fetched.attachments;
    cached.hasAttachments = fetched.hasAttachments;
    // Set even when both fetched bodies were empty, so the flag alone does not promise something
    // to show; hasReadableBody looks at the content as well.
    cached.bodyLoaded = true;
    QString snippet = MessagePreview::listSnippet(cached.preview, cached.bodyText, cached.bodyHTML);
    if (!snippet.isEmpty())
        cached.preview = std::move(snippet);
}

bool hasReadableBody(const MailMessage &message)
{
    if (!message.bodyLoaded)
        return false;
    if (!isEmpty(message.bodyHTML))
        return true;
    // The emptiness test has to come first, since the text is dereferenced right after it.
    return !isEmpty(message.bodyText) && !MessagePreview::isCSSArtifact(*message.bodyText);
}

bool needsDownload(const MailMessage &message, const std::function<bool(const QString &attachmentId)> &filePresent)
{
    // Text that is style-sheet residue counts as missing, but HTML alone is enough to pass the
    // next check.
    const bool textMissing = isEmpty(message.bodyText) || MessagePreview::isCSSArtifact(*message.bodyText);
    if (!message.bodyLoaded || (isEmpty(message.bodyHTML) && textMissing))
        return true;
    // One absent file is enough to ask for a download. A message without attachments passes on to
    // the inline image check.
    if (std::any_of(message.attachments.cbegin(), message.attachments.cend(),
                    [&](const MailAttachment &attachment) { return !filePresent(attachment.id); }))
        return true;
    // The attachment files were all found present above, so the outcome now depends on content
    // ids. HTML with "CID:logo" and two files without a content id needs a download, and so does
    // such HTML with no attachments at all.
    if (message.bodyHTML && QLatin1StringView(message.bodyHTML.utf8()).contains(QLatin1String("cid:"), Qt::CaseInsensitive)) {
        // Inline images without a content id cannot be what the HTML refers to.
        return std::none_of(message.attachments.cbegin(), message.attachments.cend(),
                            [&](const MailAttachment &attachment) {
                                return attachment.contentId && filePresent(attachment.id);
                            });
    }
    return false;
}

// Unlike mergeDownloaded, this copies empty bodies too. The flag is set rather than taken from the
// source, so the source must already have its body.
void adoptSourceBody(MailMessage &copy, const MailMessage &source)
{
    copy.bodyHTML = source.bodyHTML;
    copy.bodyText = source.bodyText;
    copy.attachments = source.attachments;
    copy.hasAttachments = source.hasAttachments;
    copy.bodyLoaded = true;
}

} // namespace tavix::BodyCompletion
