// The store killed at random moments while it makes changes at a high rate and syncs against the
// real Dovecot. A child process (this program, run again in one of two roles) does the work in a
// folder of its own that outlives it:
//
//  - "changes": loads the saved journal and mail, then changes a random cached message every 5 ms
//    (read, star, move between Inbox, Archive and Trash) and syncs every 400 ms, until it is
//    killed. Before each change it writes a line "made" to a log, and once the journal file holds
//    the change, a line "ack": a change acknowledged on disk.
//  - "verify": loads what the killed child left and checks, before anything is sent, that every
//    acknowledged change is still in the journal or already on the server; then replays the journal
//    once, syncs once, replays again, and checks that the store equals the server, that no message was applied
//    twice (each is on the server once) and that every acknowledged change reached the server.
//
// The parent starts a "changes" child, kills it with SIGKILL at a random moment, runs "verify",
// and so on, a few dozen times within a bounded time.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "FakeAccountSecrets.h"
#include "PlainMessage.h"
#include "StoreFlush.h"
#include "TestMailServers.h"

#include "core/base/StoredJson.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MessageCache.h"
#include "core/store/MutationQueueStore.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace mail_store_kill_integration_test {

using namespace tavix;
using namespace tavix::test;

namespace {

const char *const roleVariable = "TAVIX_KILL_TEST_ROLE";
const char *const accountVariable = "TAVIX_KILL_TEST_ACCOUNT";
const char *const runVariable = "TAVIX_KILL_TEST_RUN";
const QString logName = QStringLiteral("changes.log");

constexpr int inboxMessages = 24;
constexpr int archiveMessages = 8;

const std::pair<QString, MailFolder> mailboxes[] = {{QStringLiteral("INBOX"), MailFolder::inbox},
                                                    {QStringLiteral("Archive"), MailFolder::archive},
                                                    {QStringLiteral("Trash"), MailFolder::trash}};

QString subjectOf(int index)
{
    return QStringLiteral("K%1").arg(index);
}

// The account, its password and the log's folder, handed from the parent to its children.
struct ChildSetup {
    MailAccount account;
    QString password;
    QString folder;

    QByteArray encode() const
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("account"), account.toJson()},
                                         {QStringLiteral("password"), password},
                                         {QStringLiteral("folder"), folder}})
            .toJson(QJsonDocument::Compact);
    }
    static ChildSetup decode(const QByteArray &bytes)
    {
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        return ChildSetup{MailAccount::fromJson(object.value(QStringLiteral("account"))),
                          object.value(QStringLiteral("password")).toString(),
                          object.value(QStringLiteral("folder")).toString()};
    }
};

// What a message's three attributes are on the server, by subject.
struct ServerState {
    QHash<QString, MailFolder> folder;
    QHash<QString, bool> seen;
    QHash<QString, bool> flagged;
    QStringList duplicates; // subjects found more than once
    int count = 0;
};

ServerState serverState(const TestUser &user)
{
    const TestMailServers &servers = TestMailServers::instance();
    ServerState state;
    for (const auto &[mailbox, folder] : mailboxes) {
        const QMap<quint32, QString> subjects = servers.subjects(user, mailbox);
        const QMap<quint32, QStringList> flags = servers.flags(user, mailbox);
        for (auto message = subjects.cbegin(); message != subjects.cend(); ++message) {
            if (state.folder.contains(message.value()))
                state.duplicates.append(message.value());
            state.folder.insert(message.value(), folder);
            state.seen.insert(message.value(), flags.value(message.key()).contains(QStringLiteral("\\Seen")));
            state.flagged.insert(message.value(), flags.value(message.key()).contains(QStringLiteral("\\Flagged")));
            ++state.count;
        }
    }
    return state;
}

// One change the "changes" child made, as its log tells it.
struct LoggedChange {
    qint64 seq = 0;
    QUuid mutationId;
    QString subject;
    QString attribute; // seen, flagged, folder
    QString value;     // true/false, or the folder's raw value
    QString messageId; // the store's id of the message when the change was made
    bool acknowledged = false;
};

QList<LoggedChange> readLog(const QString &path)
{
    QFile file(path);
    QList<LoggedChange> changes;
    if (!file.open(QIODevice::ReadOnly))
        return changes;
    QHash<qint64, qsizetype> bySeq;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QList<QByteArray> words = raw.trimmed().split(' ');
        // A line cut by the kill lacks its end marker and is ignored.
        if (words.isEmpty() || words.last() != "." )
            continue;
        if (words.first() == "made" && words.size() == 7) {
            LoggedChange change{words[1].toLongLong(), QUuid(), QString::fromLatin1(words[2]),
                                QString::fromLatin1(words[3]), QString::fromLatin1(words[4]),
                                QString::fromLatin1(words[5])};
            bySeq.insert(change.seq, changes.size());
            changes.append(change);
        } else if (words.first() == "entry" && words.size() == 4) {
            const qsizetype at = bySeq.value(words[1].toLongLong(), -1);
            if (at >= 0)
                changes[at].mutationId = QUuid::fromString(QString::fromLatin1(words[2]));
        } else if (words.first() == "ack" && words.size() == 3) {
            const qsizetype at = bySeq.value(words[1].toLongLong(), -1);
            if (at >= 0)
                changes[at].acknowledged = true;
        }
    }
    return changes;
}

QString serverValue(const ServerState &state, const QString &subject, const QString &attribute)
{
    if (!state.folder.contains(subject))
        return QStringLiteral("gone");
    if (attribute == QLatin1String("seen"))
        return state.seen.value(subject) ? QStringLiteral("true") : QStringLiteral("false");
    if (attribute == QLatin1String("flagged"))
        return state.flagged.value(subject) ? QStringLiteral("true") : QStringLiteral("false");
    return rawValue(state.folder.value(subject));
}

// For each message and attribute with an acknowledged change: the values (and journal entries)
// that honour it, the last acknowledged change's and those of every change made after it, which
// may have reached the disk too before the kill.
struct Honoured {
    QSet<QString> values;
    QSet<QUuid> entries;
    qint64 lastAcknowledged = 0;
};

QHash<QString, Honoured> honouredChanges(const QList<LoggedChange> &log)
{
    QHash<QString, Honoured> honoured;
    for (const LoggedChange &change : log) {
        if (!change.acknowledged)
            continue;
        Honoured &entry = honoured[change.subject + u'/' + change.attribute];
        if (change.seq > entry.lastAcknowledged)
            entry = Honoured{{change.value}, {change.mutationId}, change.seq};
    }
    for (const LoggedChange &change : log) {
        const auto found = honoured.find(change.subject + u'/' + change.attribute);
        if (found != honoured.end() && change.seq > found->lastAcknowledged) {
            found->values.insert(change.value);
            found->entries.insert(change.mutationId);
        }
    }
    return honoured;
}

// The child's store, loaded as the program's start-up loads it: the journal, then the cached mail,
// which shows what the journal says.
struct ChildStore {
    FakeAccountSecrets secrets;
    ChildSetup setup;
    MailStore store{nullptr};

    explicit ChildStore(ChildSetup childSetup) : setup(std::move(childSetup))
    {
        AccountStore::resetForTests(&secrets);
        AccountStore::setPassword(setup.password, setup.account, {setup.account});
        store.setAccounts({setup.account});
        store.actionEngine().setPendingMutations(MutationQueueStore::load());
        store.setMessages(MessageCache::loadState().messages);
        store.actionEngine().showPendingChanges();
    }
    ~ChildStore() { AccountStore::resetForTests(); }
};

QList<qsizetype> changeablePositions(const MailStore &store)
{
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < store.messages().size(); ++i) {
        const MailFolder folder = store.messages()[i].folder;
        if (folder == MailFolder::inbox || folder == MailFolder::archive || folder == MailFolder::trash)
            positions.append(i);
    }
    return positions;
}

// --- The "changes" child ----------------------------------------------------------------------

void runChangesChild(const ChildSetup &setup, qint64 run)
{
    ChildStore child(setup);
    MailStore &store = child.store;
    QFile log(setup.folder + u'/' + logName);
    ASSERT_TRUE(log.open(QIODevice::Append | QIODevice::Unbuffered));
    const auto write = [&log](const QByteArray &line) { log.write(line + " .\n"); };

    struct Waiting {
        qint64 seq;
        quint64 generation;
    };
    QList<Waiting> waiting;
    qint64 counter = 0;
    QRandomGenerator random(quint32(run * 7919 + 17));

    QTimer changes;
    changes.setInterval(5);
    QObject::connect(&changes, &QTimer::timeout, [&] {
        // What reached the disk since the last turn is acknowledged.
        const quint64 written = store.actionEngine().journalWriter().writtenGeneration();
        while (!waiting.isEmpty() && waiting.first().generation <= written)
            write("ack " + QByteArray::number(waiting.takeFirst().seq));

        const QList<qsizetype> positions = changeablePositions(store);
        if (positions.isEmpty())
            return;
        const MailMessage message = store.messages()[positions[random.bounded(int(positions.size()))]];
        const qint64 seq = run * 1'000'000 + ++counter;
        QByteArray attribute;
        QByteArray value;
        std::function<void()> act;
        const int pick = random.bounded(10);
        if (pick < 4) {
            attribute = "seen";
            value = message.unread ? "true" : "false";
            act = [&store, id = message.id] { store.actionEngine().toggleRead(id); };
        } else if (pick < 7) {
            attribute = "flagged";
            value = message.starred ? "false" : "true";
            act = [&store, id = message.id] { store.actionEngine().toggleStar(id); };
        } else {
            QList<MailFolder> targets{MailFolder::inbox, MailFolder::archive, MailFolder::trash};
            targets.removeAll(message.folder);
            const MailFolder target = targets[random.bounded(int(targets.size()))];
            attribute = "folder";
            value = rawValue(target).toLatin1();
            act = [&store, id = message.id, target] { store.actionEngine().userMoveToFolder({id}, target); };
        }
        // The change is named before it is made, so whatever reaches the disk is in the log; its
        // journal entry is named once it exists.
        write("made " + QByteArray::number(seq) + ' ' + message.subject.toLatin1() + ' ' + attribute + ' ' + value + ' '
              + message.id.toLatin1());
        const QUuid previousLast = store.actionEngine().pendingMutations().isEmpty() ? QUuid() : store.actionEngine().pendingMutations().last().id;
        act();
        if (store.actionEngine().pendingMutations().isEmpty() || store.actionEngine().pendingMutations().last().id == previousLast)
            return; // nothing journaled
        write("entry " + QByteArray::number(seq) + ' '
              + store.actionEngine().pendingMutations().last().id.toByteArray(QUuid::WithoutBraces));
        waiting.append(Waiting{seq, store.actionEngine().journalGenerationNeeded()});
    });

    QTimer syncs;
    syncs.setInterval(400);
    QObject::connect(&syncs, &QTimer::timeout, [&store] {
        if (!store.syncEngine().syncInFlight())
            [](MailStore &s) -> QCoro::Task<void> { co_await s.syncEngine().sync(); }(store);
    });

    changes.start();
    syncs.start();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // Until the parent kills the process; a bound of its own in case the parent is gone.
    QTest::qWait(60000);
}

// --- The "verify" child ----------------------------------------------------------------------

void runVerifyChild(const ChildSetup &setup, const TestUser &user)
{
    ChildStore child(setup);
    MailStore &store = child.store;
    const QList<LoggedChange> log = readLog(setup.folder + u'/' + logName);
    const QHash<QString, Honoured> honoured = honouredChanges(log);

    // At restart, before anything is sent: each acknowledged change is in the journal or on the server.
    {
        const ServerState server = serverState(user);
        QSet<QUuid> journal;
        for (const MailMutation &mutation : store.actionEngine().pendingMutations())
            journal.insert(mutation.id);
        for (auto entry = honoured.cbegin(); entry != honoured.cend(); ++entry) {
            const QStringList key = entry.key().split(u'/');
            const bool inJournal = std::any_of(entry->entries.cbegin(), entry->entries.cend(),
                                               [&](const QUuid &id) { return journal.contains(id); });
            const QString onServer = serverValue(server, key[0], key[1]);
            EXPECT_TRUE(inJournal || entry->values.contains(onServer))
                << "an acknowledged change is lost at restart: " << entry.key().toStdString() << " should be one of "
                << QStringList(entry->values.cbegin(), entry->values.cend()).join(u',').toStdString() << ", the server has "
                << onServer.toStdString();
        }
    }

    // One sync (which replays the journal before it fetches) and one flush (for what the sync found
    // again: changes that waited behind a move whose answer the kill took away). The store's own
    // timer may have started that flush already; it ends before the checks below, which read the
    // mailboxes one after another and would see a message moving meanwhile in two of them.
    syncStore(store);
    flushJournal(store);

    const ServerState server = serverState(user);
    EXPECT_THAT(server.duplicates, testing::IsEmpty()) << "a change was applied twice";
    EXPECT_EQ(server.count, inboxMessages + archiveMessages) << "a message was lost or copied";
    for (const MailMutation &mutation : store.actionEngine().pendingMutations())
        ADD_FAILURE() << "left in the journal after one sync and one flush: " << mutation.messageId.toStdString() << ' '
                      << QJsonDocument(mutation.toJson()).toJson(QJsonDocument::Compact).toStdString();

    QStringList storeLines;
    QStringList serverLines;
    for (const MailMessage &message : store.messages()) {
        if (message.accountId != setup.account.id || message.folder == MailFolder::mindful)
            continue;
        storeLines.append(message.subject + u' ' + rawValue(message.folder) + (message.unread ? QString() : QStringLiteral(" read"))
                          + (message.starred ? QStringLiteral(" starred") : QString()));
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        EXPECT_TRUE(ref && ref->folder == message.folder) << "shown elsewhere than the server has it: "
                                                          << message.id.toStdString();
    }
    for (auto entry = server.folder.cbegin(); entry != server.folder.cend(); ++entry)
        serverLines.append(entry.key() + u' ' + rawValue(entry.value())
                           + (server.seen.value(entry.key()) ? QStringLiteral(" read") : QString())
                           + (server.flagged.value(entry.key()) ? QStringLiteral(" starred") : QString()));
    storeLines.sort();
    serverLines.sort();
    EXPECT_EQ(storeLines.join(u'\n').toStdString(), serverLines.join(u'\n').toStdString())
        << "the store differs from the server after one sync and one flush";

    // Every acknowledged change reached the server (or one made after it did).
    for (auto entry = honoured.cbegin(); entry != honoured.cend(); ++entry) {
        const QStringList key = entry.key().split(u'/');
        const QString onServer = serverValue(server, key[0], key[1]);
        if (entry->values.contains(onServer))
            continue;
        ADD_FAILURE() << "an acknowledged change never reached the server: " << entry.key().toStdString()
                      << " should be one of "
                      << QStringList(entry->values.cbegin(), entry->values.cend()).join(u',').toStdString()
                      << ", the server has " << onServer.toStdString();
        // Its history, and the last run's changes of that attribute, for the one reading the failure.
        const qint64 lastRun = log.isEmpty() ? 0 : log.last().seq / 1'000'000;
        for (const LoggedChange &change : log) {
            if (change.subject == key[0] || (change.seq / 1'000'000 == lastRun && change.attribute == key[1]))
                std::fprintf(stderr, "  %lld %s %s %s=%s %s%s\n", change.seq, qPrintable(change.mutationId.toString()),
                             qPrintable(change.subject), qPrintable(change.attribute), qPrintable(change.value),
                             qPrintable(change.messageId), change.acknowledged ? " ack" : "");
        }
        for (const auto &[mailbox, folder] : mailboxes) {
            const QMap<quint32, QString> subjects = TestMailServers::instance().subjects(user, mailbox);
            for (auto message = subjects.cbegin(); message != subjects.cend(); ++message) {
                if (message.value() == key[0])
                    std::fprintf(stderr, "  now on the server: %s %u\n", qPrintable(mailbox), message.key());
            }
        }
    }
    // What this run saved is on disk before the next child starts.
    store.actionEngine().journalWriter().waitUntilWritten(store.actionEngine().journalGenerationNeeded());
}

QByteArray environmentValue(const char *name)
{
    return qgetenv(name);
}

} // namespace

// Runs only inside a child started by the test below.
TEST(MailStoreKillChild, DISABLED_Run)
{
    const QByteArray role = environmentValue(roleVariable);
    ASSERT_FALSE(role.isEmpty()) << "started without a role";
    TestMailServers::trustCertificateIfRunning();
    const ChildSetup setup = ChildSetup::decode(environmentValue(accountVariable));
    if (role == "changes") {
        runChangesChild(setup, environmentValue(runVariable).toLongLong());
    } else {
        const TestUser user{setup.account.email, setup.password};
        runVerifyChild(setup, user);
    }
}

TEST(MailStoreKill, AChangeSeenOnDiskSurvivesEveryKill)
{
    ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
    const TestMailServers &servers = TestMailServers::instance();
    const TestUser user = servers.createUser();
    for (int i = 1; i <= inboxMessages; ++i)
        servers.deliver(user, plainMessage(subjectOf(i).toLatin1()));
    for (int i = inboxMessages + 1; i <= inboxMessages + archiveMessages; ++i)
        servers.deliver(user, plainMessage(subjectOf(i).toLatin1()), QStringLiteral("Archive"));

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ChildSetup setup{MailAccount::make({.id = QUuid::createUuid(), .email = user.address,
                                              .displayName = QStringLiteral("Ada"), .provider = MailProvider::custom,
                                              .imapHost = servers.host, .imapPort = servers.imaps}),
                           user.password, home.path()};

    const auto start = [&](const char *role, qint64 run) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(roleVariable), QString::fromLatin1(role));
        environment.insert(QString::fromLatin1(accountVariable), QString::fromUtf8(setup.encode()));
        environment.insert(QString::fromLatin1(runVariable), QString::number(run));
        environment.insert(QStringLiteral("TAVIX_TEST_HOME"), home.path() + QStringLiteral("/home"));
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::MergedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=MailStoreKillChild.DISABLED_Run")});
        return child;
    };
    const auto verify = [&](qint64 run) {
        std::unique_ptr<QProcess> child = start("verify", run);
        const bool ended = child->waitForFinished(120000);
        const QByteArray output = child->readAll();
        EXPECT_TRUE(ended && child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0)
            << "verification after run " << run << " failed:\n"
            << output.toStdString();
        return ended && child->exitCode() == 0;
    };

    // The first sync fills the cache the changes work on.
    ASSERT_TRUE(verify(0));

    constexpr int kills = 24;
    constexpr qint64 budgetMilliseconds = 150000;
    QElapsedTimer elapsed;
    elapsed.start();
    QRandomGenerator random(20240305);
    int killed = 0;
    for (int run = 1; run <= kills && elapsed.elapsed() < budgetMilliseconds; ++run) {
        std::unique_ptr<QProcess> child = start("changes", run);
        ASSERT_TRUE(child->waitForStarted(30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return child->readAll().contains("ready") || child->state() != QProcess::Running; },
                                    30000));
        ASSERT_EQ(child->state(), QProcess::Running) << child->readAll().toStdString();
        // A random moment: mid-change, mid-write, mid-replay or mid-sync.
        QTest::qWait(150 + random.bounded(1200));
        child->kill(); // SIGKILL
        ASSERT_TRUE(child->waitForFinished(30000));
        ++killed;
        if (!verify(run))
            break;
    }
    EXPECT_GE(killed, 12) << "too few kills within the time bound";
    // The log holds acknowledged changes at all: the test exercised what it checks.
    const QList<LoggedChange> log = readLog(home.path() + u'/' + logName);
    EXPECT_GT(std::count_if(log.cbegin(), log.cend(), [](const LoggedChange &change) { return change.acknowledged; }),
              100);
}

} // namespace mail_store_kill_integration_test
