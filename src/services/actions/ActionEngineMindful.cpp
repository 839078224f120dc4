#include "services/actions/ActionEngine.h"

#include "core/store/AttachmentStore.h"
#include "core/text/MessagePreview.h"
#include "services/state/ToastCenter.h"

// Davivov: copies of messages kept only on this computer, in their own file, never sent to a
// server and never written to the message cache.

namespace tavix {

namespace {

bool carriesBody(const MailMessage &source)
{
    if (!source.bodyLoaded)
        return false;
    if (source.bodyHTML && !source.bodyHTML.isEmpty())
        return true;
    const QString text = source.bodyText.value_or(QString());
    return !text.isEmpty() && !MessagePreview::looksLikeCSSArtifact(text);
}

MailMessage mindfulCopy(const MailMessage &source, const QString &sourceKey)
{
    const bool withBody = carriesBody(source);
    MailMessage copy;
    // Never parses as a server id, so the journal never sends it anywhere.
    copy.id = QStringLiteral("mindful-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    copy.accountId = source.accountId;
    copy.folder = MailFolder::mindful;
    copy.fromName = source.fromName;
    copy.fromEmail = source.fromEmail;
    copy.to = source.to;
    copy.cc = source.cc;
    copy.subject = source.subject;
    copy.preview = source.preview;
    copy.date = source.date;
    if (withBody) {
        copy.bodyHTML = source.bodyHTML;
        copy.bodyText = source.bodyText;
        copy.attachments = source.attachments;
    }
    copy.unread = true;
    copy.starred = source.starred;
    copy.hasAttachments = source.hasAttachments;
    copy.isUrgent = source.isUrgent;
    copy.sourceMessageId = sourceKey;
    copy.bucketSubId = source.bucketSubId;
    copy.bodyLoaded = withBody;
    return copy;
}

} // namespace

void ActionEngine::duplicateToMindful(const QString &messageId)
{
    const qsizetype position = m_state.messagePosition(messageId);
    if (position < 0 || m_state.messages()[position].folder == MailFolder::mindful)
        return;
    const MailMessage source = m_state.messages()[position];
    const QString sourceKey = source.sourceMessageId.value_or(source.id);
    for (const MailMessage &message : m_state.messages()) {
        if (message.folder == MailFolder::mindful && (message.sourceMessageId == sourceKey || message.id == sourceKey)) {
            ToastCenter::shared().show(QStringLiteral("Already in Davivov"), QStringLiteral("leaf.fill"));
            return;
        }
    }
    const MailMessage copy = mindfulCopy(source, sourceKey);
    // Files of attachments never downloaded are skipped; the copy still says it has some.
    AttachmentStore::copyAll(source.id, copy.id, source.attachments);
    QList<MailMessage> messages = m_state.messages();
    messages.append(copy);
    m_state.setMessages(std::move(messages));
    if (m_state.persistMindful()) {
        m_state.bumpMindfulRevision();
        ToastCenter::shared().show(QStringLiteral("Saved to Davivov"), QStringLiteral("leaf.fill"));
        return;
    }
    // The list never shows a copy that is not on disk; the files copied for it go again.
    QList<MailMessage> without = m_state.messages();
    without.removeIf([&copy](const MailMessage &message) { return message.id == copy.id; });
    m_state.setMessages(std::move(without));
    AttachmentStore::deleteAll(copy.id);
    ToastCenter::shared().show(QStringLiteral("Couldn't save to Davivov. That file was left unchanged."),
                               QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                               ToastCenter::ordinarySeconds, true);
}

QSet<QString> ActionEngine::removeMindfulCopies(const QStringList &ids)
{
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    QSet<QString> removed;
    for (const MailMessage &message : m_state.messages()) {
        if (message.folder == MailFolder::mindful && wanted.contains(message.id))
            removed.insert(message.id);
    }
    if (removed.isEmpty())
        return removed;
    QList<MailMessage> kept = m_state.messages();
    kept.removeIf([&removed](const MailMessage &message) {
        return message.folder == MailFolder::mindful && removed.contains(message.id);
    });
    m_state.setMessages(std::move(kept));
    for (const QString &id : std::as_const(removed)) {
        if (m_state.messagePosition(id) < 0)
            AttachmentStore::deleteAll(id);
    }
    // A failed save is not reported: the copy is gone from memory and the file keeps it.
    m_state.persistMindful();
    m_state.bumpMindfulRevision();
    if (m_state.selectedMessageId() && removed.contains(*m_state.selectedMessageId()))
        clearSelectionAfterTrash(*m_state.selectedMessageId());
    return removed;
}

void ActionEngine::clearSelectionAfterTrash(const QString &messageId)
{
    if (m_state.selectedMessageId() != messageId)
        return;
    m_state.setClusterExpandedMessageId(std::nullopt);
    // A list that still shows it (Trash itself, a search, a bucket view) keeps it open.
    for (const MailMessage &row : m_state.filteredMessages()) {
        if (row.id == messageId)
            return;
    }
    m_state.setSelectedMessageId(std::nullopt);
}

} // namespace tavix
