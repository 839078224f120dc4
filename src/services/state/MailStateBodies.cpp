// Bodies on demand and the background prefetch: a cached message without its body or its files
// gets them when it is opened, and the newest ones are fetched ahead after each sync.

#include "services/state/MailState.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AttachmentStore.h"
#include "services/base/OwnerGuard.h"
#include "services/state/BodyCompletion.h"

#include <QCoroFuture>
#include <QScopeGuard>

#include <algorithm>
#include <iostream>

namespace tavix {

namespace {

void printDownloadError(const QString &localMessageId, const QString &error)
{
    std::cout << "ensureAttachments ERROR id=" << localMessageId.toStdString() << ": " << error.toStdString()
              << std::endl;
}

QString describe(const std::exception &error)
{
    if (const auto *mail = dynamic_cast<const MailClientError *>(&error))
        return mail->errorDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

std::optional<MailAccount> MailState::accountWithId(const QUuid &id) const
{
    const auto found = std::find_if(m_accounts.cbegin(), m_accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == id; });
    return found == m_accounts.cend() ? std::nullopt : std::optional<MailAccount>(*found);
}

// --- On demand -------------------------------------------------------------------------------

void MailState::scheduleAttachmentLoad(const QString &messageId)
{
    // A finished walk counts as live: opening the same message again starts nothing.
    if (m_attachmentLoadMessageId == messageId && m_attachmentLoadTask && !m_attachmentLoadTask->isCancelled())
        return;
    if (m_attachmentLoadTask)
        m_attachmentLoadTask->cancel();
    write(m_attachmentLoadMessageId, std::optional<QString>(messageId), &MailState::statusChanged);
    write(m_attachmentLoadEnded, false, &MailState::statusChanged);
    const TaskHandle task;
    m_attachmentLoadTask = task;
    runAttachmentLoad(this, task, messageId);
}

QCoro::Task<void> MailState::runAttachmentLoad(QPointer<MailState> store, TaskHandle task, QString messageId)
{
    if (!store)
        co_return;
    // However the walk ends, unless a newer one replaced it, the reading pane stops waiting.
    const auto ended = qScopeGuard([store, task] {
        if (store && !task.isCancelled())
            store->write(store->m_attachmentLoadEnded, true, &MailState::statusChanged);
    });
    const std::optional<MailMessage> opened = store->message(messageId);
    if (!opened) {
        co_await store->ensureMessageAttachments(messageId);
        co_return;
    }
    // One message after another, so that the interactive lane is free between them.
    const QList<MailMessage> conversation = store->threadMessages(*opened);
    for (const MailMessage &member : conversation) {
        if (!store || task.isCancelled())
            co_return;
        co_await store->ensureMessageAttachments(member.id);
    }
}

QCoro::Task<void> MailState::ensureMessageAttachments(QString messageId)
{
    if (m_usingDemo)
        co_return;
    const std::optional<MailMessage> cached = message(messageId);
    if (!cached)
        co_return;
    QString serverMessageId = messageId;
    if (cached->folder == MailFolder::mindful) {
        if (adoptSourceBodyIfReady(messageId))
            co_return;
        if (!cached->sourceMessageId || !StoredMessageRef::fromMessageId(*cached->sourceMessageId))
            co_return;
        serverMessageId = *cached->sourceMessageId;
    } else if (!StoredMessageRef::fromMessageId(messageId)) {
        co_return;
    }
    const bool missing = BodyCompletion::needsDownload(*cached, [&](const QString &attachmentId) {
        return AttachmentStore::load(messageId, attachmentId).has_value();
    });
    if (!missing)
        co_return;
    const std::optional<MailAccount> account = accountWithId(cached->accountId);
    if (!account)
        co_return;

    const OwnerGuard alive(this);
    if (m_inFlightBodyFetches.contains(messageId)) {
        const QFuture<void> running = m_bodyFetchEnds.value(messageId);
        co_await alive(running);
        co_return;
    }
    const TaskHandle task;
    const auto done = std::make_shared<QPromise<void>>();
    done->start();
    const QFuture<void> ended = done->future();
    m_inFlightBodyFetches.insert(messageId, task);
    m_bodyFetchEnds.insert(messageId, ended);
    runBodyFetch(this, task, messageId, serverMessageId, *account, done);

    co_await alive(ended);
    // A cancelled download's entry went with the cancel, and a newer download may hold it now.
    if (task.isCancelled())
        co_return;
    if (m_inFlightBodyFetches.value(messageId) == task) {
        m_inFlightBodyFetches.remove(messageId);
        m_bodyFetchEnds.remove(messageId);
    }
}

QCoro::Task<void> MailState::runBodyFetch(QPointer<MailState> store, TaskHandle task, QString localMessageId,
                                          QString serverMessageId, MailAccount account,
                                          std::shared_ptr<QPromise<void>> done)
{
    // The waiters are let go however the download ends, also when the store went away.
    const auto finish = qScopeGuard([done] { done->finish(); });
    if (!store)
        co_return;
    co_await store->performBodyFetch(localMessageId, serverMessageId, account, task);
}

bool MailState::adoptSourceBodyIfReady(const QString &mindfulId)
{
    const qsizetype position = messagePosition(mindfulId);
    if (position < 0)
        return false;
    const MailMessage &copy = m_messages[position];
    if (copy.folder != MailFolder::mindful || !copy.sourceMessageId)
        return false;
    const std::optional<MailMessage> source = message(*copy.sourceMessageId);
    if (!source || !BodyCompletion::hasReadableBody(*source))
        return false;
    if (copy.bodyLoaded && copy.bodyHTML && !copy.bodyHTML->isEmpty())
        return true;
    updateMessage(position, [&](MailMessage &message) { BodyCompletion::adoptSourceBody(message, *source); });
    AttachmentStore::copyAll(source->id, mindfulId, source->attachments);
    persistMindful();
    return true;
}

QCoro::Task<void> MailState::performBodyFetch(QString localMessageId, QString serverMessageId, MailAccount account,
                                              TaskHandle task)
{
    const OwnerGuard alive(this);
    std::optional<MailFolder> folderAtStart;
    if (const std::optional<MailMessage> cached = message(localMessageId))
        folderAtStart = cached->folder;

    std::optional<MailMessage> fetched;
    try {
        const MailAuthSession auth = co_await alive(resolveAuth(account));
        if (task.isCancelled())
            co_return;
        fetched = co_await alive(m_imap->fetchStoredMessage(account, auth, serverMessageId, true, task.stopToken()));
    } catch (const OperationCancelledError &) {
        alive.check();
        co_return;
    } catch (const std::exception &error) {
        // The next request tries again; nothing is shown.
        if (!task.isCancelled())
            printDownloadError(localMessageId, describe(error));
        co_return;
    }
    if (!fetched || task.isCancelled())
        co_return;
    const qsizetype position = messagePosition(localMessageId);
    if (position < 0)
        co_return;
    // Moved while it downloaded: the copy fetched is of a place the message has left.
    if (folderAtStart && m_messages[position].folder != *folderAtStart)
        co_return;
    if (localMessageId != serverMessageId)
        AttachmentStore::copyAll(serverMessageId, localMessageId, fetched->attachments);
    updateMessage(position, [&](MailMessage &message) { BodyCompletion::mergeDownloaded(message, *fetched); });
    if (m_messages[position].folder == MailFolder::mindful)
        persistMindful();
    else
        persistCachedMessages();
}

void MailState::cancelBodyWork(const QString &messageId)
{
    if (const auto running = m_inFlightBodyFetches.constFind(messageId); running != m_inFlightBodyFetches.cend()) {
        const TaskHandle task = *running;
        m_inFlightBodyFetches.erase(running);
        m_bodyFetchEnds.remove(messageId);
        task.cancel();
    }
    if (m_attachmentLoadMessageId == messageId) {
        if (m_attachmentLoadTask)
            m_attachmentLoadTask->cancel();
        m_attachmentLoadTask.reset();
        write(m_attachmentLoadMessageId, std::optional<QString>(), &MailState::statusChanged);
    }
}

// --- Prefetch --------------------------------------------------------------------------------

void MailState::scheduleBodyPrefetch()
{
    if (m_usingDemo || m_accounts.isEmpty())
        return;
    if (m_bodyPrefetchTask)
        m_bodyPrefetchTask->cancel();
    const TaskHandle task;
    m_bodyPrefetchTask = task;
    runBodyPrefetch(this, task, m_accounts);
}

QCoro::Task<void> MailState::runBodyPrefetch(QPointer<MailState> store, TaskHandle task, QList<MailAccount> accounts)
{
    for (const MailAccount &account : accounts) {
        if (!store || task.isCancelled())
            co_return;
        co_await store->prefetchBodies(account, task);
    }
}

QCoro::Task<void> MailState::prefetchBodies(MailAccount account, TaskHandle task)
{
    const OwnerGuard alive(this);
    const QMap<MailFolder, QList<qint64>> request =
        BodyCompletion::prefetchRequest(m_messages, account.id, m_prefetchTooLargeIds);
    if (request.isEmpty())
        co_return;
    BodyPrefetch::Result fetched;
    try {
        const MailAuthSession auth = co_await alive(resolveAuth(account));
        if (task.isCancelled())
            co_return;
        fetched = co_await alive(m_imap->prefetchBodies(account, auth, request, BodyCompletion::prefetchMaxBytes,
                                                        task.stopToken()));
    } catch (...) {
        // What it cannot fetch is left to the download on opening.
        alive.check();
        co_return;
    }
    // Asked again, they would only be cut again and keep older mail from its turn; they stay
    // without a body until they are opened.
    for (const QString &id : std::as_const(fetched.tooLargeIds))
        m_prefetchTooLargeIds.insert(id);
    if (task.isCancelled() || fetched.messages.isEmpty())
        co_return;
    mergePrefetchedBodies(fetched.messages);
}

void MailState::mergePrefetchedBodies(const QList<MailMessage> &fetched)
{
    QHash<QString, const MailMessage *> firstById;
    QList<qsizetype> positions;
    for (const MailMessage &copy : fetched) {
        if (firstById.contains(copy.id))
            continue;
        firstById.insert(copy.id, &copy);
        const qsizetype position = messagePosition(copy.id);
        // A body downloaded meanwhile wins over the prefetched one.
        if (position >= 0 && !m_messages[position].bodyLoaded && copy.bodyLoaded)
            positions.append(position);
    }
    if (positions.isEmpty())
        return;
    updateMessages(positions, [&](MailMessage &message) { BodyCompletion::mergePrefetched(message, *firstById.value(message.id)); });
    persistCachedMessages();
}

} // namespace tavix
