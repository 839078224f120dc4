// The program killed at random moments while it makes changes at a high rate and syncs against the
// real Dovecot. A child process (this program, run again in one of two roles) does the work in a
// folder of its own that outlives it:
//
//  - "changes": starts the store as the program does (the saved journal, then the saved mail, then
//    its first sync), then changes random cached messages 200 times a second (read, star, moves
//    between Inbox, Archive and Trash of a large Inbox) and syncs every second, until it is killed.
//    Before each change it writes a line "made" to a log, and once the journal file holds the
//    change, a line "ack": a change acknowledged on disk. Each replay it starts is told on its
//    output, so that the parent can kill it while the server is answering.
//  - "verify": checks, before anything is sent, that every acknowledged change made since the last
//    verification is still in the saved journal or already on the server; then starts the store as
//    the program does, online, syncs and replays twice, and checks that the store equals the
//    server, that no message was applied twice (each is on the server once) and that every
//    acknowledged change reached the server. It counts the acknowledged values that did not.
//
// The parent starts a "changes" child and kills it with SIGKILL, at a random moment or during a
// replay, many times over, and verifies every few kills and at the end.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "FakeAccountSecrets.h"
#include "PlainMessage.h"
#include "StoreFlush.h"
#include "TestMailServers.h"

#include "core/base/StoredJson.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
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
const char *const sinceVariable = "TAVIX_KILL_TEST_SINCE";
const QString logName = QStringLiteral("changes.log");

// A large Inbox, so that moved mail lies well beyond the newest window of every folder; the
// changes touch whatever the store has cached of it.
constexpr int inboxMessages = 1500;
constexpr int archiveMessages = 150;
constexpr int changesPerSecond = 200;
constexpr int syncMilliseconds = 1000;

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

qint64 runOf(const LoggedChange &change)
{
    return change.seq / 1'000'000;
}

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
// may have reached the disk too before the kill. Only the changes of runs after `sinceRun`: the
// verification after that run found the earlier ones on the server.
struct Honoured {
    QSet<QString> values;
    QSet<QUuid> entries;
    qint64 lastAcknowledged = 0;
};

QHash<QString, Honoured> honouredChanges(const QList<LoggedChange> &log, qint64 sinceRun)
{
    QHash<QString, Honoured> honoured;
    for (const LoggedChange &change : log) {
        if (!change.acknowledged || runOf(change) <= sinceRun)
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

// The child's store, started as the program starts it: the saved account, journal and mail, the
// timers and watchers, and the first sync.
struct ChildStore {
    FakeAccountSecrets secrets;
    ChildSetup setup;
    std::unique_ptr<MailStore> store;

    explicit ChildStore(ChildSetup childSetup) : setup(std::move(childSetup))
    {
        AccountStore::resetForTests(&secrets);
        AccountStore::setPassword(setup.password, setup.account, {setup.account});
        AccountStore::save({setup.account});
        store = std::make_unique<MailStore>();
    }
    ~ChildStore()
    {
        store.reset();
        AccountStore::resetForTests();
    }

    void boot()
    {
        bool started = false;
        [](MailStore &s, bool &flag) -> QCoro::Task<void> {
            co_await s.bootstrap();
            flag = true;
        }(*store, started);
        ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 60000)) << "the store did not start";
    }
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

void tell(const char *line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// --- The "changes" child ----------------------------------------------------------------------

void runChangesChild(const ChildSetup &setup, qint64 run)
{
    ChildStore child(setup);
    child.boot();
    MailStore &store = *child.store;
    QFile log(setup.folder + u'/' + logName);
    ASSERT_TRUE(log.open(QIODevice::Append | QIODevice::Unbuffered));
    const auto write = [&log](const QByteArray &line) { log.write(line + " .\n"); };
    store.actionEngine().setReplayStartedHook([](const QList<MailMutation> &) { tell("replay\n"); });

    struct Waiting {
        qint64 seq;
        quint64 generation;
    };
    QList<Waiting> waiting;
    qint64 counter = 0;
    QRandomGenerator random(quint32(run * 7919 + 17));

    const auto acknowledge = [&] {
        // What reached the disk since the last turn is acknowledged.
        const quint64 written = store.actionEngine().journalWriter().writtenGeneration();
        while (!waiting.isEmpty() && waiting.first().generation <= written)
            write("ack " + QByteArray::number(waiting.takeFirst().seq));
    };
    const auto change = [&] {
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
        const QList<MailMutation> &journal = store.actionEngine().pendingMutations();
        const QUuid previousLast = journal.isEmpty() ? QUuid() : journal.last().id;
        act();
        if (journal.isEmpty() || journal.last().id == previousLast)
            return; // nothing journaled
        write("entry " + QByteArray::number(seq) + ' ' + journal.last().id.toByteArray(QUuid::WithoutBraces));
        waiting.append(Waiting{seq, store.actionEngine().journalGenerationNeeded()});
    };

    // 200 changes a second however long each turn takes: a late turn catches up, a few at a time.
    QElapsedTimer since;
    since.start();
    qint64 made = 0;
    QTimer changes;
    changes.setInterval(5);
    QObject::connect(&changes, &QTimer::timeout, [&] {
        acknowledge();
        const qint64 due = since.elapsed() * changesPerSecond / 1000;
        for (int turn = 0; turn < 4 && made < due; ++turn, ++made)
            change();
    });

    QTimer syncs;
    syncs.setInterval(syncMilliseconds);
    QObject::connect(&syncs, &QTimer::timeout, [&store] {
        if (!store.syncEngine().syncInFlight())
            [](MailStore &s) -> QCoro::Task<void> { co_await s.syncEngine().sync(); }(store);
    });

    changes.start();
    syncs.start();
    tell("ready\n");
    // Until the parent kills the process; a bound of its own in case the parent is gone.
    QTest::qWait(60000);
}

// --- The "verify" child ----------------------------------------------------------------------

void waitForQuiet(MailStore &store)
{
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !store.syncEngine().syncInFlight() && !store.actionEngine().mutationFlushInFlight(); }, 120000));
}

void runVerifyChild(const ChildSetup &setup, const TestUser &user, qint64 sinceRun)
{
    const QList<LoggedChange> log = readLog(setup.folder + u'/' + logName);
    const QHash<QString, Honoured> honoured = honouredChanges(log, sinceRun);

    // At restart, before anything is sent: each acknowledged change is in the journal or on the server.
    {
        const ServerState server = serverState(user);
        QSet<QUuid> journal;
        for (const MailMutation &mutation : MutationQueueStore::load())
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

    // The program starts online (its first sync replays the journal before it fetches); then it
    // syncs and replays twice: the second round for what the first found again, such as changes
    // that waited behind a move whose answer the kill took away. The store's own timers may have
    // started a sync or a replay; each ends before the next step and before the checks below, which
    // read the mailboxes one after another and would see a message moving meanwhile in two of them.
    ChildStore child(setup);
    child.boot();
    MailStore &store = *child.store;
    for (int round = 0; round < 2; ++round) {
        waitForQuiet(store);
        syncStore(store);
        waitForQuiet(store);
        flushJournal(store);
    }
    waitForQuiet(store);

    const ServerState server = serverState(user);
    EXPECT_THAT(server.duplicates, testing::IsEmpty()) << "a change was applied twice";
    EXPECT_EQ(server.count, inboxMessages + archiveMessages) << "a message was lost or copied";
    for (const MailMutation &mutation : store.actionEngine().pendingMutations())
        ADD_FAILURE() << "left in the journal after the syncs and replays: " << mutation.messageId.toStdString() << ' '
                      << QJsonDocument(mutation.toJson()).toJson(QJsonDocument::Compact).toStdString();

    // Every cached message as the server has it. (The store caches a window of the large Inbox.)
    QStringList storeLines;
    QStringList serverLines;
    for (const MailMessage &message : store.messages()) {
        if (message.accountId != setup.account.id || message.folder == MailFolder::mindful)
            continue;
        storeLines.append(message.subject + u' ' + rawValue(message.folder) + (message.unread ? QString() : QStringLiteral(" read"))
                          + (message.starred ? QStringLiteral(" starred") : QString()));
        QString onServer = message.subject + QStringLiteral(" not on the server");
        if (server.folder.contains(message.subject))
            onServer = message.subject + u' ' + rawValue(server.folder.value(message.subject))
                + (server.seen.value(message.subject) ? QStringLiteral(" read") : QString())
                + (server.flagged.value(message.subject) ? QStringLiteral(" starred") : QString());
        serverLines.append(onServer);
        const auto ref = StoredMessageRef::fromMessageId(message.id);
        EXPECT_TRUE(ref && ref->folder == message.folder) << "shown elsewhere than the server has it: "
                                                          << message.id.toStdString();
    }
    storeLines.sort();
    serverLines.sort();
    EXPECT_EQ(storeLines.join(u'\n').toStdString(), serverLines.join(u'\n').toStdString())
        << "the store differs from the server after the syncs and replays";

    // Every acknowledged change reached the server (or one made after it did).
    int lost = 0;
    QSet<QString> lostMessages;
    for (auto entry = honoured.cbegin(); entry != honoured.cend(); ++entry) {
        const QStringList key = entry.key().split(u'/');
        const QString onServer = serverValue(server, key[0], key[1]);
        if (entry->values.contains(onServer))
            continue;
        ++lost;
        lostMessages.insert(key[0]);
        ADD_FAILURE() << "an acknowledged change never reached the server: " << entry.key().toStdString()
                      << " should be one of "
                      << QStringList(entry->values.cbegin(), entry->values.cend()).join(u',').toStdString()
                      << ", the server has " << onServer.toStdString();
        // Its history, for the one reading the failure.
        for (const LoggedChange &change : log) {
            if (change.subject == key[0] && runOf(change) > sinceRun)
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
    // For the parent, which adds them up over the whole test.
    std::printf("lost %d of %lld acknowledged values over %lld messages\n", lost, qlonglong(honoured.size()),
                qlonglong(lostMessages.size()));
    std::fflush(stdout);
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
        runVerifyChild(setup, user, environmentValue(sinceVariable).toLongLong());
    }
}

TEST(MailStoreKill, AChangeSeenOnDiskSurvivesEveryKill)
{
    ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
    const TestMailServers &servers = TestMailServers::instance();
    const TestUser user = servers.createUser();
    for (const QString &mailbox : {QStringLiteral("Archive"), QStringLiteral("Trash")}) {
        if (!servers.mailboxes(user).contains(mailbox))
            servers.createMailbox(user, mailbox);
    }
    servers.importIntoInbox(user, inboxMessages, [](int i) { return plainMessage(subjectOf(i).toLatin1()); });
    servers.importIntoMailbox(user, QStringLiteral("Archive"), archiveMessages,
                              [](int i) { return plainMessage(subjectOf(inboxMessages + i).toLatin1()); });

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ChildSetup setup{MailAccount::make({.id = QUuid::createUuid(), .email = user.address,
                                              .displayName = QStringLiteral("Ada"), .provider = MailProvider::custom,
                                              .imapHost = servers.host, .imapPort = servers.imaps}),
                           user.password, home.path()};

    const auto start = [&](const char *role, qint64 run, qint64 since) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(roleVariable), QString::fromLatin1(role));
        environment.insert(QString::fromLatin1(accountVariable), QString::fromUtf8(setup.encode()));
        environment.insert(QString::fromLatin1(runVariable), QString::number(run));
        environment.insert(QString::fromLatin1(sinceVariable), QString::number(since));
        environment.insert(QStringLiteral("TAVIX_TEST_HOME"), home.path() + QStringLiteral("/home"));
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::MergedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=MailStoreKillChild.DISABLED_Run")});
        return child;
    };
    int lostValues = 0;
    qint64 verifiedUpTo = 0;
    const auto verify = [&](qint64 run) {
        std::unique_ptr<QProcess> child = start("verify", run, verifiedUpTo);
        const bool ended = child->waitForFinished(180000);
        const QByteArray output = child->readAll();
        const bool passed = ended && child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0;
        EXPECT_TRUE(passed) << "verification after run " << run << " failed:\n" << output.toStdString();
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("lost "))
                lostValues += line.split(' ').value(1).toInt();
        }
        verifiedUpTo = run;
        return ended;
    };

    // The first sync fills the cache the changes work on.
    ASSERT_TRUE(verify(0));

    // The outside probe's rate and mix found its losses with 220 kills; a third of these land
    // while a replay is under way, where the server has answered and the journal not yet heard.
    constexpr int kills = 90;
    constexpr int verifyEvery = 10;
    constexpr qint64 budgetMilliseconds = 420000;
    QElapsedTimer elapsed;
    elapsed.start();
    QRandomGenerator random(20240305);
    int killed = 0;
    int run = 1;
    for (; run <= kills && elapsed.elapsed() < budgetMilliseconds; ++run) {
        std::unique_ptr<QProcess> child = start("changes", run, 0);
        ASSERT_TRUE(child->waitForStarted(30000));
        QByteArray output;
        const auto heard = [&](const char *line) {
            output += child->readAll();
            return output.contains(line) || child->state() != QProcess::Running;
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard("ready"); }, 60000));
        ASSERT_EQ(child->state(), QProcess::Running) << output.toStdString();
        if (run % 3 == 0) {
            // During a replay: once one has started after a while of changes, within the few
            // milliseconds the server takes to answer it.
            QTest::qWait(300 + random.bounded(2000));
            output.clear();
            (void)QTest::qWaitFor([&] { return heard("replay"); }, 10000);
            const int delay = random.bounded(40);
            if (delay > 0)
                QTest::qWait(delay);
        } else {
            // A random moment: mid-change, mid-write, mid-sync.
            QTest::qWait(300 + random.bounded(2700));
        }
        child->kill(); // SIGKILL
        ASSERT_TRUE(child->waitForFinished(30000));
        ++killed;
        if (run % verifyEvery == 0 && !verify(run))
            break;
    }
    if (verifiedUpTo < run - 1)
        verify(run - 1);
    EXPECT_GE(killed, 60) << "too few kills within the time bound";
    EXPECT_EQ(lostValues, 0) << "acknowledged values lost over " << killed << " kills";
    std::printf("%d kills, %d acknowledged values lost\n", killed, lostValues);
    // The log holds acknowledged changes at all: the test exercised what it checks.
    const QList<LoggedChange> log = readLog(home.path() + u'/' + logName);
    EXPECT_GT(std::count_if(log.cbegin(), log.cend(), [](const LoggedChange &change) { return change.acknowledged; }),
              5000);
}

} // namespace mail_store_kill_integration_test
