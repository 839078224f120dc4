/*
 * Lets mail operations through one at a time in each of two lanes, bulk and interactive, and puts
 * a time limit on their work. An operation takes its lane, wraps the blocking work in a function
 * and passes that to a timeout helper; some requests are answered before the lane is asked for.
 * Lane queues and running races live in the Shared state, which waiters hold by shared pointer
 * because they may resume after the gate has been destroyed. When a race ends, endRace chooses
 * between cancellation, timeout, the work's own failure and success. Lanes must be taken and
 * released on the thread that created the gate.
 */
#include "core/access/IMAPAccess.h"

#include "core/access/AccountFetch.h"
#include "core/access/BodyPrefetch.h"
#include "core/access/DraftUpload.h"
#include "core/access/SentCopy.h"
#include "core/access/ExpungeCheck.h"
#include "core/access/MessageDownload.h"
#include "core/access/MutationReplay.h"
#include "core/access/ServerSearch.h"
#include "core/pop3/POP3Client.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <utility>

namespace tavix {

namespace {

// What the caller is told when the work runs out of time. Both connection tests share the first
// sentence; the account fetch and the expunge check share the sync one.
const QString connectionTestTimedOut = QStringLiteral("Connection test timed out.");
const QString syncTimedOut = QStringLiteral("Mail sync timed out. Showing cached mail.");
const QString searchTimedOut = QStringLiteral("Server search timed out.");
const QString prefetchTimedOut = QStringLiteral("Body prefetch timed out.");
const QString downloadTimedOut = QStringLiteral("Could not download message attachments (timed out).");
const QString replayTimedOut = QStringLiteral("Syncing your changes timed out.");
const QString draftTimedOut = QStringLiteral("Saving the draft timed out.");
const QString sentCopyTimedOut = QStringLiteral("Saving the copy in Sent timed out.");

// Narrows the limit to int without wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain
// conversion would give a negative number. Values within int's range, negative ones included, pass
// unchanged.
int pop3Limit(qint64 limitPerFolder)
{
    return int(std::clamp<qint64>(limitPerFolder, INT_MIN, INT_MAX));
}

} // namespace

// One caller's wait for a lane. It keeps its own share of the state, so that await_resume can
// still read `closed` when the gate is gone.
class IMAPAccess::LaneAwaiter {
public:
    LaneAwaiter(std::shared_ptr<Shared> shared, Lane lane) : m_shared(std::move(shared)), m_lane(lane) {}

    // A free lane is taken on the spot, without suspending. Test and set happen with no suspension
    // between them on the one thread, so two callers cannot both find the lane free.
    bool await_ready() const noexcept
    {
        LaneState &lane = m_shared->lane(m_lane);
        if (lane.inFlight)
            return false;
        lane.inFlight = true;
        return true;
    }
    // Joins at the back, while handOver takes from the front. With A running and B, then C
    // waiting, A's release lets B in, and a D arriving before B runs queues behind C.
    void await_suspend(std::coroutine_handle<> waiter) { m_shared->lane(m_lane).waiters.push_back(waiter); }
    // The releaser handed the lane over with its flag still set; a gate that has gone handed it to
    // nobody.
    void await_resume() const
    {
        // Checked after a wait and also when the lane was free. Throwing here leaves the operation
        // before its LaneHold is built and before its work starts.
        if (m_shared->closed)
            throw OperationCancelledError();
    }

private:
    std::shared_ptr<Shared> m_shared;
    Lane m_lane;
};

IMAPAccess::IMAPAccess() : IMAPAccess(ClientFactory()) {}

IMAPAccess::IMAPAccess(ClientFactory makeClient)
    : m_makeClient(std::move(makeClient)), m_shared(std::make_shared<Shared>()), m_thread(QThread::currentThread())
{
    // An empty factory, as the default constructor passes, would throw when called, so real
    // clients take its place.
    if (!m_makeClient)
        m_makeClient = [] { return std::make_unique<IMAPClient>(); };
    // One thread for each lane, so that a long sync does not keep a message download waiting for a
    // thread.
    m_pool.setMaxThreadCount(2);
}

IMAPAccess::~IMAPAccess()
{
    // The order below matters: `closed` is set before a waiter is scheduled or work is stopped, so
    // that both find it set and end as cancelled.
    assertOwnThread();
    // Their callers may be going away with the gate: the waiters learn of its end on a later turn.
    m_shared->closed = true;
    // Taking the queues out whole means that a later release finds no waiter left and cannot
    // resume a handle a second time.
    for (const Lane lane : {Lane::bulk, Lane::interactive}) {
        for (const std::coroutine_handle<> waiter : std::exchange(m_shared->lane(lane).waiters, {}))
            resumeLater(waiter);
    }
    // The running work is abandoned, so that the pool's destructor, which waits for it, returns at once.
    for (const std::weak_ptr<Race> &entry : std::as_const(m_shared->races)) {
        // An expired entry has nothing left to stop. The exchange empties the field, so a timer
        // that wakes afterwards finds no function to call.
        if (const std::shared_ptr<Race> race = entry.lock()) {
            if (const std::function<void()> stop = std::exchange(race->stopWork, nullptr))
                stop();
        }
    }
}

// Lane state is read and written without a lock, which holds only while one thread touches it.
// Q_ASSERT checks this in debug builds; an ordinary release build compiles it out.
void IMAPAccess::assertOwnThread() const
{
    Q_ASSERT(QThread::currentThread() == m_thread);
}

// Completes once the caller holds the lane, which must then be given back. The lane is not
// re-entrant: an operation that asks for it again while holding it waits for itself.
QCoro::Task<void> IMAPAccess::acquireBulk()
{
    return acquire(Lane::bulk);
}

// The interactive lane has its own flag and queue, so running bulk work does not hold it up.
QCoro::Task<void> IMAPAccess::acquireInteractive()
{
    return acquire(Lane::interactive);
}

// For the lane's holder only: a stray release would let a second operation in beside the running
// one.
void IMAPAccess::releaseBulk()
{
    release(Lane::bulk);
}

void IMAPAccess::releaseInteractive()
{
    release(Lane::interactive);
}

// A QCoro task starts running when called, so with the lane free this finishes without suspending.
QCoro::Task<void> IMAPAccess::acquire(Lane lane)
{
    assertOwnThread();
    co_await LaneAwaiter(m_shared, lane);
}

void IMAPAccess::release(Lane lane)
{
    assertOwnThread();
    handOver(*m_shared, lane);
}

// Needs the shared state only, not the gate, since an operation may end after the gate has been
// destroyed.
void IMAPAccess::handOver(Shared &shared, Lane lane)
{
    LaneState &lanes = shared.lane(lane);
    if (lanes.waiters.empty()) {
        // With nobody queued the lane becomes free, and the next caller takes it in await_ready.
        lanes.inFlight = false;
        return;
    }
    // The flag stays set, so no caller arriving before the waiter runs can slip in first; the
    // waiter resumes from the event loop rather than inside the releasing operation.
    const std::coroutine_handle<> next = lanes.waiters.front();
    // Removed before it is scheduled, so that the next release reaches the waiter after it.
    lanes.waiters.pop_front();
    resumeLater(next);
}

// A zero timer fires from the current thread's event loop, so the waiter resumes only once control
// has returned there.
void IMAPAccess::resumeLater(std::coroutine_handle<> waiter)
{
    QTimer::singleShot(0, [waiter] { waiter.resume(); });
}

// Starts the time limit for one piece of work. The returned race is the state shared by the timer,
// the work's end and the gate's end; the list holds it weakly and does not prolong its life.
std::shared_ptr<IMAPAccess::Race> IMAPAccess::startTimer(Shared &shared, std::function<void()> stopWork)
{
    auto race = std::make_shared<Race>();
    // Filled in before the timer starts, since the timer stops the work through it.
    race->stopWork = std::move(stopWork);
    // Kept so that the gate's end can abandon the work; ended races are forgotten as new ones start.
    std::erase_if(shared.races, [](const std::weak_ptr<Race> &entry) { return entry.expired(); });
    shared.races.push_back(race);
    // Not awaited: the timer runs beside the work and keeps the race alive until its sleep is
    // over.
    runTimer(race, timeLimit);
    return race;
}

QCoro::Task<void> IMAPAccess::runTimer(std::shared_ptr<Race> race, Clock::Duration limit)
{
    // A clock sleep cannot be cut short; a timer that wakes after its race has ended does nothing.
    co_await Clock::shared().sleep(limit);
    if (race->workEnded)
        co_return;
    // Set before the work is stopped, so that the failure which stopping causes is already known
    // as a timeout when endRace sees it.
    race->timedOut = true;
    // Moved out before the call, so that the work is stopped at most once and the function
    // outlives its own run even if endRace clears the field.
    if (const std::function<void()> stop = std::exchange(race->stopWork, nullptr))
        stop();
}

// Settles a finished race in a fixed order: a closed gate first, then the timeout, then the work's
// own failure. If the timer stops a fetch and the fetch then fails with a connection error, the
// caller gets the timeout sentence, not that error. A plain return means the work succeeded in
// time.
void IMAPAccess::endRace(const Shared &shared, Race &race, const QString &sentence, std::exception_ptr failure)
{
    // Comes before the throws, so that a timer waking later leaves this race alone on every path.
    race.workEnded = true;
    // Frees what the function captured now, as the sleeping timer may keep the race itself for
    // longer.
    race.stopWork = nullptr;
    if (shared.closed)
        throw OperationCancelledError();
    // The abandoned work's own failure (or late value) is what abandoning it caused: discarded.
    if (race.timedOut)
        throw MailClientError::networkUnavailable(sentence);
    // Null when the work returned normally.
    if (failure)
        std::rethrow_exception(failure);
}

// Does not return: the failure leaves as whatever mapNetworkError makes of it.
void IMAPAccess::rethrowAsMailError(std::exception_ptr failure)
{
    throw MailClientError::mapNetworkError(failure, QString());
}

// Bulk lane.

QCoro::Task<void> IMAPAccess::testConnection(MailAccount account, MailAuthSession auth)
{
    // The lane is awaited before the timeout helper is called, so time spent in the queue does not
    // count against the limit.
    co_await acquireBulk();
    const LaneHold hold(m_shared, Lane::bulk);
    if (account.isPOP3()) {
        // POP3 work is stopped through a token, where IMAP work is given a client. The account and
        // session are copied, so the job does not depend on this coroutine's parameters.
        std::function<void(std::stop_token)> job = [account, auth](std::stop_token stop) {
            POP3Client::testConnection(account, auth, stop);
        };
        co_await withPOP3Timeout<void>(connectionTestTimedOut, std::move(job));
        co_return;
    }
    std::function<void(IMAPClient &)> operation = [account, auth](IMAPClient &client) {
        client.testConnection(account, auth);
    };
    co_await withClientTimeout<void>(connectionTestTimedOut, std::move(operation));
}

QCoro::Task<MailFetchBatch> IMAPAccess::testConnectionFetchingInbox(MailAccount account, MailAuthSession auth,
                                                                    qint64 limit)
{
    // Passed on before the lane is taken: testConnection takes the same lane itself and would wait
    // on one held here. The batch is empty, as only the connection is tested.
    if (account.isPOP3()) {
        co_await testConnection(std::move(account), std::move(auth));
        co_return MailFetchBatch{};
    }
    co_await acquireBulk();
    const LaneHold hold(m_shared, Lane::bulk);
    // Nothing cached, no history dates and no mod-sequences are given, so the inbox is read as for
    // a first sync.
    std::function<MailFetchBatch(IMAPClient &)> operation = [account, auth, limit](IMAPClient &client) {
        return AccountFetch::fetchAccountMail(client, account, auth, limit, MailFetchScope::inbox(), {}, {}, {});
    };
    co_return co_await withClientTimeout<MailFetchBatch>(connectionTestTimedOut, std::move(operation));
}

QCoro::Task<MailFetchBatch> IMAPAccess::fetchAccountMail(MailAccount account, MailAuthSession auth,
                                                         qint64 limitPerFolder, MailFetchScope scope,
                                                         QList<MailMessage> cached, QMap<MailFolder, Date> historySince,
                                                         std::stop_token cancel, QMap<MailFolder, FolderModSeq> modSeqs)
{
    // Takes no lane, because the function it calls does. The handoff is already filled, so the
    // worker's wait returns at once.
    co_return co_await fetchAccountMailWhileGathering(
        std::move(account), std::move(auth), limitPerFolder, std::move(scope),
        std::make_shared<const CachedMailHandoff>(std::move(cached)), std::move(historySince), std::move(cancel),
        std::move(modSeqs));
}

QCoro::Task<MailFetchBatch> IMAPAccess::fetchAccountMailWhileGathering(MailAccount account, MailAuthSession auth,
                                                                       qint64 limitPerFolder, MailFetchScope scope,
                                                                       std::shared_ptr<const CachedMailHandoff> cached,
                                                                       QMap<MailFolder, Date> historySince,
                                                                       std::stop_token cancel,
                                                                       QMap<MailFolder, FolderModSeq> modSeqs)
{
    // The lane is held while the caller may still be gathering. A caller that gives up should
    // withdraw the handoff; otherwise the worker waits on until the fetch is stopped.
    co_await acquireBulk();
    const LaneHold hold(m_shared, Lane::bulk);
    // Tested after the lane is taken, since a POP3 fetch is bulk work as well.
    if (account.isPOP3()) {
        // POP3 has the inbox only.
        if (!scope.includes(MailFolder::inbox))
            co_return MailFetchBatch{};
        std::function<QList<MailMessage>(std::stop_token)> job = [account, auth, limit = pop3Limit(limitPerFolder)](
                                                                      std::stop_token stop) {
            return POP3Client::fetchAccountMail(account, auth, limit, stop, stop);
        };
        QList<MailMessage> messages = co_await withPOP3Timeout<QList<MailMessage>>(syncTimedOut, std::move(job));
        // Only the messages are filled in; the batch's other fields keep their defaults.
        co_return MailFetchBatch{.messages = std::move(messages)};
    }
    // Copying `cached` copies the pointer, not the list, so the worker waits on the very handoff
    // the caller fills and keeps it alive.
    std::function<MailFetchBatch(IMAPClient &)> operation = [account, auth, limitPerFolder, scope, cached,
                                                             historySince, modSeqs](IMAPClient &client) {
        return AccountFetch::fetchAccountMailWhileGathering(client, account, auth, limitPerFolder, scope, *cached,
                                                            historySince, modSeqs);
    };
    co_return co_await withClientTimeout<MailFetchBatch>(syncTimedOut, std::move(operation), cancel);
}

QCoro::Task<QMap<MailFolder, QSet<qint64>>>
IMAPAccess::expungedCachedUIDs(MailAccount account, MailAuthSession auth, QMap<MailFolder, QList<qint64>> cachedUIDs,
                               std::stop_token cancel)
{
    // Answered without waiting for the lane or connecting. An empty map reports no UID as gone; it
    // does not confirm that the cached ones still exist.
    if (account.isPOP3() || cachedUIDs.isEmpty())
        co_return QMap<MailFolder, QSet<qint64>>{};
    co_await acquireBulk();
    const LaneHold hold(m_shared, Lane::bulk);
    std::function<QMap<MailFolder, QSet<qint64>>(IMAPClient &)> operation = [account, auth,
                                                                             cachedUIDs](IMAPClient &client) {
        return ExpungeCheck::expungedCachedUIDs(client, account, auth, cachedUIDs);
    };
    co_return co_await withClientTimeout<QMap<MailFolder, QSet<qint64>>>(syncTimedOut, std::move(operation),
                                                                         std::move(cancel));
}

QCoro::Task<QList<MailMessage>> IMAPAccess::searchAccountMail(MailAccount account, MailAuthSession auth, QString query,
                                                              qint64 limit, std::stop_token cancel)
{
    // An empty list without a search, so it does not mean that the server was asked and found
    // nothing.
    if (account.isPOP3())
        co_return QList<MailMessage>{};
    co_await acquireBulk();
    const LaneHold hold(m_shared, Lane::bulk);
    std::function<QList<MailMessage>(IMAPClient &)> operation = [account, auth, query, limit](IMAPClient &client) {
        return ServerSearch::searchAccountMail(client, account, auth, query, limit);
    };
    co_return co_await withClientTimeout<QList<MailMessage>>(searchTimedOut, std::move(operation), cancel);
}

QCoro::Task<BodyPrefetch::Result> IMAPAccess::prefetchBodies(MailAccount account, MailAuthSession auth,
                                                             QMap<MailFolder, QList<qint64>> uidsByFolder,
                                                             qint64 maxBytesPerMessage, std::stop_token cancel)
{
    if (account.isPOP3())
        co_return BodyPrefetch::Result{};
    // Prefetching queues with the syncs in the bulk lane, so opening a message meanwhile, through
    // the interactive lane, need not wait for it.
    co_await acquireBulk();
    const LaneHold hold(m_shared, Lane::bulk);
    std::function<BodyPrefetch::Result(IMAPClient &)> operation = [account, auth, uidsByFolder,
                                                                   maxBytesPerMessage](IMAPClient &client) {
        return BodyPrefetch::prefetchBodies(client, account, auth, uidsByFolder, maxBytesPerMessage);
    };
    co_return co_await withClientTimeout<BodyPrefetch::Result>(prefetchTimedOut, std::move(operation), cancel);
}

// Interactive lane.

QCoro::Task<std::optional<MailMessage>> IMAPAccess::fetchStoredMessage(MailAccount account, MailAuthSession auth,
                                                                       QString messageId, bool persistAttachments,
                                                                       std::stop_token cancel)
{
    // No value rather than an error, and no connection is made.
    if (account.isPOP3())
        co_return std::nullopt;
    co_await acquireInteractive();
    const LaneHold hold(m_shared, Lane::interactive);
    std::function<std::optional<MailMessage>(IMAPClient &)> operation = [account, auth, messageId,
                                                                         persistAttachments](IMAPClient &client) {
        return MessageDownload::fetchStoredMessage(client, account, auth, messageId, persistAttachments);
    };
    co_return co_await withClientTimeout<std::optional<MailMessage>>(downloadTimedOut, std::move(operation), cancel);
}

QCoro::Task<MutationFlushResult> IMAPAccess::applyMutations(MailAccount account, MailAuthSession auth,
                                                            QList<MailMutation> mutations,
                                                            QHash<QString, QString> internetMessageIds)
{
    if (account.isPOP3()) {
        // The changes stay local; the caller tells the user so.
        MutationFlushResult result;
        // Every id counts as settled although nothing was sent to a server.
        for (const MailMutation &mutation : std::as_const(mutations))
            result.settled.insert(mutation.id);
        co_return result;
    }
    co_await acquireInteractive();
    const LaneHold hold(m_shared, Lane::interactive);
    // No stop token is taken here, unlike in the fetches: a replay under way ends by finishing,
    // failing, timing out or with the gate.
    std::function<MutationFlushResult(IMAPClient &)> operation = [account, auth, mutations,
                                                                  internetMessageIds](IMAPClient &client) {
        return MutationReplay::applyMutations(client, account, auth, mutations, internetMessageIds);
    };
    co_return co_await withClientTimeout<MutationFlushResult>(replayTimedOut, std::move(operation));
}

QCoro::Task<void> IMAPAccess::appendMessage(MailAccount account, MailAuthSession auth, MailFolder folder,
                                            QByteArray rawMessage, QStringList flags)
{
    // An error rather than a quiet return, which would tell the caller that the message had been
    // stored. It reaches the caller when the task is awaited.
    if (account.isPOP3())
        throw MailClientError::protocolError(QStringLiteral("This account does not support saving drafts."));
    co_await acquireInteractive();
    const LaneHold hold(m_shared, Lane::interactive);
    std::function<void(IMAPClient &)> operation = [account, auth, folder, rawMessage, flags](IMAPClient &client) {
        DraftUpload::appendMessage(client, account, auth, folder, rawMessage, flags);
    };
    co_await withClientTimeout<void>(draftTimedOut, std::move(operation));
}

QCoro::Task<bool> IMAPAccess::fileSentCopy(MailAccount account, MailAuthSession auth, QString messageID,
                                            std::function<QByteArray()> rawMessage)
{
    // False, as no copy is filed and `rawMessage` is not called.
    if (account.isPOP3())
        co_return false;
    co_await acquireInteractive();
    const LaneHold hold(m_shared, Lane::interactive);
    // `rawMessage` is passed on uncalled, so the bytes are built only if SentCopy::file asks for
    // them, within the timed work. What it captures must stay valid until then.
    std::function<bool(IMAPClient &)> operation = [account, auth, messageID, rawMessage](IMAPClient &client) {
        return SentCopy::file(client, account, auth, messageID, rawMessage);
    };
    co_return co_await withClientTimeout<bool>(sentCopyTimedOut, std::move(operation));
}

} // namespace tavix
