#include "services/actions/ActionEngine.h"

#include "core/mail/MailMerge.h"
#include "core/mail/MailThreadKey.h"
#include "core/model/MailClientError.h"
#include "core/model/MailCredentials.h"
#include "core/model/StoredMessageRef.h"
#include "core/oauth/OAuthTokens.h"
#include "core/store/AccountStore.h"
#include "core/store/FollowUpStore.h"
#include "core/store/MutationQueueStore.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <variant>

namespace tavix {

namespace {

constexpr qint64 attemptLimit = 20;
constexpr double moveFlushSeconds = 0.15;
constexpr double flagFlushSeconds = 2;
constexpr double retryFlushSeconds = 30;
// How long after a failed write of the journal it is written again, unless a change writes it sooner.
constexpr double journalRetrySeconds = 5;

const QString pop3Notice = QStringLiteral(" keeps mail on this computer only. Archive and Trash are not saved to the server.");
const QString droppedNotice =
    QStringLiteral("Some mailbox changes could not be saved to the server. Check your connection and try again.");
const QString resetNotice =
    QStringLiteral("The mailbox was reset on the server. Pending changes for that folder were not applied.");

Clock::Duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(value));
}

} // namespace

void ActionEngine::enqueueMutation(MailMutationKind kind, const QString &messageId)
{
    enqueueMutations({{messageId, std::move(kind)}});
}

void ActionEngine::enqueueMutations(const QList<std::pair<QString, MailMutationKind>> &changes)
{
    if (m_state.usingDemo())
        return;
    QList<MailMutation> accepted;
    accepted.reserve(changes.size());
    bool moveOrDelete = false;
    // A bulk action names thousands of messages of a handful of accounts.
    QHash<QUuid, const MailAccount *> accounts;
    accounts.reserve(m_state.accounts().size());
    for (const MailAccount &account : m_state.accounts()) {
        if (!accounts.contains(account.id))
            accounts.insert(account.id, &account);
    }
    // A message's changes come together (a rule's read mark, star and move): its id is read once.
    const QString *lastId = nullptr;
    std::optional<StoredMessageRef> ref;
    for (const auto &[messageId, kind] : changes) {
        if (!lastId || *lastId != messageId) {
            ref = StoredMessageRef::fromMessageId(messageId);
            lastId = &messageId;
        }
        if (!ref || ref->folder == MailFolder::mindful)
            continue;
        const MailAccount *account = accounts.value(ref->accountId);
        if (!account)
            continue;
        if (account->isPOP3()) {
            if (MutationJournal::isMoveOrDelete(kind))
                m_state.setErrorMessage(account->displayName + pop3Notice);
            continue;
        }
        MailMutation mutation{QUuid::createUuid(), ref->accountId, messageId, kind, 0};
        // Kept with the change: the message may leave the UID its id names before the change is
        // sent (a replay whose answer a kill took away moved it), and the cache may lose it.
        if (const qsizetype position = m_state.messagePosition(messageId); position >= 0)
            mutation.internetMessageId = m_state.messages()[position].internetMessageId;
        accepted.append(std::move(mutation));
        moveOrDelete = moveOrDelete || MutationJournal::isMoveOrDelete(kind);
    }
    if (accepted.isEmpty())
        return;
    if (!m_journalIndex)
        m_journalIndex.emplace(m_pendingMutations);
    MutationJournal::enqueueAll(m_pendingMutations, *m_journalIndex, std::move(accepted));
    Q_EMIT m_state.featureDataChanged();
    persistMutationQueue();
    const bool fast = moveOrDelete || m_journalIndex->hasPendingMoveOrDelete();
    scheduleMutationFlush(fast ? moveFlushSeconds : flagFlushSeconds);
}

void ActionEngine::setPendingMutations(QList<MailMutation> mutations)
{
    m_journalIndex.reset();
    const bool changed = m_pendingMutations != mutations;
    m_pendingMutations = std::move(mutations);
    if (changed)
        Q_EMIT m_state.featureDataChanged();
}

void ActionEngine::showPendingChanges()
{
    const QHash<QString, MailMessage> shown = MailMerge::withPendingChanges(m_state.messages(), m_pendingMutations);
    if (shown.isEmpty())
        return;
    QList<qsizetype> positions;
    for (auto message = shown.cbegin(); message != shown.cend(); ++message) {
        if (const qsizetype position = m_state.messagePosition(message.key()); position >= 0)
            positions.append(position);
    }
    m_state.updateMessages(positions, [&shown](MailMessage &message) {
        if (const auto found = shown.constFind(message.id); found != shown.cend())
            message = *found;
    });
}

void ActionEngine::adoptJournalIds()
{
    // The ids the journal names, and for each the folder its message ends up in.
    QHash<QString, MailFolder> endsIn;
    QHash<QString, const MailMutation *> withMessageId;
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        if (!endsIn.contains(mutation.messageId)) {
            const auto ref = StoredMessageRef::fromMessageId(mutation.messageId);
            if (!ref)
                continue;
            endsIn.insert(mutation.messageId, ref->folder);
        }
        if (const std::optional<MailFolder> destination = mutation.kind.destination())
            endsIn.insert(mutation.messageId, *destination);
        if (mutation.internetMessageId && !withMessageId.contains(mutation.messageId))
            withMessageId.insert(mutation.messageId, &mutation);
    }
    // Only ids the cache lacks, by Message-ID.
    QHash<QString, QStringList> uncached;
    for (auto entry = withMessageId.cbegin(); entry != withMessageId.cend(); ++entry) {
        if (m_state.messagePosition(entry.key()) >= 0)
            continue;
        if (const auto key = MailThreadKey::normalizeMessageId(*entry.value()->internetMessageId))
            uncached[*key].append(entry.key());
    }
    if (uncached.isEmpty())
        return;
    // The one cached copy of that Message-ID and account that the journal does not name, shown
    // where the journal's changes put the message: it is the message, under its old id.
    QHash<QString, QStringList> candidates; // journal id -> cached ids
    for (const MailMessage &message : m_state.messages()) {
        if (endsIn.contains(message.id))
            continue;
        const auto key = MailThreadKey::normalizeMessageId(message.internetMessageId);
        if (!key)
            continue;
        const auto ids = uncached.constFind(*key);
        if (ids == uncached.cend())
            continue;
        for (const QString &journalId : *ids) {
            const auto ref = StoredMessageRef::fromMessageId(journalId);
            if (ref && ref->accountId == message.accountId && endsIn.value(journalId) == message.folder)
                candidates[journalId].append(message.id);
        }
    }
    QHash<QString, QString> adopted;
    QSet<QString> taken;
    for (auto candidate = candidates.cbegin(); candidate != candidates.cend(); ++candidate) {
        if (candidate->size() == 1 && !taken.contains(candidate->first())) {
            adopted.insert(candidate->first(), candidate.key());
            taken.insert(candidate->first());
        }
    }
    if (!adopted.isEmpty())
        applyMutationRemaps(adopted);
}

void ActionEngine::holdMovesTheCacheMissed()
{
    QSet<QString> journaled;
    for (const MailMutation &mutation : std::as_const(m_pendingMutations))
        journaled.insert(mutation.messageId);
    QSet<QUuid> serverAccounts;
    for (const MailAccount &account : m_state.accounts()) {
        if (!account.isPOP3())
            serverAccounts.insert(account.id);
    }
    const auto filed = [](MailFolder folder) {
        return folder == MailFolder::inbox || folder == MailFolder::archive || folder == MailFolder::trash;
    };
    QList<MailMutation> holds;
    for (const MailMessage &message : m_state.messages()) {
        if (!filed(message.folder) || journaled.contains(message.id) || !serverAccounts.contains(message.accountId))
            continue;
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        if (!ref || ref->accountId != message.accountId || ref->folder == message.folder || !filed(ref->folder))
            continue;
        if (!message.internetMessageId || !MailThreadKey::normalizeMessageId(message.internetMessageId))
            continue;
        MailMutation hold{QUuid::createUuid(), message.accountId, message.id, MailMutationKind::Move{message.folder}, 0};
        // Nothing is known to have moved: found nowhere, it settles without a word.
        hold.held = MailMutationHold{message.folder, *message.internetMessageId, false};
        hold.internetMessageId = message.internetMessageId;
        holds.append(std::move(hold));
    }
    if (holds.isEmpty())
        return;
    // The moves these stand for came before everything the journal still holds (it had let them
    // go): they go first, so that a later change of the same message under another id is sent
    // after them, and wins.
    holds.append(m_pendingMutations);
    m_pendingMutations = std::move(holds);
    m_journalIndex.reset();
    Q_EMIT m_state.featureDataChanged();
    persistMutationQueue();
}

void ActionEngine::persistMutationQueue()
{
    // A burst of changes in one turn (a bulk action, a replay's answer) shares one copy and one
    // write of the journal as it stands at the end of the turn.
    if (m_journalWriteQueued)
        return;
    m_journalWriteQueued = true;
    runJournalWrite(this);
}

QCoro::Task<void> ActionEngine::runJournalWrite(QPointer<ActionEngine> engine)
{
    co_await nextTurn();
    if (!engine)
        co_return;
    engine->enqueueJournalWrite();
}

void ActionEngine::enqueueJournalWrite()
{
    m_journalWriteQueued = false;
    m_journalWriter->submit(m_pendingMutations);
}

void ActionEngine::journalWriteFailureChanged(const std::optional<QString> &failure)
{
    m_state.setSaveFailure(MailState::SavedFile::journal, failure);
    if (!failure || m_journalRetrying)
        return;
    m_journalRetrying = true;
    runJournalRetry(this);
}

QCoro::Task<void> ActionEngine::runJournalRetry(QPointer<ActionEngine> engine)
{
    // One retry at a time, until a write succeeds; each hands over the journal as it stands then.
    while (true) {
        co_await Clock::shared().sleep(seconds(journalRetrySeconds));
        if (!engine)
            co_return;
        if (!engine->m_journalWriter->failure()) {
            engine->m_journalRetrying = false;
            co_return;
        }
        engine->m_journalWriter->submit(engine->m_pendingMutations);
    }
}

quint64 ActionEngine::journalGenerationNeeded()
{
    if (m_journalWriteQueued)
        enqueueJournalWrite();
    return m_journalWriter->submittedGeneration();
}

std::function<bool()> ActionEngine::journalBeforeCacheWrite()
{
    journalGenerationNeeded();
    return [journal = m_journalWriter] {
        journal->waitUntilWritten(journal->submittedGeneration());
        return !journal->failure().has_value();
    };
}

QFuture<void> ActionEngine::journalOnDisk()
{
    const quint64 needed = journalGenerationNeeded();
    if (m_journalWriter->writtenGeneration() >= needed)
        return QtFuture::makeReadyFuture();
    // The wait blocks a pool thread, never the main one.
    return QtConcurrent::run([writer = m_journalWriter, needed] { writer->waitUntilWritten(needed); });
}

void ActionEngine::beginCollectingJournalNotices()
{
    if (m_journalNoticeCollectors++ == 0)
        m_journalNotices.clear();
}

void ActionEngine::endCollectingJournalNotices()
{
    m_journalNoticeCollectors = std::max(m_journalNoticeCollectors - 1, 0);
}

std::optional<QString> ActionEngine::withJournalNotices(std::optional<QString> banner) const
{
    if (m_journalNotices.isEmpty())
        return banner;
    const QString notices = m_journalNotices.join(QStringLiteral("\n\n"));
    return banner ? *banner + QStringLiteral("\n\n") + notices : notices;
}

void ActionEngine::noteJournalNotice(const QString &sentence)
{
    if (m_journalNoticeCollectors > 0) {
        if (!m_journalNotices.contains(sentence))
            m_journalNotices.append(sentence);
        return;
    }
    m_state.setErrorMessage(sentence);
}

void ActionEngine::scheduleMutationFlush(double delaySeconds)
{
    const Clock::Instant due = Clock::shared().now() + seconds(delaySeconds);
    // A timer still sleeping towards an earlier time is only moved on; one timer serves a burst.
    if (m_mutationFlushArmed && m_mutationFlushTask && due >= m_mutationFlushDue) {
        m_mutationFlushDue = due;
        return;
    }
    if (m_mutationFlushTask)
        m_mutationFlushTask->cancel();
    const TaskHandle task;
    m_mutationFlushTask = task;
    m_mutationFlushDue = due;
    m_mutationFlushArmed = true;
    runMutationFlushTimer(this, task);
}

QCoro::Task<void> ActionEngine::runMutationFlushTimer(QPointer<ActionEngine> engine, TaskHandle task)
{
    while (true) {
        const Clock::Duration left = engine->m_mutationFlushDue - Clock::shared().now();
        if (left <= Clock::Duration::zero())
            break;
        co_await Clock::shared().sleep(left);
        if (!engine || task.isCancelled())
            co_return;
    }
    engine->m_mutationFlushArmed = false;
    co_await engine->flushMutations();
}

void ActionEngine::setMutationFlushInFlight(bool inFlight)
{
    if (m_mutationFlushInFlight == inFlight)
        return;
    m_mutationFlushInFlight = inFlight;
    Q_EMIT m_state.featureDataChanged();
}

QCoro::Task<void> ActionEngine::flushMutations()
{
    if (m_state.usingDemo() || m_mutationFlushInFlight || m_pendingMutations.isEmpty())
        co_return;
    const OwnerGuard alive(this);
    setMutationFlushInFlight(true);
    // Nothing goes to a server before the journal that holds it is on disk. (The future is named:
    // GCC mishandles a temporary that owns state across a co_await.)
    QFuture<void> journalWritten = journalOnDisk();
    co_await alive(journalWritten);

    QList<QUuid> accountOrder;
    QHash<QUuid, QList<MailMutation>> groups;
    // Held moves go too: the replay finds their message by its Message-ID before anything behind
    // them is sent, so nothing reaches whatever the old UID names now.
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        if (!groups.contains(mutation.accountId))
            accountOrder.append(mutation.accountId);
        groups[mutation.accountId].append(mutation);
    }

    QSet<QUuid> sent;
    bool resetSeen = false;
    bool dropped = false;
    QSet<MailFolder> missingMailboxes;
    for (const QUuid &accountId : std::as_const(accountOrder)) {
        const auto account = std::find_if(m_state.accounts().cbegin(), m_state.accounts().cend(),
                                          [&](const MailAccount &candidate) { return candidate.id == accountId; });
        if (account == m_state.accounts().cend() || account->isPOP3()) {
            m_pendingMutations.removeIf([&](const MailMutation &mutation) { return mutation.accountId == accountId; });
            m_journalIndex.reset();
            continue;
        }
        const MailAccount target = *account;
        const QList<MailMutation> group = groups.value(accountId);
        for (const MailMutation &mutation : group) {
            m_mutationsInFlight.insert(mutation.id);
            sent.insert(mutation.id);
        }

        // The Message-IDs the replay follows a message by, should it have left the UID a change names.
        QHash<QString, QString> internetMessageIds;
        for (const MailMutation &mutation : group) {
            if (internetMessageIds.contains(mutation.messageId))
                continue;
            if (mutation.internetMessageId && !mutation.internetMessageId->isEmpty()) {
                internetMessageIds.insert(mutation.messageId, *mutation.internetMessageId);
                continue;
            }
            for (const QString &id : {mutation.messageId, resolveRemappedId(mutation.messageId)}) {
                const qsizetype position = m_state.messagePosition(id);
                if (position >= 0 && m_state.messages()[position].internetMessageId) {
                    internetMessageIds.insert(mutation.messageId, *m_state.messages()[position].internetMessageId);
                    break;
                }
            }
        }
        // A copy: the hook may replace itself.
        if (const auto hook = m_replayStartedHook)
            hook(group);
        std::optional<MutationFlushResult> result;
        try {
            const MailAuthSession auth = co_await alive(m_state.resolveAuth(target));
            result = co_await alive(m_state.imap().applyMutations(target, auth, group, internetMessageIds));
        } catch (...) {
            // Unreachable, refused sign-in, no mailbox, out of time: nothing counts; the entries wait.
        }
        alive.check();
        for (const MailMutation &mutation : group)
            m_mutationsInFlight.remove(mutation.id);
        if (!result)
            continue;

        resetSeen = resetSeen || !result->invalidatedFolders.isEmpty();
        missingMailboxes.unite(result->missingMailboxes);
        applyFlushResult(group, *result);
        QSet<QUuid> failed = result->failed;
        failed.subtract(result->settled);
        const QList<MailMutation> wornOut = MutationJournal::countFailedAttempts(m_pendingMutations, failed, attemptLimit);
        if (!wornOut.isEmpty()) {
            dropped = true;
            // Their changes stay shown here but never reached the server: read every flag again.
            m_state.forgetFolderModSeqs(accountId);
        }
        m_journalIndex.reset();
    }
    Q_EMIT m_state.featureDataChanged();

    persistMutationQueue();
    if (dropped)
        noteJournalNotice(droppedNotice);
    if (resetSeen)
        noteJournalNotice(resetNotice);
    // The changes wait for the folder to come back; the user is told which one is missing, in
    // the words the replay's own refusal uses.
    for (const MailFolder folder : std::as_const(missingMailboxes))
        noteJournalNotice(QStringLiteral("No ") + rawValue(folder) + QStringLiteral(" mailbox is available on the server."));
    bool sendable = false;
    bool queuedMeanwhile = false;
    bool moveMeanwhile = false;
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        sendable = true;
        if (!sent.contains(mutation.id)) {
            queuedMeanwhile = true;
            moveMeanwhile = moveMeanwhile || MutationJournal::isMoveOrDelete(mutation.kind);
        }
    }
    // Changes made while this flush ran go out as soon as they would have without it; what the
    // servers left unsettled is tried again later.
    if (queuedMeanwhile)
        scheduleMutationFlush(moveMeanwhile ? moveFlushSeconds : flagFlushSeconds);
    else if (sendable)
        scheduleMutationFlush(retryFlushSeconds);
    setMutationFlushInFlight(false);
}

void ActionEngine::applyFlushResult(const QList<MailMutation> &group, const MutationFlushResult &result)
{
    for (auto pair = result.remaps.cbegin(); pair != result.remaps.cend(); ++pair)
        m_mutationIdRemap.insert(pair.key(), pair.value());

    // Moves the server answered without a new UID stay in the journal, held, with the Message-ID
    // that a later sync finds the message by. That includes a move of a message that had left its
    // mailbox before (an earlier replay whose answer a kill took away moved it, or another client
    // did): until it is found, the store's id for it names nothing, and a change sent under that id
    // would be settled without reaching the message.
    QHash<QUuid, MailMutationHold> holds;
    for (const MailMutation &mutation : group) {
        const auto workingId = result.movedWithoutUID.constFind(mutation.id);
        if (workingId == result.movedWithoutUID.cend())
            continue;
        MailFolder destination = MailFolder::trash;
        if (const auto *move = std::get_if<MailMutationKind::Move>(&mutation.kind.value))
            destination = move->folder;
        // Found meanwhile under a server id of its own (a sync listed its copy while the move was
        // under way): there is nothing to wait for, and the changes behind it follow that id.
        if (result.leftBeforeMove.contains(mutation.id) && resolveRemappedId(*workingId) != *workingId)
            continue;
        // The one the change kept, else the cached message's.
        QString internetMessageId = mutation.internetMessageId.value_or(QString());
        for (const QString &id : {mutation.messageId, *workingId, resolveRemappedId(mutation.messageId)}) {
            if (!internetMessageId.isEmpty())
                break;
            const qsizetype position = m_state.messagePosition(id);
            if (position >= 0) {
                internetMessageId = m_state.messages()[position].internetMessageId.value_or(QString());
                break;
            }
        }
        holds.insert(mutation.id,
                     MailMutationHold{destination, internetMessageId, !result.leftBeforeMove.contains(mutation.id)});
    }

    for (MailMutation &mutation : m_pendingMutations) {
        const auto hold = holds.constFind(mutation.id);
        if (hold == holds.cend())
            continue;
        mutation.messageId = result.movedWithoutUID.value(mutation.id);
        mutation.held = *hold;
        mutation.attempts = 0;
    }
    // Held moves the replay settled as found nowhere.
    QSet<QString> lostHolds;
    for (const MailMutation &mutation : group) {
        if (mutation.held && result.settled.contains(mutation.id) && result.heldLost.contains(mutation.id))
            lostHolds.insert(mutation.messageId);
    }
    // A fetch begun before these reached the server may still list the old flags; its merge
    // takes them from here, so an acknowledged change never comes undone.
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        const bool flag = std::holds_alternative<MailMutationKind::Seen>(mutation.kind.value)
            || std::holds_alternative<MailMutationKind::Flagged>(mutation.kind.value);
        if (flag && !mutation.held && result.settled.contains(mutation.id) && !holds.contains(mutation.id))
            m_settledFlagChanges.append({mutation, m_state.syncSequence()});
    }
    m_pendingMutations.removeIf([&](const MailMutation &mutation) {
        return result.settled.contains(mutation.id) && !holds.contains(mutation.id);
    });
    m_journalIndex.reset();
    settleLostHolds(lostHolds);
    repointJournal();
    // A message the replay followed to where it is now may be cached there too, as a sync listed
    // it: it is listed once, as it is for a held move found again.
    adoptFoundHolds(result.remaps);
    applyMutationRemaps(result.remaps);
}

void ActionEngine::repointJournal()
{
    if (m_mutationIdRemap.isEmpty())
        return;
    bool changed = false;
    for (MailMutation &mutation : m_pendingMutations) {
        if (!m_mutationIdRemap.contains(mutation.messageId))
            continue;
        const QString resolved = resolveRemappedId(mutation.messageId);
        if (resolved != mutation.messageId) {
            mutation.messageId = resolved;
            changed = true;
        }
    }
    if (changed) {
        m_journalIndex.reset();
        Q_EMIT m_state.featureDataChanged();
        persistMutationQueue();
    }
}

void ActionEngine::applyMutationRemaps(const QHash<QString, QString> &remaps)
{
    if (remaps.isEmpty())
        return;
    for (auto pair = remaps.cbegin(); pair != remaps.cend(); ++pair)
        m_mutationIdRemap.insert(pair.key(), pair.value());
    Q_EMIT m_state.featureDataChanged();
    // Later entries of a moved message name its id at the end of the chain before the message does.
    repointJournal();

    // A message whose later move still waits keeps the folder the user gave it; otherwise it lies
    // where the server put it.
    QSet<QString> stillMoving;
    for (const MailMutation &mutation : std::as_const(m_pendingMutations)) {
        if (MutationJournal::isMoveOrDelete(mutation.kind))
            stillMoving.insert(mutation.messageId);
    }
    // Only the moved messages change, so they are written in place rather than as a new array.
    QList<qsizetype> positions;
    for (auto pair = remaps.cbegin(); pair != remaps.cend(); ++pair) {
        if (const qsizetype position = m_state.messagePosition(pair.key()); position >= 0)
            positions.append(position);
    }
    if (!positions.isEmpty()) {
        m_state.updateMessages(positions, [this, &stillMoving](MailMessage &message) {
            const QString newId = resolveRemappedId(message.id);
            message.id = newId;
            if (stillMoving.contains(newId))
                return;
            if (const auto ref = StoredMessageRef::fromMessageId(newId))
                message.folder = ref->folder;
        });
    }

    if (m_state.selectedMessageId())
        m_state.setSelectedMessageId(resolveRemappedId(*m_state.selectedMessageId()));
    if (m_state.clusterExpandedMessageId())
        m_state.setClusterExpandedMessageId(resolveRemappedId(*m_state.clusterExpandedMessageId()));
    if (m_state.autoArchiveCandidateId())
        m_state.setAutoArchiveCandidateId(resolveRemappedId(*m_state.autoArchiveCandidateId()));
    const auto resolvedSet = [this](const QSet<QString> &ids) {
        QSet<QString> resolved;
        for (const QString &id : ids)
            resolved.insert(resolveRemappedId(id));
        return resolved;
    };
    m_state.setMultiSelectedIds(resolvedSet(m_state.multiSelectedIds()));
    m_state.setServerSearchPinnedIds(resolvedSet(m_state.serverSearchPinnedIds()));

    QList<FollowUpItem> followUps = m_state.followUps();
    bool followUpsChanged = false;
    for (FollowUpItem &item : followUps) {
        const QString resolved = resolveRemappedId(item.messageId);
        if (resolved != item.messageId) {
            item.messageId = resolved;
            followUpsChanged = true;
        }
    }
    if (followUpsChanged) {
        m_state.setFollowUps(std::move(followUps));
        m_state.loadSavedListsBeforeSaving();
        FollowUpStore::save(m_state.followUps());
    }
    m_state.persistCachedMessages();
}

QString ActionEngine::resolveRemappedId(const QString &messageId) const
{
    return MutationJournal::resolve(m_mutationIdRemap, messageId);
}

QSet<QString> ActionEngine::stillRetiredMessageIds() const
{
    return MutationJournal::stillRetired(m_mutationIdRemap, [this](const QString &id) -> std::optional<MailFolder> {
        const qsizetype position = m_state.messagePosition(id);
        if (position < 0)
            return std::nullopt;
        return m_state.messages()[position].folder;
    });
}

QList<MailMutation> ActionEngine::pendingForMerge(const QUuid &accountId, quint64 fetchStartedAt) const
{
    QList<MailMutation> merged;
    for (const SettledFlagChange &change : m_settledFlagChanges) {
        if (change.settledAt < fetchStartedAt || change.mutation.accountId != accountId)
            continue;
        MailMutation settled = change.mutation;
        settled.messageId = resolveRemappedId(settled.messageId);
        merged.append(settled);
    }
    // The common case hands back the journal itself, which a planned merge compares by sharing.
    if (merged.isEmpty())
        return m_pendingMutations;
    merged.append(m_pendingMutations);
    return merged;
}

void ActionEngine::forgetSettledBefore(quint64 sequence)
{
    m_settledFlagChanges.removeIf([&](const SettledFlagChange &change) { return change.settledAt < sequence; });
}

} // namespace tavix
