// Bodies on demand and the background prefetch: a cached message without its body or its files
// gets them when it is opened, and the newest ones are fetched ahead after each sync.

#include "services/sync/SyncEngine.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AttachmentStore.h"
#include "services/base/OwnerGuard.h"
#include "services/sync/BodyCompletion.h"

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

std::optional<MailAccount> SyncEngine::accountWithId(const QUuid &id) const
{
    const QList<MailAccount> &accounts = m_state.accounts();
    const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                    [&](const MailAccount &account) { return account.id == id; });
    return found == accounts.cend() ? std::nullopt : std::optional<MailAccount>(*found);
}

// --- On demand -------------------------------------------------------------------------------

void SyncEngine::scheduleAttachmentLoad(const QString &messageId)
{
    // A finished walk counts as live: opening the same message again starts nothing.
    if (m_state.attachmentLoadMessageId() == messageId && m_attachmentLoadTask && !m_attachmentLoadTask->isCancelled())
        return;
    if (m_attachmentLoadTask)
        m_attachmentLoadTask->cancel();
    m_state.setAttachmentLoadMessageId(messageId);
    m_state.setAttachmentLoadEnded(false);
    const TaskHandle task;
    m_attachmentLoadTask = task;
    runAttachmentLoad(this, task, messageId);
}

QCoro::Task<void> SyncEngine::runAttachmentLoad(QPointer<SyncEngine> engine, TaskHandle task, QString messageId)
{
    if (!engine)
        co_return;
    // However the walk ends, unless a newer one replaced it, the reading pane stops waiting.
    const auto ended = qScopeGuard([engine, task] {
        if (engine && !task.isCancelled())
            engine->m_state.setAttachmentLoadEnded(true);
    });
    const std::optional<MailMessage> opened = engine->m_state.message(messageId);
    if (!opened) {
        co_await engine->ensureMessageAttachments(messageId);
        co_return;
    }
    // One message after another, so that the interactive lane is free between them.
    const QList<MailMessage> conversation = engine->m_state.threadMessages(*opened);
    for (const MailMessage &member : conversation) {
        if (!engine || task.isCancelled())
            co_return;
        co_await engine->ensureMessageAttachments(member.id);
    }
}

QCoro::Task<void> SyncEngine::ensureMessageAttachments(QString messageId)
{
    if (m_state.usingDemo())
        co_return;
    const std::optional<MailMessage> cached = m_state.message(messageId);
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

QCoro::Task<void> SyncEngine::runBodyFetch(QPointer<SyncEngine> engine, TaskHandle task, QString localMessageId,
                                           QString serverMessageId, MailAccount account,
                                           std::shared_ptr<QPromise<void>> done)
{
    // The waiters are let go however the download ends, also when the engine went away.
    const auto finish = qScopeGuard([done] { done->finish(); });
    if (!engine)
        co_return;
    co_await engine->performBodyFetch(localMessageId, serverMessageId, account, task);
}

bool SyncEngine::adoptSourceBodyIfReady(const QString &mindfulId)
{
    const qsizetype position = m_state.messagePosition(mindfulId);
    if (position < 0)
        return false;
    const MailMessage &copy = m_state.messages()[position];
    if (copy.folder != MailFolder::mindful || !copy.sourceMessageId)
        return false;
    const std::optional<MailMessage> source = m_state.message(*copy.sourceMessageId);
    if (!source || !BodyCompletion::hasReadableBody(*source))
        return false;
    if (copy.bodyLoaded && copy.bodyHTML && !copy.bodyHTML.isEmpty())
        return true;
    m_state.updateMessage(position, [&](MailMessage &message) { BodyCompletion::adoptSourceBody(message, *source); });
    AttachmentStore::copyAll(source->id, mindfulId, source->attachments);
    m_state.persistMindful();
    return true;
}

QCoro::Task<void> SyncEngine::performBodyFetch(QString localMessageId, QString serverMessageId, MailAccount account,
                                               TaskHandle task)
{
    const OwnerGuard alive(this);
    std::optional<MailFolder> folderAtStart;
    if (const std::optional<MailMessage> cached = m_state.message(localMessageId))
        folderAtStart = cached->folder;

    std::optional<MailMessage> fetched;
    try {
        const MailAuthSession auth = co_await alive(m_state.resolveAuth(account));
        if (task.isCancelled())
            co_return;
        fetched = co_await alive(
            m_state.imap().fetchStoredMessage(account, auth, serverMessageId, true, task.stopToken()));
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
    const qsizetype position = m_state.messagePosition(localMessageId);
    if (position < 0)
        co_return;
    // Moved while it downloaded: the copy fetched is of a place the message has left.
    if (folderAtStart && m_state.messages()[position].folder != *folderAtStart)
        co_return;
    if (localMessageId != serverMessageId)
        AttachmentStore::copyAll(serverMessageId, localMessageId, fetched->attachments);
    m_state.updateMessage(position, [&](MailMessage &message) { BodyCompletion::mergeDownloaded(message, *fetched); });
    if (m_state.messages()[position].folder == MailFolder::mindful)
        m_state.persistMindful();
    else
        m_state.persistCachedMessages();
}

void SyncEngine::cancelBodyWork(const QString &messageId)
{
    if (const auto running = m_inFlightBodyFetches.constFind(messageId); running != m_inFlightBodyFetches.cend()) {
        const TaskHandle task = *running;
        m_inFlightBodyFetches.erase(running);
        m_bodyFetchEnds.remove(messageId);
        task.cancel();
    }
    if (m_state.attachmentLoadMessageId() == messageId) {
        if (m_attachmentLoadTask)
            m_attachmentLoadTask->cancel();
        m_attachmentLoadTask.reset();
        m_state.setAttachmentLoadMessageId(std::nullopt);
    }
}

// --- Prefetch --------------------------------------------------------------------------------

void SyncEngine::scheduleBodyPrefetch()
{
    if (m_state.usingDemo() || m_state.accounts().isEmpty())
        return;
    if (m_bodyPrefetchTask)
        m_bodyPrefetchTask->cancel();
    const TaskHandle task;
    m_bodyPrefetchTask = task;
    runBodyPrefetch(this, task, m_state.accounts());
}

QCoro::Task<void> SyncEngine::runBodyPrefetch(QPointer<SyncEngine> engine, TaskHandle task, QList<MailAccount> accounts)
{
    if (!engine)
        co_return;
    // Every account's request from one walk of the mail: an account that asks for nothing, or
    // cannot sign in, ends without waiting, so a walk per account would run back to back in one
    // turn, hundreds of times over a large cache. A change of the mail meanwhile (a body merged,
    // a message moved) has the next account's request made again.
    QSet<QUuid> accountIds;
    for (const MailAccount &account : accounts)
        accountIds.insert(account.id);
    const qint64 plannedVersion = engine->m_state.messagesVersion();
    const QHash<QUuid, QMap<MailFolder, QList<qint64>>> planned =
        BodyCompletion::prefetchRequests(engine->m_state.messages(), accountIds, engine->m_prefetchTooLargeIds);
    for (const MailAccount &account : accounts) {
        if (!engine || task.isCancelled())
            co_return;
        if (engine->m_state.messagesVersion() == plannedVersion)
            co_await engine->prefetchBodies(account, task, planned.value(account.id));
        else
            co_await engine->prefetchBodies(account, task);
    }
}

QCoro::Task<void> SyncEngine::prefetchBodies(MailAccount account, TaskHandle task,
                                             std::optional<QMap<MailFolder, QList<qint64>>> planned)
{
    const OwnerGuard alive(this);
    const QMap<MailFolder, QList<qint64>> request =
        planned ? std::move(*planned)
                : BodyCompletion::prefetchRequest(m_state.messages(), account.id, m_prefetchTooLargeIds);
    if (request.isEmpty())
        co_return;
    BodyPrefetch::Result fetched;
    try {
        const MailAuthSession auth = co_await alive(m_state.resolveAuth(account));
        if (task.isCancelled())
            co_return;
        fetched = co_await alive(m_state.imap().prefetchBodies(account, auth, request, BodyCompletion::prefetchMaxBytes,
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

void SyncEngine::mergePrefetchedBodies(const QList<MailMessage> &fetched)
{
    QHash<QString, const MailMessage *> firstById;
    QList<qsizetype> positions;
    for (const MailMessage &copy : fetched) {
        if (firstById.contains(copy.id))
            continue;
        firstById.insert(copy.id, &copy);
        const qsizetype position = m_state.messagePosition(copy.id);
        // A body downloaded meanwhile wins over the prefetched one.
        if (position >= 0 && !m_state.messages()[position].bodyLoaded && copy.bodyLoaded)
            positions.append(position);
    }
    if (positions.isEmpty())
        return;
    m_state.updateMessages(positions, [&](MailMessage &message) { BodyCompletion::mergePrefetched(message, *firstById.value(message.id)); });
    m_state.persistCachedMessages();
}

} // namespace tavix
