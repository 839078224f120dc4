#include "services/state/MailState.h"

#include "services/base/MainThreadTurn.h"
#include "services/base/ReleaseOnWorker.h"
#include "services/base/WorkerResult.h"
#include "services/mailviews/InboxClusters.h"
#include "services/mailviews/MessageChanges.h"
#include "services/mailviews/MessageFocus.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tavix {

namespace {

struct BuiltCorpus {
    QHash<QString, MailSearchDocument> byId;
    QList<QString> ids;                       // the id at each position of the array built from
    QList<MailSearchDocument> byPosition;     // the document of that id, as byId gives it
};

// Nothing when the build was cancelled before it ended: at start-up one change follows another,
// and each overtaken build would otherwise hold a whole corpus until it finished.
std::optional<BuiltCorpus> buildCorpus(const QList<MailSearchSource> &sources, std::stop_token stop)
{
    std::optional<QHash<QString, MailSearchDocument>> byId = MailSearchCorpus::build(sources, stop);
    if (!byId)
        return std::nullopt;
    BuiltCorpus built{.byId = std::move(*byId), .ids = {}, .byPosition = {}};
    built.ids.reserve(sources.size());
    built.byPosition.reserve(sources.size());
    for (const MailSearchSource &source : sources) {
        built.ids.append(source.id);
        built.byPosition.append(built.byId.value(source.id));
    }
    return built;
}

} // namespace

// One pass over the change decides how much derived state must go: a change of thread structure
// drops everything keyed by positions or conversations; a change only of what rows show patches
// the cached list and clusters in place; anything else re-keys the caches.
void MailState::noteMessagesChanged(const MessagesChange &change)
{
    // Messages enter the list key only through listGeneration, which has not moved yet.
    const QString keyBefore = listFilterKey();
    ++m_messagesVersion;

    bump(m_menuBarRevision, &MailState::menuBarRevisionChanged);
    const bool structural = structureChanged(change);
    const bool textChanged = structural || searchableTextChanged(change);
    if (textChanged)
        ++m_searchTextVersion;
    if (peopleMailChanged(change)) {
        ++m_peopleMailVersion;
        schedulePeopleMailIndexBuild();
    }

    if (change.previousArray) {
        reindexAfter(*change.previousArray);
    } else if (change.previousPositions) {
        reindexFrom(*change.previousPositions);
    } else {
        const Date now = currentTime();
        bool idChanged = false;
        for (const auto &[position, before] : change.previousElements) {
            m_tally.replace(position, m_messages.at(position), now, m_vipSenders);
            idChanged = idChanged || before.id != m_messages.at(position).id;
        }
        if (idChanged)
            rebuildIdIndex();
    }

    if (structural) {
        dropPositionedList();
        ++m_threadShapeGeneration;
        bump(m_listGeneration, &MailState::listGenerationChanged);
        bump(m_inboxClusterEpoch, &MailState::inboxClusterEpochChanged);
        scheduleSearchCorpusRebuild();
        // Both hold an entry per message; freeing them is left to a worker.
        releaseOnWorker(std::exchange(m_threadCache, {}));
        releaseOnWorker(std::exchange(m_threadIndex, std::nullopt));
        warmThreadIndex();
        return;
    }

    const bool mayPatch = m_specialView != TavixSpecialView::focused && m_filteredCacheKey.has_value()
        && !activeSearchPredicate().requireUnread && presentationOnly(change);
    if (mayPatch && patchCachesInPlace(change, keyBefore)) {
        // A presentation change may still touch searchable text (recipients, a body of the same
        // length); a read toggle does not, and builds nothing.
        if (textChanged)
            scheduleSearchCorpusRebuild();
        return;
    }

    dropPositionedList();
    bump(m_listGeneration, &MailState::listGenerationChanged);
    bump(m_inboxClusterEpoch, &MailState::inboxClusterEpochChanged);
    scheduleSearchCorpusRebuild();
}

bool MailState::structureChanged(const MessagesChange &change) const
{
    // Ids are unique where positions are recorded, so a message that moved leaves another id at
    // its old place, and a changed length is a change of structure anyway.
    if (change.previousPositions)
        return true;
    if (change.previousArray)
        return MessageChanges::threadStructureChanged(*change.previousArray, m_messages);
    return std::any_of(change.previousElements.cbegin(), change.previousElements.cend(), [this](const auto &entry) {
        return !MessageChanges::sameThreadShape(entry.second, m_messages.at(entry.first));
    });
}

bool MailState::presentationOnly(const MessagesChange &change) const
{
    if (change.previousPositions)
        return false;
    if (change.previousArray)
        return MessageChanges::presentationOnlyChange(*change.previousArray, m_messages);
    return std::all_of(change.previousElements.cbegin(), change.previousElements.cend(), [this](const auto &entry) {
        return MessageChanges::samePresentationSlots(entry.second, m_messages.at(entry.first));
    });
}

bool MailState::searchableTextChanged(const MessagesChange &change) const
{
    if (change.previousPositions)
        return true;
    if (change.previousArray)
        return MessageChanges::searchableTextChanged(*change.previousArray, m_messages);
    return std::any_of(change.previousElements.cbegin(), change.previousElements.cend(), [this](const auto &entry) {
        return !MessageChanges::sameSearchableText(entry.second, m_messages.at(entry.first));
    });
}

// Only a list computed under the key as it stood just before this change is patched: a list left
// stale by an earlier change would otherwise be stored under the new key and keep new mail out.
bool MailState::patchCachesInPlace(const MessagesChange &change, const QString &keyBefore)
{
    if (m_filteredCacheKey != keyBefore)
        return false;

    QSet<QString> changedIds;
    if (change.previousArray) {
        if (!patchListAfterWholeWrite(*change.previousArray))
            return false;
        for (const MailMessage &message : std::as_const(m_messages))
            changedIds.insert(message.id);
    } else {
        for (const auto &[position, before] : change.previousElements)
            changedIds.insert(m_messages.at(position).id);
        // Rows that are positions read the changed messages already; only copies need patching.
        if (m_filteredCache.ownsMessages())
            patchOwnedListRows(change);
    }

    refreshClusterCacheInPlace(changedIds);
    bump(m_listGeneration, &MailState::listGenerationChanged);
    m_filteredCacheKey = listFilterKey();
    bump(m_clusterChromeRevision, &MailState::clusterChromeRevisionChanged);
    return true;
}

// Each row follows its message to where the new array holds it.
bool MailState::patchListAfterWholeWrite(const QList<MailMessage> &before)
{
    const MessageRows &rows = m_filteredCache;
    if (rows.ownsMessages()) {
        QList<MailMessage> patched;
        patched.reserve(rows.size());
        for (const MailMessage &row : rows) {
            const qsizetype position = messagePosition(row.id);
            if (position < 0)
                return false; // a row that no longer resolves: recompute instead
            patched.append(m_messages.at(position));
        }
        m_filteredCache = MessageRows(std::move(patched));
        m_filteredRowById.clear();
        return true;
    }
    QList<qsizetype> moved;
    moved.reserve(rows.size());
    for (const qsizetype position : rows.positions()) {
        const qsizetype now = messagePosition(before[position].id);
        if (now < 0)
            return false;
        moved.append(now);
    }
    m_filteredCache.setPositions(std::move(moved));
    return true;
}

void MailState::patchOwnedListRows(const MessagesChange &change)
{
    QList<MailMessage> &rows = m_filteredCache.ownMessages();
    if (m_filteredRowById.isEmpty() && !rows.isEmpty()) {
        m_filteredRowById.reserve(rows.size());
        for (qsizetype row = 0; row < rows.size(); ++row)
            m_filteredRowById.insert(rows[row].id, row);
    }
    for (const auto &[position, before] : change.previousElements) {
        const MailMessage &now = m_messages.at(position);
        // The list shows the first message of an id, as message(with:) resolves it.
        if (messagePosition(now.id) != position)
            continue;
        const auto row = m_filteredRowById.constFind(now.id);
        if (row != m_filteredRowById.cend())
            rows[*row] = now;
    }
}

// Rows held as positions would point into an array of another shape; they go with the key.
void MailState::dropPositionedList()
{
    if (m_filteredCache.ownsMessages())
        return;
    m_filteredCache = MessageRows();
    m_filteredCacheKey.reset();
}

void MailState::refreshClusterCacheInPlace(const QSet<QString> &changedIds)
{
    InboxClusters::refresh(m_inboxClusterCache, changedIds, [this](const QString &id) -> const MailMessage * {
        const qsizetype position = messagePosition(id);
        return position >= 0 ? &std::as_const(m_messages)[position] : nullptr;
    });
}

void MailState::storeFilteredCache(QList<MailMessage> rows, QString key)
{
    storeFilteredCache(MessageRows(std::move(rows)), std::move(key));
}

void MailState::storeFilteredCache(MessageRows rows, QString key)
{
    if (m_filteredCache.ownsMessages()) {
        // Freeing copied rows touches every one of them; a worker does that.
        releaseOnWorker(std::exchange(m_filteredCache.ownMessages(), {}));
    }
    m_filteredCache = std::move(rows);
    m_filteredCacheKey = std::move(key);
    m_filteredRowById.clear();
}

void MailState::storeInboxClusterCache(QList<InboxClusterSnapshot> snapshots, QString key)
{
    qsizetype held = 0;
    for (const InboxClusterSnapshot &snapshot : std::as_const(m_inboxClusterCache))
        held += snapshot.messages.size();
    // Copies of a whole inbox are freed on a worker, as the list's own copies are.
    if (held >= 1000)
        releaseOnWorker(std::exchange(m_inboxClusterCache, {}));
    m_inboxClusterCache = std::move(snapshots);
    m_inboxClusterCacheKey = std::move(key);
}

// One pass over the new array for the id index and the counts. A message carried over unchanged
// from the array before (new mail arrives at the top, a removal closes a gap) keeps its id hash and
// what it counted, so only new or changed messages have their texts read.
void MailState::reindexAfter(const QList<MailMessage> &before)
{
    if (m_preparedIndexes) {
        m_idIndex = std::move(m_preparedIndexes->first);
        m_tally = std::move(m_preparedIndexes->second);
        m_preparedIndexes.reset();
        return;
    }
    const std::vector<std::size_t> hashesBefore = m_idIndex.takePositionHashes();
    const QList<std::uint8_t> partsBefore = m_tally.takeParts();
    const bool reusable = qsizetype(hashesBefore.size()) == before.size() && partsBefore.size() == before.size();
    const QList<MailMessage> &after = std::as_const(m_messages);
    const Date now = currentTime();
    m_idIndex.clear(after.size());
    m_tally.clear(after.size());
    qsizetype next = 0; // the position in `before` expected to match next
    for (qsizetype position = 0; position < after.size(); ++position) {
        const MailMessage &message = after[position];
        qsizetype source = -1;
        if (reusable && next < before.size() && MessageChanges::sameCountedRecord(before[next], message))
            source = next;
        else if (reusable && next + 1 < before.size() && MessageChanges::sameCountedRecord(before[next + 1], message))
            source = next + 1;
        if (source < 0) {
            m_idIndex.add(after, position);
            m_tally.count(position, message, now, m_vipSenders);
            continue;
        }
        next = source + 1;
        m_idIndex.add(after, position, hashesBefore[source]);
        // A snooze is counted at the time of the count, so a snoozed message is counted afresh.
        if (message.snoozeUntil)
            m_tally.count(position, message, now, m_vipSenders);
        else
            m_tally.adopt(position, partsBefore[source], message.bucketSubId);
    }
}

// As reindexAfter, when the change itself says where each message came from.
void MailState::reindexFrom(const std::vector<qsizetype> &previousPositions)
{
    const std::vector<std::size_t> hashesBefore = m_idIndex.takePositionHashes();
    const QList<std::uint8_t> partsBefore = m_tally.takeParts();
    const qsizetype known = qsizetype(hashesBefore.size()) == partsBefore.size() ? partsBefore.size() : 0;
    const QList<MailMessage> &after = std::as_const(m_messages);
    const Date now = currentTime();
    m_idIndex.clear(after.size());
    m_tally.clear(after.size());
    for (qsizetype position = 0; position < after.size(); ++position) {
        const MailMessage &message = after[position];
        const qsizetype source = position < qsizetype(previousPositions.size()) ? previousPositions[position] : -1;
        if (source < 0 || source >= known) {
            m_idIndex.add(after, position);
            m_tally.count(position, message, now, m_vipSenders);
            continue;
        }
        m_idIndex.add(after, position, hashesBefore[source]);
        if (message.snoozeUntil)
            m_tally.count(position, message, now, m_vipSenders);
        else
            m_tally.adopt(position, partsBefore[source], message.bucketSubId);
    }
}

void MailState::rebuildIdIndex()
{
    m_idIndex.rebuild(m_messages);
}

qsizetype MailState::messagePosition(const QString &id) const
{
    const qsizetype indexed = m_idIndex.find(m_messages, id);
    if (indexed >= 0)
        return indexed;
    // The index is rebuilt with every change of ids, so this only confirms an absence.
    for (qsizetype position = 0; position < m_messages.size(); ++position) {
        if (m_messages.at(position).id == id)
            return position;
    }
    return -1;
}

std::optional<MailMessage> MailState::message(const QString &id) const
{
    const qsizetype position = messagePosition(id);
    if (position < 0)
        return std::nullopt;
    return m_messages.at(position);
}

void MailState::recomputeMailboxCounts()
{
    m_tally.recount(m_messages, currentTime(), m_vipSenders);
}

int MailState::focusScore(const MailMessage &message) const
{
    return MessageFocus::score(message, m_vipSenders);
}

bool MailState::isFocused(const MailMessage &message) const
{
    return MessageFocus::isFocused(message, m_vipSenders);
}

QString MailState::listFilterKey() const
{
    ListFilterKeyInputs inputs{.listGeneration = m_listGeneration,
                               .selectedFolder = m_selectedFolder,
                               .selectedAccountId = m_selectedAccountId,
                               .searchQuery = m_searchQuery,
                               .specialView = m_specialView,
                               .selectedBucketSubId = m_selectedBucketSubId,
                               .followUps = m_followUps,
                               .vipSenders = m_vipSenders};
    if (!m_listKeyText || !inputs.sameKeyAs(m_listKeyInputs)) {
        m_listKeyText = inputs.text();
        m_listKeyInputs = std::move(inputs);
    }
    return *m_listKeyText;
}

const MailSearchPredicate &MailState::activeSearchPredicate()
{
    if (m_parsedSearchQuery != m_searchQuery) {
        m_parsedSearchPredicate = MailSearchPredicate::parse(m_searchQuery);
        m_parsedSearchMatcher.reset();
        m_parsedSearchQuery = m_searchQuery;
    }
    return m_parsedSearchPredicate;
}

const MailSearchMatcher &MailState::activeSearchMatcher()
{
    const MailSearchPredicate &predicate = activeSearchPredicate();
    if (!m_parsedSearchMatcher)
        m_parsedSearchMatcher.emplace(predicate);
    return *m_parsedSearchMatcher;
}

// --- Search corpus ---------------------------------------------------------------------------

void MailState::scheduleSearchCorpusRebuild()
{
    scheduleAskInboxIndexBuild();
    const qint64 stamp = m_searchTextVersion;
    if (stamp == m_searchCorpusStamp && m_searchCorpusReady)
        return;
    if (stamp == m_searchCorpusBuildingStamp && m_searchCorpusTask)
        return;
    m_searchCorpusBuildingStamp = stamp;
    const qint64 generation = ++m_searchCorpusGeneration;
    m_searchCorpusReady = false;
    if (m_searchCorpusTask)
        m_searchCorpusTask->cancel();
    m_searchCorpusTask = TaskHandle();
    // The array is lent, not copied; the records are made on the worker.
    runCorpusBuild(this, *m_searchCorpusTask, lendMessages(m_messages), generation, stamp);
}

QCoro::Task<void> MailState::runCorpusBuild(QPointer<MailState> store, TaskHandle task,
                                            std::shared_ptr<MessagesLease> lease, qint64 generation, qint64 stamp)
{
    // Never land within the change that asked for the build: a worker quick enough to finish
    // before the await would otherwise swap the corpus in while the caller is still mid-change.
    co_await nextTurn();
    if (task.isCancelled() || !store || store->m_searchCorpusGeneration != generation)
        co_return;
    // A cancelled build comes back empty and is dropped below, as any overtaken build is.
    QFuture<std::shared_ptr<std::optional<BuiltCorpus>>> build =
        runBoxedOnWorker([lease = std::move(lease), stop = task.stopToken()] {
            // The texts the corpus reads of each message are taken, not a copy of every record.
            const std::optional<QList<MailSearchSource>> sources = lease->project(&MailSearchSource::of);
            return sources ? buildCorpus(*sources, stop) : std::nullopt;
        });
    std::optional<BuiltCorpus> built = takeBoxed(co_await build);
    if (task.isCancelled() || !store || store->m_searchCorpusGeneration != generation) {
        // A corpus overtaken by a later build holds a document per message: a worker frees it.
        releaseOnWorker(std::move(built));
        co_return;
    }
    if (!built) {
        // The array was taken back for a change; build again from the array as it is now.
        store->m_searchCorpusTask.reset();
        store->scheduleSearchCorpusRebuild();
        co_return;
    }
    BuiltCorpus &corpus = *built;
    // The corpus replaced is freed on a worker: a pass over every document it held.
    releaseOnWorker(BuiltCorpus{.byId = std::exchange(store->m_searchCorpus, std::move(corpus.byId)),
                                .ids = std::exchange(store->m_searchCorpusIds, std::move(corpus.ids)),
                                .byPosition = std::exchange(store->m_searchCorpusByPosition,
                                                            std::move(corpus.byPosition))});
    store->m_searchCorpusStamp = stamp;
    store->m_searchCorpusReady = true;
    Q_EMIT store->searchCorpusLanded();
}

// --- Thread index ----------------------------------------------------------------------------

void MailState::warmThreadIndex()
{
    // A build already running on a worker is left to end, and one more starts when it lands on a
    // shape that moved on: a burst of changes (the start-up sync writes one account after
    // another) costs a build per build's length, not one per change of the burst.
    if (m_threadWarmOnWorker)
        return;
    if (m_threadWarmTask)
        m_threadWarmTask->cancel();
    m_threadWarmTask = TaskHandle();
    runThreadWarm(this, *m_threadWarmTask, lendMessages(m_messages), m_threadShapeGeneration);
}

// The wait for the next turn is cancelled by the next change; the build itself runs on a worker so
// a large mailbox never holds up drawing.
QCoro::Task<void> MailState::runThreadWarm(QPointer<MailState> store, TaskHandle task,
                                           std::shared_ptr<MessagesLease> lease, qint64 generation)
{
    co_await nextTurn();
    if (task.isCancelled() || !store || store->m_threadShapeGeneration != generation || store->m_threadIndex)
        co_return;
    store->m_threadWarmOnWorker = true;
    // Only what the index reads of each message is taken, not a copy of every record.
    QFuture<std::shared_ptr<std::optional<MailThreadIndex>>> build =
        runBoxedOnWorker([lease = std::move(lease), hook = store->m_threadWarmBuildHook] {
        if (hook)
            hook();
        const std::optional<QList<MailThreadIndex::Source>> sources = lease->project(&MailThreadIndex::Source::of);
        return sources ? std::optional<MailThreadIndex>(MailThreadIndex::build(*sources)) : std::nullopt;
    });
    std::optional<MailThreadIndex> index = takeBoxed(co_await build);
    if (!store) {
        releaseOnWorker(std::move(index));
        co_return;
    }
    store->m_threadWarmOnWorker = false;
    if (task.isCancelled() || store->m_threadIndex) {
        releaseOnWorker(std::move(index));
        co_return;
    }
    if (!index || store->m_threadShapeGeneration != generation) {
        // Taken back for a change, or built from a shape that has moved on: one build from the
        // array as it is now.
        releaseOnWorker(std::move(index));
        store->warmThreadIndex();
        co_return;
    }
    store->m_threadIndex = std::move(*index);
    Q_EMIT store->threadIndexLanded();
}

const MailThreadIndex &MailState::ensureThreadIndex()
{
    if (!m_threadIndex)
        m_threadIndex = MailThreadIndex::build(m_messages);
    return *m_threadIndex;
}

// --- Lent message array ------------------------------------------------------------------------

std::shared_ptr<MessagesLease> MailState::lendMessages(const QList<MailMessage> &messages)
{
    m_messageLeases.removeIf([](const std::weak_ptr<MessagesLease> &lease) { return lease.expired(); });
    auto lease = std::make_shared<MessagesLease>(messages);
    m_messageLeases.append(lease);
    return lease;
}

bool MailState::takeBackLentMessages()
{
    bool cacheWrite = false;
    const std::shared_ptr<MessagesLease> pendingWrite = m_cacheWriteLease.lock();
    for (const std::weak_ptr<MessagesLease> &held : std::as_const(m_messageLeases)) {
        const std::shared_ptr<MessagesLease> lease = held.lock();
        if (lease && lease->takeBackIfHolding(m_messages) && lease == pendingWrite)
            cacheWrite = true;
    }
    return cacheWrite;
}

} // namespace tavix
