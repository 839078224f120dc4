#include "services/store/MailStore.h"

#include "core/base/ParallelRows.h"
#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "core/store/BucketStore.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "core/store/MutationQueueStore.h"
#include "core/store/MuteThreadStore.h"
#include "core/store/SettingsStore.h"
#include "core/text/MessagePreview.h"
#include "core/text/MojibakeRepair.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/base/MainThreadTurn.h"
#include "services/base/OwnerGuard.h"
#include "services/features/FeatureEngine.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCP.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"
#include "services/sending/SendEngine.h"
#include "services/sync/SyncEngine.h"
#include "services/workspace/NotesStore.h"

#include <QCoroFuture>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavix {

namespace {

const QString accountsUnreadable = QStringLiteral("Couldn't read saved accounts. The accounts file was left unchanged.");
const QString outboxUnreadable = QStringLiteral("Couldn't read the Outbox. That file was left unchanged.");
const QString journalUnreadable = QStringLiteral("Couldn't read saved mailbox changes. That file was left unchanged.");


// A cached preview that came out as mojibake, as raw header lines, or without the angle-bracketed
// text of its plain body (earlier runs took such text for tags), is made again from the message's
// own bodies.
MailMessage withRepairedPreview(MailMessage message)
{
    if (!message.preview.isEmpty() && MojibakeRepair::textLooksMangled(message.preview)) {
        const QString snippet = MessagePreview::listSnippet(QString(), message.bodyText, message.bodyHTML);
        message.preview = snippet.isEmpty() ? MessagePreview::sanitizePreviewText(message.preview) : snippet;
    }
    if (MessagePreview::looksLikeTransportHeaders(message.preview))
        message.preview = MessagePreview::listSnippet(QString(), message.bodyText, message.bodyHTML);
    else if (MessagePreview::previewMayHaveLostBrackets(message.preview, message.bodyText))
        message.preview = MessagePreview::listSnippet(QString(), message.bodyText, message.bodyHTML);
    return message;
}

// The cached mail as start-up shows it: repaired previews, merged with the Davivov copies, with
// its id index and counts.
struct CacheAtStart {
    MessageCacheLoad::Kind kind = MessageCacheLoad::Kind::empty;
    bool mindfulUnreadable = false;
    // The messages outside Davivov are the file's as read, in its order: no preview was repaired.
    bool asSaved = false;
    QList<MailMessage> messages;
    MessageIdIndex index;
    MailboxTally tally;
};

// Handed back in a shared pointer, so the main thread takes the result over instead of copying it:
// a future keeps the result it was given and hands out copies, which for the loaded mail would be a
// copy of its id index on the main thread, and an array shared with the future until start-up
// ends, so that the first change of one message copied every message.
std::shared_ptr<CacheAtStart> loadCacheAtStart(Date now, const QSet<QString> &vipSenders)
{
    // Read here rather than on the main thread: a file read can wait on a disk busy with writes.
    const QList<MailMessage> mindful = MindfulStore::load();
    const bool mindfulUnreadable = MindfulStore::refusedOverwrite();
    MessageCacheLoad cache = MessageCache::loadState();
    QList<MailMessage> cached;
    bool asSaved = false;
    if (cache.kind == MessageCacheLoad::Kind::messages) {
        cached = std::move(cache.messages);
        // Each preview is judged alone, so the pieces go to several threads; the array is made the
        // load's own first, since the threads write into it.
        MailMessage *messages = cached.data();
        std::atomic<bool> repaired = false;
        ParallelRows::forEachPiece(cached.size(), 1024, [messages, &repaired](qsizetype first, qsizetype end) {
            for (qsizetype i = first; i < end; ++i) {
                const QString before = messages[i].preview;
                messages[i] = withRepairedPreview(std::move(messages[i]));
                if (!messages[i].preview.isSharedWith(before) && messages[i].preview != before)
                    repaired = true;
            }
        });
        // The merge with the Davivov copies keeps the order of mail already newest first.
        asSaved = !repaired && std::is_sorted(cached.cbegin(), cached.cend(), [](const MailMessage &a, const MailMessage &b) {
            return b.date < a.date;
        });
    }
    auto loaded = std::make_shared<CacheAtStart>(CacheAtStart{
        cache.kind, mindfulUnreadable, asSaved, SyncEngine::mergeMessages(std::move(cached), mindful), {}, {}});
    loaded->index.rebuild(loaded->messages);
    loaded->tally.recount(loaded->messages, now, vipSenders);
    return loaded;
}

// The saved journal, read on a worker.
struct JournalAtStart {
    QList<MailMutation> mutations;
    std::optional<QString> problem;
};

JournalAtStart loadJournalAtStart()
{
    JournalAtStart loaded{MutationQueueStore::load(), std::nullopt};
    if (MutationQueueStore::refusedOverwrite())
        loaded.problem = MutationQueueStore::loadProblem().value_or(journalUnreadable);
    return loaded;
}

// What start-up reads first, and the reads it starts from there.
struct AccountsAtStart {
    QList<MailAccount> accounts;
    // Started as soon as the accounts are known, so the parse of a large cache runs while the
    // window is built and first painted instead of after it: the longest read of start-up.
    QFuture<JournalAtStart> journal;
    QFuture<std::shared_ptr<CacheAtStart>> cache;
};

AccountsAtStart loadAccounts(Date now, const QSet<QString> &vipSenders)
{
    // The legacy files move first: the reads below must find them where they now are.
    AppSupport::migrateLegacyDataIfNeeded();
    AccountsAtStart loaded{AccountStore::load(), {}, {}};
    // Demo mode and the first run read no saved mail.
    if (!loaded.accounts.isEmpty() && !AccountStore::refusedOverwrite()) {
        loaded.journal = QtConcurrent::run(&loadJournalAtStart);
        loaded.cache = QtConcurrent::run(&loadCacheAtStart, now, vipSenders);
    }
    return loaded;
}

// The small saved lists start-up shows once the mail is in, read together on a worker.
struct ListsAtStart {
    QList<OutboxItem> outbox;
    bool outboxUnreadable = false;
    QList<FollowUpItem> followUps;
    QList<MailRule> rules;
    QList<SavedSearch> savedSearches;
    QSet<QString> mutedThreads;
};

ListsAtStart loadListsAtStart()
{
    ListsAtStart lists;
    lists.outbox = OutboxStore::load();
    lists.outboxUnreadable = OutboxStore::refusedOverwrite();
    lists.followUps = FollowUpStore::load();
    lists.rules = RuleStore::load();
    lists.savedSearches = SavedSearchStore::load();
    lists.mutedThreads = MuteThreadStore::all();
    return lists;
}

} // namespace

QCoro::Task<void> MailStore::bootstrap()
{
    // One run per process: a second would start every loop twice.
    if (m_bootstrapStarted)
        co_return;
    m_bootstrapStarted = true;
#if defined(__GLIBC__)
    // Blocks of 128 KiB and more go back to the system as soon as they are freed. glibc otherwise
    // raises that threshold to the largest block freed so far, so after the first large array of
    // the start every later one (the search corpus's tables, the indexes, a sync's lists) would be
    // carved from the heaps of the worker threads, which keep the memory after it is freed: a
    // start from a large cache then held hundreds of megabytes it no longer used.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    const OwnerGuard alive(this);
    // Every way out of the reads below ends the wait; the mail shows before the rest of start-up.
    setAwaitingSavedMail(true);
    const auto savedMailIn = qScopeGuard([store = QPointer<MailStore>(this)] {
        if (store)
            store->setAwaitingSavedMail(false);
    });

    AppSupport::ensureDirectory();
    // A folder that takes no file (read-only, full) is named at once: otherwise nothing would be
    // said until the first change was already lost.
    try {
        AppSupport::checkWritable();
    } catch (const FileError &error) {
        setSaveFailure(SavedFile::folder, error.sentence());
    }
    KeychainHelper::purgeLegacyKeychainItems();
    // Nothing waits for it: it only frees space that saves killed mid-write left behind.
    QThreadPool::globalInstance()->start(&AttachmentStore::removeAbandonedWrites);

    // Settings that could not be read were left as they were on disk; the user hears about it.
    if (const QString problem = UserDefaults::standard().loadProblem(); !problem.isEmpty())
        addProtectedFileProblem(problem);

    // The server writes its discovery file itself, once it listens with a token.
    TavixMailMCPHTTPServer &mcp = TavixMailMCPHTTPServer::shared();
    mcp.setBridge(&mcpBridge());
    if (FeatureSettings::mcpEnabled()) {
        mcp.start();
        if (const std::optional<QString> problem = mcp.tokenProblem()) {
            setErrorMessage(problem);
            // Once the server has its token (a keyring was unlocked), the sentence no longer holds.
            connect(&mcp, &TavixMailMCPHTTPServer::stateChanged, this, [this, problem] {
                if (!TavixMailMCPHTTPServer::shared().tokenProblem() && m_errorMessage == problem)
                    setErrorMessage(m_protectedFileError);
            });
        }
    } else {
        mcp.stop();
    }

    BucketStore::Loaded buckets = BucketStore::load();
    setBucketCategories(std::move(buckets.categories));

    QFuture<AccountsAtStart> accountLoad = QtConcurrent::run(&loadAccounts, currentTime(), vipSenders());
    AccountsAtStart atStart = co_await alive(accountLoad);
    setAccounts(std::move(atStart.accounts));

    if (AccountStore::refusedOverwrite()) {
        m_usingDemo = false;
        Q_EMIT statusChanged();
        setAccounts({});
        setMessages({});
        addProtectedFileProblem(AccountStore::loadProblem().value_or(accountsUnreadable));
        updateDockBadge();
        co_return;
    }

    // The demo setting is read only when there is no account.
    setUsingDemo(m_accounts.isEmpty() && SettingsStore::loadDemoOptIn());
    Q_EMIT statusChanged();

    // Demo mode and the first-run flow edit the same saved lists as a run with accounts: they are
    // read here too, or the first edit would write the list it shows (empty) over the stored one.
    if (m_accounts.isEmpty()) {
        QFuture<ListsAtStart> listsLoad = QtConcurrent::run(&loadListsAtStart);
        ListsAtStart lists = co_await alive(listsLoad);
        setOutbox(std::move(lists.outbox));
        if (lists.outboxUnreadable)
            addProtectedFileProblem(outboxUnreadable);
        setFollowUps(std::move(lists.followUps));
        setMailRules(std::move(lists.rules));
        setSavedSearches(std::move(lists.savedSearches));
        setMutedThreads(std::move(lists.mutedThreads));
        markSavedListsLoaded();
    }

    if (m_accounts.isEmpty() && !m_usingDemo) {
        setMessages({});
        updateDockBadge();
        co_return;
    }

    if (m_usingDemo) {
        // Demo mail already shown (turned on while the lists were read, or before the start) is
        // not loaded again: that would put back what the person has changed in it since.
        if (m_messages.isEmpty())
            co_await alive(m_sync->sync());
        m_actions->migrateTrashTimestampsIfNeeded();
        m_actions->purgeExpiredTrash(currentTime());
        m_actions->startTrashMaintenance();
        updateDockBadge();
        co_return;
    }

    // The journal comes in before the cached mail is shown: no change can be made on a message
    // before the changes already saved for it are known, and none made meanwhile is written over.
    // Changes made while it is read are kept after the saved ones.
    if (!atStart.journal.isValid()) {
        // The accounts read found none, yet some are here now: read what they saved.
        atStart.journal = QtConcurrent::run(&loadJournalAtStart);
        atStart.cache = QtConcurrent::run(&loadCacheAtStart, currentTime(), vipSenders());
    }
    JournalAtStart journal = co_await alive(atStart.journal);
    const std::optional<QString> journalProblem = std::move(journal.problem);
    journal.mutations.append(m_actions->pendingMutations());
    m_actions->setPendingMutations(std::move(journal.mutations));

    // The load, the repair of its previews and the merge with the Davivov copies run on a worker:
    // on a large cache each is a stretch the window would otherwise stall for.
    CacheAtStart cache = std::move(*co_await alive(atStart.cache));

    QStringList problems;
    if (cache.kind == MessageCacheLoad::Kind::unreadable) {
        m_cacheWritesSuspended = true;
        Q_EMIT syncBookkeepingChanged();
        problems.append(MessageCache::unreadableSentence);
    }
    if (cache.mindfulUnreadable)
        problems.append(MindfulStore::unreadableSentence);

    setLoadedMessages(std::move(cache.messages), std::move(cache.index), std::move(cache.tally));
    // The start's own write of the cache (below) only writes back what the load changed.
    if (cache.asSaved)
        noteCacheFileHoldsMessages();
#if defined(__GLIBC__)
    // The parse of the file needed several times the file's size, freed now but kept by the
    // loading thread's heap; the indexes built next on other threads would take fresh memory
    // beside it. Handed back on a worker, off the way to the messages.
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
    setAwaitingSavedMail(false);
    m_actions->adoptJournalIds();
    m_actions->holdMovesTheCacheMissed();
    m_actions->showPendingChanges();
    if (!problems.isEmpty())
        addProtectedFileProblem(problems.join(u'\n'));

    QFuture<QList<MailPerson>> peopleLoad = QtConcurrent::run(&PeopleStore::load);
    QList<MailPerson> people = co_await alive(peopleLoad);
    setPeople(std::move(people));
    co_await alive(nextTurn());
    refreshPeopleFromMessages();

    // The steps below run on the main thread. Each that walks the whole mailbox gives drawing a
    // turn first, so that a large cache never holds the window for their sum.
    co_await alive(nextTurn());
    m_actions->migrateTrashTimestampsIfNeeded();
    co_await alive(nextTurn());
    if (!m_cacheWritesSuspended)
        persistCachedMessages();
    m_actions->startTrashMaintenance();
    m_sync->startAutoSync();

    QFuture<ListsAtStart> listsLoad = QtConcurrent::run(&loadListsAtStart);
    ListsAtStart lists = co_await alive(listsLoad);

    setOutbox(std::move(lists.outbox));
    if (lists.outboxUnreadable)
        addProtectedFileProblem(outboxUnreadable);
    m_sending->failInterruptedSends();

    setFollowUps(std::move(lists.followUps));
    setMailRules(std::move(lists.rules));
    setSavedSearches(std::move(lists.savedSearches));
    if (journalProblem)
        addProtectedFileProblem(*journalProblem);

    // Only to learn whether the notes file is readable; the notes pane loads its own data.
    (void)NotesStore::loadFolders();
    if (NotesStore::refusedOverwrite())
        addProtectedFileProblem(NotesStore::loadProblem().value_or(NotesStore::unreadableSentence));

    setMutedThreads(std::move(lists.mutedThreads));
    markSavedListsLoaded();

    co_await alive(nextTurn());

    m_features->wakeSnoozed(currentTime());
    co_await alive(nextTurn());
    m_features->applyRules();
    co_await alive(nextTurn());
    m_features->applyMutedThreads();
    co_await alive(nextTurn());
    m_features->reconcileFollowUps();
    m_features->startSnoozeWake();
    m_features->startFollowUpWake();
    m_sending->startOutboxTimer();

    updateDockBadge();
    m_sending->restoreKeptDraftIfPresent();

    runFirstSync(this);
}

// Queued behind start-up, so every loop and list is in place before the first purge, the due
// Outbox sends and the first sync.
QCoro::Task<void> MailStore::runFirstSync(QPointer<MailStore> store)
{
    co_await nextTurn();
    if (!store)
        co_return;
    store->m_actions->purgeExpiredTrash(store->currentTime());
    co_await store->m_sending->processDueOutbox(store->currentTime());
    if (!store)
        co_return;
    co_await store->syncEngine().sync();
}

} // namespace tavix
