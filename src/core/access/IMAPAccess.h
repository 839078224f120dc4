#pragma once

#include "core/access/BodyPrefetch.h"
#include "core/access/CachedMailHandoff.h"
#include "core/imap/IMAPClient.h"
#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailClientError.h"
#include "core/model/MailFetchBatch.h"
#include "core/model/MailFetchScope.h"
#include "core/model/MailModels.h"
#include "core/model/MailMutation.h"
#include "core/model/OperationCancelledError.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace tavix {

// The one gate of all incoming-mail work. Two lanes, bulk (connection tests, syncs, expunge
// checks, search, prefetch) and interactive (the opened message, change replay, draft upload),
// each run one operation at a time in arrival order, so a long sync never holds up opening a
// message and two syncs never overlap. Every IMAP operation runs on a fresh IMAPClient on the
// gate's worker threads, raced against two minutes of the shared clock; a lost race abandons the
// client and fails with the operation's own sentence, once the abandoned work has ended. POP3
// accounts go to POP3Client, or get a fixed answer that needs no network.
//
// Create it, and await its operations, on one thread (the main thread). Destroying it cancels what
// it still runs or queues: each such operation's client is abandoned, the destructor waits for the
// work to end, and every call still waiting throws OperationCancelledError later, from the event
// loop, without touching the gate again. Inside its coroutines no lambda is written within a co_await expression:
// GCC 12 destroys such a closure twice. A QCoro task cannot be cancelled, but the operations that
// take a stop token end early once it is triggered: waiting for the lane, the operation gives it
// up untouched; running, its client is abandoned, so the pending wait fails at once and no further
// command or batch is sent. Either way the call throws OperationCancelledError. Without a token the
// operation runs to its end, time limit included, keeping its lane until then.
class IMAPAccess {
public:
    static constexpr Clock::Duration timeLimit = std::chrono::seconds(120);
    // Makes the fresh client of each IMAP operation.
    using ClientFactory = std::function<std::unique_ptr<IMAPClient>()>;

    IMAPAccess();
    explicit IMAPAccess(ClientFactory makeClient);
    ~IMAPAccess();
    IMAPAccess(const IMAPAccess &) = delete;
    IMAPAccess &operator=(const IMAPAccess &) = delete;

    // Bulk lane.

    QCoro::Task<void> testConnection(MailAccount account, MailAuthSession auth);
    // The connection test of an account about to be added, which goes on over the same connection
    // to fetch the newest mail of its inbox: what the account's first sync fetches first, without
    // signing in twice. Fails as the test fails. A POP3 account is only tested: an empty batch.
    QCoro::Task<MailFetchBatch> testConnectionFetchingInbox(MailAccount account, MailAuthSession auth,
                                                            qint64 limit);
    // POP3: the inbox download for scopes that cover the inbox, otherwise an empty batch.
    QCoro::Task<MailFetchBatch> fetchAccountMail(MailAccount account, MailAuthSession auth, qint64 limitPerFolder,
                                                 MailFetchScope scope, QList<MailMessage> cached,
                                                 QMap<MailFolder, Date> historySince, std::stop_token cancel = {},
                                                 QMap<MailFolder, FolderModSeq> modSeqs = {});
    // The same with the cached messages still being gathered by the caller, who gives them to
    // `cached` (or withdraws) on the gate's thread while the worker signs in.
    QCoro::Task<MailFetchBatch> fetchAccountMailWhileGathering(MailAccount account, MailAuthSession auth,
                                                               qint64 limitPerFolder, MailFetchScope scope,
                                                               std::shared_ptr<const CachedMailHandoff> cached,
                                                               QMap<MailFolder, Date> historySince,
                                                               std::stop_token cancel,
                                                               QMap<MailFolder, FolderModSeq> modSeqs);
    // An empty map, and every POP3 account, answer at once without a lane.
    QCoro::Task<QMap<MailFolder, QSet<qint64>>> expungedCachedUIDs(MailAccount account, MailAuthSession auth,
                                                                   QMap<MailFolder, QList<qint64>> cachedUIDs,
                                                                   std::stop_token cancel = {});
    QCoro::Task<QList<MailMessage>> searchAccountMail(MailAccount account, MailAuthSession auth, QString query,
                                                      qint64 limit, std::stop_token cancel = {});
    QCoro::Task<BodyPrefetch::Result> prefetchBodies(MailAccount account, MailAuthSession auth,
                                                   QMap<MailFolder, QList<qint64>> uidsByFolder,
                                                   qint64 maxBytesPerMessage, std::stop_token cancel = {});

    // Interactive lane.

    QCoro::Task<std::optional<MailMessage>> fetchStoredMessage(MailAccount account, MailAuthSession auth,
                                                               QString messageId, bool persistAttachments,
                                                               std::stop_token cancel = {});
    // POP3: every change settled, since the server keeps no flags or folders of ours. The
    // Message-IDs by store id as MutationReplay::applyMutations takes them.
    QCoro::Task<MutationFlushResult> applyMutations(MailAccount account, MailAuthSession auth,
                                                    QList<MailMutation> mutations,
                                                    QHash<QString, QString> internetMessageIds = {});
    QCoro::Task<void> appendMessage(MailAccount account, MailAuthSession auth, MailFolder folder,
                                    QByteArray rawMessage, QStringList flags);
    // The copy of a sent message in Sent (SentCopy::file), the message laid out on the worker only
    // when the server does not hold it yet. A POP3 account has no Sent mailbox: false at once.
    QCoro::Task<bool> fileSentCopy(MailAccount account, MailAuthSession auth, QString messageID,
                                   std::function<QByteArray()> rawMessage);

protected:
    // Protected rather than private so that tests can drive the lanes and the race directly.

    // Return once the caller holds the lane; they never fail.
    QCoro::Task<void> acquireBulk();
    QCoro::Task<void> acquireInteractive();
    // Hand the lane to its oldest waiter, or free it.
    void releaseBulk();
    void releaseInteractive();

    // Runs `operation` on a fresh client on a worker thread; the client is abandoned when the time
    // limit comes first, and the call fails with `sentence` once the operation has ended. A
    // triggered `cancel` abandons it too, and the call then fails with OperationCancelledError.
    template<typename T>
    QCoro::Task<T> withClientTimeout(QString sentence, std::function<T(IMAPClient &)> operation,
                                     std::stop_token cancel = {});
    static void throwIfCancelled(const std::stop_token &cancel)
    {
        if (cancel.stop_requested())
            throw OperationCancelledError();
    }
    // The same race for a POP3 job: on time-out its stop token is triggered, which both stops it
    // and shuts its connection down.
    template<typename T>
    QCoro::Task<T> withPOP3Timeout(QString sentence, std::function<T(std::stop_token)> job);

private:
    enum class Lane { bulk, interactive };
    struct LaneState {
        bool inFlight = false;
        std::deque<std::coroutine_handle<>> waiters; // oldest first
    };
    // What the two sides of one race share; touched on the gate's thread only.
    struct Race {
        bool workEnded = false;
        bool timedOut = false;
        std::function<void()> stopWork; // dropped once the work has ended
    };
    // The lanes and the races, held by the operations' frames too, so that a frame resuming after
    // the gate has gone finds them; touched on the gate's thread only.
    struct Shared {
        LaneState bulk;
        LaneState interactive;
        bool closed = false; // the gate is gone: whatever resumes ends cancelled
        std::vector<std::weak_ptr<Race>> races;

        LaneState &lane(Lane which) { return which == Lane::bulk ? bulk : interactive; }
    };
    class LaneAwaiter;
    // Gives the lane back when the operation's coroutine ends, however it ends.
    class LaneHold {
    public:
        LaneHold(std::shared_ptr<Shared> shared, Lane lane) : m_shared(std::move(shared)), m_lane(lane) {}
        ~LaneHold() { handOver(*m_shared, m_lane); }
        LaneHold(const LaneHold &) = delete;
        LaneHold &operator=(const LaneHold &) = delete;

    private:
        std::shared_ptr<Shared> m_shared;
        Lane m_lane;
    };

    QCoro::Task<void> acquire(Lane lane);
    void release(Lane lane);
    static void handOver(Shared &shared, Lane lane);
    // Resumes a waiter from the event loop of the calling thread, which need not outlive the gate.
    static void resumeLater(std::coroutine_handle<> waiter);
    void assertOwnThread() const;

    template<typename T>
    QCoro::Task<T> raceAgainstLimit(QString sentence, std::function<T()> work, std::function<void()> stopWork);
    // Arms the timer of one race.
    static std::shared_ptr<Race> startTimer(Shared &shared, std::function<void()> stopWork);
    static QCoro::Task<void> runTimer(std::shared_ptr<Race> race, Clock::Duration limit);
    // Decides a race whose work has ended: the gate's end, else the time-out, else the work's own
    // failure, else nothing.
    static void endRace(const Shared &shared, Race &race, const QString &sentence, std::exception_ptr failure);
    // Whatever the work throws crosses threads as a MailClientError.
    [[noreturn]] static void rethrowAsMailError(std::exception_ptr failure);

    ClientFactory m_makeClient;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread; // the gate's thread, where waiters resume
    // Declared last, so destroyed first: its destructor waits for the work the gate's own
    // destructor abandoned.
    QThreadPool m_pool; // at most one job per lane runs at a time
};

template<typename T>
QCoro::Task<T> IMAPAccess::withClientTimeout(QString sentence, std::function<T(IMAPClient &)> operation,
                                             std::stop_token cancel)
{
    // A caller that gave up while waiting for the lane costs no connection.
    throwIfCancelled(cancel);
    const std::shared_ptr<IMAPClient> client(m_makeClient());
    std::function<T()> work = [client, operation = std::move(operation)]() -> T {
        // The socket belongs to this worker thread, so it is closed here and not where the client is dropped.
        struct TearDown {
            IMAPClient &client;
            ~TearDown() { client.tearDownConnection(); }
        } tearDown{*client};
        return operation(*client);
    };
    std::function<void()> abandon = [client] { client->abandon(); };
    // Runs on the cancelling thread; abandon() is safe from any thread.
    const std::stop_callback onCancel(cancel, [client] { client->abandon(); });
    try {
        if constexpr (std::is_void_v<T>) {
            co_await raceAgainstLimit<T>(std::move(sentence), std::move(work), std::move(abandon));
            throwIfCancelled(cancel);
            co_return;
        } else {
            T value = co_await raceAgainstLimit<T>(std::move(sentence), std::move(work), std::move(abandon));
            throwIfCancelled(cancel);
            co_return value;
        }
    } catch (const OperationCancelledError &) {
        throw;
    } catch (...) {
        // What abandoning the client made fail is the cancellation, not a failure of the server.
        throwIfCancelled(cancel);
        throw;
    }
}

template<typename T>
QCoro::Task<T> IMAPAccess::withPOP3Timeout(QString sentence, std::function<T(std::stop_token)> job)
{
    const auto stop = std::make_shared<std::stop_source>();
    std::function<T()> work = [stop, job = std::move(job)]() -> T { return job(stop->get_token()); };
    std::function<void()> stopJob = [stop] { stop->request_stop(); };
    co_return co_await raceAgainstLimit<T>(std::move(sentence), std::move(work), std::move(stopJob));
}

template<typename T>
QCoro::Task<T> IMAPAccess::raceAgainstLimit(QString sentence, std::function<T()> work, std::function<void()> stopWork)
{
    assertOwnThread();
    // After the wait below only what this frame holds is touched: the gate may be gone by then.
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<Race> race = startTimer(*shared, std::move(stopWork));
    QFuture<T> job = QtConcurrent::run(&m_pool, [work = std::move(work)]() -> T {
        try {
            return work();
        } catch (const MailClientError &) {
            throw;
        } catch (...) {
            rethrowAsMailError(std::current_exception());
        }
    });
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await job;
        } catch (...) {
            failure = std::current_exception();
        }
        endRace(*shared, *race, sentence, failure);
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await job);
        } catch (...) {
            failure = std::current_exception();
        }
        endRace(*shared, *race, sentence, failure);
        co_return std::move(*value);
    }
}

} // namespace tavix
