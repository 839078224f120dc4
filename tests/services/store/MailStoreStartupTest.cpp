/*
 * Runs MailStore's start-up against real files and preferences and checks which mail, accounts,
 * rules, banner sentences and server state come out of it. A fixture empties the application's
 * folder and the preferences used here around each test; a typical test then puts files in place,
 * runs the bootstrap task to its end through the Qt event loop, and reads the store or the files
 * again. The order matters, since bootstrap reads what is on disk at that moment and does its work
 * once per store. A restart is therefore played by a further MailStore, or by resetting what
 * AccountStore holds in memory. The MCP server, the preferences and the static stores outlive a
 * single test, so tests that change them put them back.
 */
#include "services/store/MailStore.h"

#include "MessageIds.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "PrivateMounts.h"
#include "TaskOutcome.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/DemoMailData.h"
#include "core/store/MessageCache.h"
#include "core/store/MindfulStore.h"
#include "core/store/RuleStore.h"
#include "platform/UserDefaults.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"

#include <gmock/gmock.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

namespace mail_store_startup_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;

namespace {

// Each store built here takes this instant as its clock, and message() subtracts ages from it, so
// dates and their order are the same on each run.
const Date now = Date::fromReferenceSeconds(800000000);
const QUuid adaAccount = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
// Opens like a JSON object but has no quoted key, so a JSON parser rejects it. The tests compare
// files with these exact bytes afterwards to show that nothing wrote over them.
const QByteArray unreadable = "{ this is not what was saved";

// The banner sentences are spelled out in full here, so a change of wording in the application
// fails these tests until both agree.
const QString accountsSentence = QStringLiteral("Couldn't read saved accounts. The accounts file was left unchanged.");
const QString cacheSentence = QStringLiteral("Couldn't read saved mail. The mailbox file was left unchanged.");
const QString mindfulSentence = QStringLiteral("Couldn't read Davivov. That file was left unchanged.");
const QString outboxSentence = QStringLiteral("Couldn't read the Outbox. That file was left unchanged.");
const QString journalSentence = QStringLiteral("Couldn't read saved mailbox changes. That file was left unchanged.");
const QString notesSentence = QStringLiteral("Couldn't read saved notes. The notes file was left unchanged.");

MailAccount ada()
{
    return MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org"),
                              .displayName = QStringLiteral("Ada")});
}

// The age is in seconds before now, so a larger age is an older message: 10 gives reference second
// 799999990. Preview and body are both sound, and tests about damage overwrite them afterwards.
MailMessage message(const QString &id, double age, MailFolder folder = MailFolder::inbox)
{
    MailMessage m;
    m.id = id;
    m.accountId = adaAccount;
    m.folder = folder;
    m.fromName = QStringLiteral("Bob");
    m.fromEmail = QStringLiteral("bob@example.org");
    m.subject = QStringLiteral("About ") + id;
    m.preview = QStringLiteral("A fine preview");
    m.bodyText = QStringLiteral("The body of ") + id;
    m.date = Date::fromReferenceSeconds(now.referenceSeconds() - age);
    return m;
}

// GoogleTest builds a new fixture object for each test, so the store member exists before SetUp
// cleans the folder. Files a test places are still seen, because they are read by bootstrap and
// not before.
class MailStoreStartup : public testing::Test {
protected:
    void SetUp() override
    {
        // Needed although TearDown cleans too: the previous test's store is destroyed after its
        // TearDown, and a store runs its queued cache writes as it goes, so files can come back.
        clean();
        AccountStore::resetForTests(&secrets);
    }
    void TearDown() override
    {
        // AccountStore was given the address of a fixture member. Taking it back here comes before
        // that member is destroyed, so no later call can reach it.
        AccountStore::resetForTests(nullptr);
        clean();
    }

    // Preferences live outside the folder and are removed key by key. A test that sets a further
    // key has to add it here, or the value carries over into the next test.
    static void clean()
    {
        QDir(AppSupport::rootDirectory()).removeRecursively();
        for (const char *key : {"tavixmail.demoOptIn", "tavixmail.mcpEnabled", "tavixmail.buckets", "tavixmail.rules",
                                "tavixmail.rulesProcessed"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }

    // Must run before bootstrap. A failed assertion in here marks the test as failed but returns
    // from this helper alone; the calling test goes on with its next line.
    void placeAccounts(const QList<MailAccount> &accounts)
    {
        AccountStore::save(accounts);
        // As a new process would: the store reads the file, not what it held in memory.
        AccountStore::resetForTests(&secrets);
        // Signed in, as a real account is: start-up starts the IDLE watchers, and a watcher
        // without a password would say so in the banner.
        for (const MailAccount &account : accounts)
            ASSERT_EQ(AccountStore::setPassword(QStringLiteral("secret"), account, accounts), std::nullopt);
    }

    // Has to be called before bootstrap to count. It is a wish rather than a state: saved
    // accounts, or an accounts file that cannot be read, keep demo mode off in spite of it.
    static void setDemoOptIn(bool on) { UserDefaults::standard().set(QStringLiteral("tavixmail.demoOptIn"), on); }

    // Runs start-up on the fixture's store and turns the event loop until the task is done. The
    // 20000 ms are an upper limit, not a delay: the wait ends as soon as done() is true.
    void bootstrap()
    {
        const auto outcome = start(store.bootstrap());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
    }

    FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return now; }};
};

TEST_F(MailStoreStartup, FirstRunLeavesTheStoreEmptyAndTheServerFollowsItsSetting)
{
    // Any free port: the fixed one may be held by another test program; and a token of the test's
    // own, since other programs share the session's keychain.
    TavixMailMCPHTTPServer::shared().setPort(0);
    // The reader hands out a fixed token and the writer drops what it is given. The optional third
    // function, which reports why secrets cannot be read, is left unset.
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return QStringLiteral("startup-token"); },
        [](const QString &, const QString &) {}});
    // A scope guard also runs when an assertion leaves the test early, so the replacement never
    // stays behind for the next test.
    const auto restoreKeychain = qScopeGuard([] { FeatureSettings::setSecretStoreForTests(std::nullopt); });
    UserDefaults::standard().set(QStringLiteral("tavixmail.mcpEnabled"), true);
    bootstrap();
    EXPECT_TRUE(store.accounts().isEmpty());
    EXPECT_TRUE(store.messages().isEmpty());
    EXPECT_TRUE(store.needsOnboarding());
    EXPECT_FALSE(store.errorMessage().has_value());
    EXPECT_FALSE(store.bucketCategories().isEmpty()); // the default categories
    EXPECT_TRUE(TavixMailMCPHTTPServer::shared().isStarted());
    // Compares addresses: the shared server has to serve the bridge of the store that was started,
    // not one of its own.
    EXPECT_EQ(TavixMailMCPHTTPServer::shared().bridge(), &store.mcpBridge());
    // Clients find the server through the discovery file, which carries the token.
    EXPECT_EQ(permissionsOf(storePath(QStringLiteral("mcp-endpoint.json"))), 0600);

    // A second store is needed because bootstrap works once per store. The server is shared by the
    // process and still running from the first start, so this start has to stop it, not merely
    // leave it alone.
    MailStore second(nullptr, [] { return now; });
    UserDefaults::standard().set(QStringLiteral("tavixmail.mcpEnabled"), false);
    const auto outcome = start(second.bootstrap());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
    EXPECT_FALSE(TavixMailMCPHTTPServer::shared().isStarted());
    // A stopped server leaves no discovery file behind to send clients to a port nobody serves.
    EXPECT_FALSE(QFileInfo::exists(storePath(QStringLiteral("mcp-endpoint.json"))));
}

// A start on a folder nothing can be saved in says so at once, before any change could be lost.
TEST_F(MailStoreStartup, AStartOnAReadOnlyFolderSaysSoAtOnce)
{
    TAVIX_RUN_IN_PRIVATE_MOUNTS();
    ScratchMount folder(AppSupport::rootDirectory(), 256 * 1024);
    ASSERT_TRUE(folder.isValid()) << folder.error().toStdString();
    ASSERT_TRUE(folder.setReadOnly(true)) << folder.error().toStdString();
    // With the server off, no discovery file is due in a folder that takes none.
    UserDefaults::standard().set(QStringLiteral("tavixmail.mcpEnabled"), false);
    const QString sentence = QStringLiteral("Couldn't save “Tavix Mail Zarivudi zOREL”: Read-only file system.");

    const auto outcome = start(store.bootstrap());
    // Checked before the event loop turns, so the sentence must be set in the part of bootstrap
    // that runs inside start(). Setting it after the first wait would fail here.
    EXPECT_EQ(store.errorMessage(), sentence);
    EXPECT_EQ(store.protectedFileError(), sentence);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
    EXPECT_TRUE(store.needsOnboarding());
    EXPECT_EQ(store.errorMessage(), sentence);
    // Hidden entries are listed too, because the application's temporary files begin with a dot
    // and a failed save could otherwise leave one unnoticed.
    EXPECT_THAT(QDir(AppSupport::rootDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                testing::IsEmpty());

    // Once the folder takes files again, the first write that reaches it takes the sentence away.
    ASSERT_TRUE(folder.setReadOnly(false)) << folder.error().toStdString();
    // The account and the message are set directly on the store, since start-up found none.
    // Toggling the star then gives a change to record in pending-mutations.json, and that is the
    // write that clears the banner.
    store.setAccounts({ada()});
    const QString id = StoredMessageRef::makeId(adaAccount, MailFolder::inbox, 1);
    store.setMessages({message(id, 0)});
    store.actionEngine().toggleStar(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.errorMessage().has_value(); }, 10000))
        << store.errorMessage()->toStdString();
    EXPECT_TRUE(QFileInfo::exists(storePath(QStringLiteral("pending-mutations.json"))));
}

// A keychain that cannot be read is said in the banner, and no token is made meanwhile; once the
// server has its token the sentence goes.
TEST_F(MailStoreStartup, ServerWithoutATokenSaysWhyInTheBanner)
{
    TavixMailMCPHTTPServer::shared().setPort(0);
    int saves = 0;
    // Both variables are captured by reference, so the test can unlock the keychain in mid-run and
    // count how often a token was saved.
    bool locked = true;
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return QStringLiteral("kept-token"); },
        [&saves](const QString &, const QString &) { ++saves; },
        [&locked]() -> std::optional<QString> {
            // An empty result means the secrets can be read; a text is the reason they cannot, and
            // it appears in the banner after "because". The reader above returns a token even
            // while locked, so this answer alone has to hold the server back from using it.
            return locked ? std::optional(QStringLiteral("the system keychain is locked")) : std::nullopt;
        }});
    // Declared after the captured variables and so run before they go out of scope: the functions
    // that refer to them are replaced first. The server is stopped as well, since it would
    // otherwise run on into later tests.
    const auto restore = qScopeGuard([] {
        TavixMailMCPHTTPServer::shared().stop();
        FeatureSettings::setSecretStoreForTests(std::nullopt);
    });
    UserDefaults::standard().set(QStringLiteral("tavixmail.mcpEnabled"), true);
    bootstrap();
    EXPECT_TRUE(TavixMailMCPHTTPServer::shared().isStarted());
    EXPECT_EQ(store.errorMessage(),
              QStringLiteral("Tavix Mail couldn't read the MCP access token, because the system keychain is locked. "
                             "MCP clients are refused until it can be read."));
    // A token made while the stored one is unreadable would replace it and cut off clients that
    // already hold it. The count is still zero after unlocking, because the kept token is then
    // used.
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(QFileInfo::exists(storePath(QStringLiteral("mcp-endpoint.json"))));

    locked = false;
    TavixMailMCPHTTPServer::shared().start(); // as the settings switch does
    // There is no wait between start() and this check, so the sentence has to go within the call
    // itself.
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(storePath(QStringLiteral("mcp-endpoint.json"))));
    EXPECT_EQ(saves, 0);
}

// Settings that cannot be read are left as they are on disk and said in the banner, as the other
// files of the application are.
TEST_F(MailStoreStartup, UnreadableSettingsFileIsKeptAndShownInTheBanner)
{
    UserDefaults &defaults = UserDefaults::standard();
    // What earlier tests changed is on disk before the file is damaged, as it is when a run ends.
    defaults.synchronize();
    const QString path = defaults.filePath();
    // Tells a missing file from an empty one, which the bytes alone may not, so the guard can
    // remove the file again instead of leaving an empty one.
    const bool existed = QFileInfo::exists(path);
    const QByteArray kept = readFile(path);
    const auto restore = qScopeGuard([&] {
        if (existed)
            writeFile(path, kept);
        else
            QFile::remove(path);
        // Reloading must follow the restored file. It also happens before TearDown, whose removal
        // of keys then works on the real settings and not on the refused ones.
        defaults.reloadForTests();
    });
    writeFile(path, unreadable);
    // The shared object holds values in memory; without this reload the damaged file would go
    // unnoticed.
    defaults.reloadForTests();
    bootstrap();
    EXPECT_EQ(store.errorMessage(), UserDefaults::unreadableSentence);
    EXPECT_EQ(readFile(path), unreadable);
}

TEST_F(MailStoreStartup, DemoMailIsSyncedWhenRequestedWithoutAccounts)
{
    setDemoOptIn(true);
    bootstrap();
    EXPECT_TRUE(store.usingDemo());
    EXPECT_FALSE(store.needsOnboarding());
    EXPECT_FALSE(store.messages().isEmpty());
    // Demo mail arrives with no copies in the mindful folder, and the missing messages.json below
    // shows that it is kept in memory and not written to the cache.
    for (const MailMessage &m : store.messages())
        EXPECT_NE(m.folder, MailFolder::mindful);
    EXPECT_FALSE(QFile::exists(storePath(QStringLiteral("messages.json"))));
}

TEST_F(MailStoreStartup, AccountsTurnDemoModeOff)
{
    setDemoOptIn(true);
    placeAccounts({ada()});
    bootstrap();
    EXPECT_FALSE(store.usingDemo());
    ASSERT_EQ(store.accounts().size(), 1);
    EXPECT_EQ(store.accounts()[0].id, adaAccount);
    EXPECT_FALSE(store.errorMessage().has_value());
    EXPECT_FALSE(store.cacheWritesSuspended());
}

// A file that cannot be read is not taken for an absence of accounts: demo mode stays off although
// it was asked for. The sound cache and the damaged outbox show where start-up stops. Had it gone
// on, INBOX:1 would be among the messages and the outbox sentence would be in the banner.
TEST_F(MailStoreStartup, AnUnreadableAccountFileStopsStartUpAndIsLeftAlone)
{
    setDemoOptIn(true);
    writeFile(storePath(QStringLiteral("accounts.json")), unreadable);
    MessageCache::save({message(QStringLiteral("INBOX:1"), 0)});
    writeFile(storePath(QStringLiteral("outbox.json")), unreadable);
    bootstrap();
    EXPECT_FALSE(store.usingDemo());
    EXPECT_TRUE(store.accounts().isEmpty());
    EXPECT_TRUE(store.messages().isEmpty());
    EXPECT_EQ(store.errorMessage(), accountsSentence);
    EXPECT_EQ(store.protectedFileError(), accountsSentence);
    EXPECT_EQ(readFile(storePath(QStringLiteral("accounts.json"))), unreadable);
}

// One row of the table: a file in the application's folder and the sentence expected when it is
// damaged. The file name also gives the test its name.
struct UnreadableFile {
    const char *file;
    QString sentence;
};

class MailStoreStartupUnreadable : public MailStoreStartup, public testing::WithParamInterface<UnreadableFile> {};

TEST_P(MailStoreStartupUnreadable, IsNamedInTheBannerAndNeverOverwritten)
{
    // The accounts have to be readable, since start-up would otherwise end before it came to the
    // file under test.
    placeAccounts({ada()});
    const QString path = storePath(QString::fromLatin1(GetParam().file));
    writeFile(path, unreadable);
    bootstrap();
    EXPECT_EQ(store.protectedFileError(), GetParam().sentence);
    EXPECT_EQ(store.errorMessage(), GetParam().sentence);
    EXPECT_FALSE(store.usingDemo());
    EXPECT_EQ(store.accounts().size(), 1);
    // Whatever start-up queued has been written by now.
    QTest::qWait(100);
    EXPECT_EQ(readFile(path), unreadable);
}

INSTANTIATE_TEST_SUITE_P(Table, MailStoreStartupUnreadable,
                         testing::Values(UnreadableFile{"messages.json", cacheSentence},
                                         UnreadableFile{"mindful.json", mindfulSentence},
                                         UnreadableFile{"outbox.json", outboxSentence},
                                         UnreadableFile{"pending-mutations.json", journalSentence},
                                         UnreadableFile{"notes.json", notesSentence}),
                         [](const testing::TestParamInfo<UnreadableFile> &info) {
                             // Test names cannot contain dots or hyphens, so the extension and the
                             // hyphens are dropped: "pending-mutations.json" becomes
                             // "pendingmutations". Two files that differ in nothing else would get
                             // the same name and be refused.
                             return QString::fromLatin1(info.param.file).section(u'.', 0, 0).remove(u'-').toStdString();
                         });

TEST_F(MailStoreStartup, ProblemsAreListedCacheFirstThenDavivovThenTheOutbox)
{
    placeAccounts({ada()});
    for (const char *file : {"messages.json", "mindful.json", "outbox.json"})
        writeFile(storePath(QString::fromLatin1(file)), unreadable);
    bootstrap();
    // Sentences are joined by single line breaks with none at the end, in this fixed order. The
    // banner shows the whole list, not just the first problem.
    EXPECT_EQ(store.protectedFileError(), cacheSentence + u'\n' + mindfulSentence + u'\n' + outboxSentence);
    EXPECT_EQ(store.errorMessage(), store.protectedFileError());
    // While the cache file is unreadable the store holds back its cache writes, which would
    // replace mail that may still be recovered.
    EXPECT_TRUE(store.cacheWritesSuspended());
}

TEST_F(MailStoreStartup, CachedMailComesBeforeDavivovCopiesOfTheSameDate)
{
    placeAccounts({ada()});
    // The ages decide the order, newest first: MINDFUL:0 at 0, INBOX:2 and MINDFUL:1 both at 10,
    // INBOX:1 at 20. The tie at 10 is the case under test, and cached mail goes first there.
    MessageCache::save({message(QStringLiteral("INBOX:2"), 10), message(QStringLiteral("INBOX:1"), 20)});
    MailMessage copy = message(QStringLiteral("MINDFUL:1"), 10, MailFolder::mindful);
    // Links the copy to its original. Both stay in the list as messages of their own.
    copy.sourceMessageId = QStringLiteral("INBOX:2");
    MindfulStore::load(); // as a new process: no refusal left from an unreadable file before
    ASSERT_TRUE(MindfulStore::save({copy, message(QStringLiteral("MINDFUL:0"), 0, MailFolder::mindful)}));
    bootstrap();
    EXPECT_THAT(idsOf(store.messages()), ElementsAre("MINDFUL:0", "INBOX:2", "MINDFUL:1", "INBOX:1"));
    EXPECT_EQ(store.mindfulCount(), 2);
    EXPECT_FALSE(store.errorMessage().has_value());
}

TEST_F(MailStoreStartup, DamagedPreviewsAreMadeAgainFromTheBodies)
{
    placeAccounts({ada()});
    // The body speaks of dinner and the preview of lunch, so the result shows that the preview was
    // made from the body and not merely repaired. The accented letter in the body is correct and
    // has to survive.
    MailMessage mangled = message(QStringLiteral("INBOX:1"), 0);
    // Left as it is by the cache's own cleaning, but still a sign of a wrong decoding.
    mangled.preview = QStringLiteral("Lunch \u00E2 noon");
    mangled.bodyText = QStringLiteral("Dinner at the caf\u00E9 tonight?");
    MailMessage headers = message(QStringLiteral("INBOX:2"), 10);
    headers.preview = QStringLiteral("Received: from mx.example.org by mail.example.org; Mon\nFrom: bob@example.org");
    // With neither body there is nothing to make a preview from, so the raw header lines give way
    // to an empty preview.
    headers.bodyText.reset();
    headers.bodyHTML.reset();
    // Stored by an earlier run that took the bracketed text of a plain body for tags.
    MailMessage stripped = message(QStringLiteral("INBOX:3"), 20);
    stripped.bodyText = QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\r\nSecond line stays.");
    stripped.preview = QStringLiteral("Write to or see . Second line stays.");
    writeFile(storePath(QStringLiteral("messages.json")), MessageCache::encodeMessages({mangled, headers, stripped}));
    bootstrap();
    ASSERT_EQ(store.messages().size(), 3);
    // Text in angle brackets is kept because this is a plain body, and the line break stays, with
    // "\r\n" turned into "\n".
    EXPECT_EQ(store.message(QStringLiteral("INBOX:3"))->preview,
              QStringLiteral("Write to <bob@example.test> or see <https://example.test/x>.\nSecond line stays."));
    EXPECT_EQ(store.message(QStringLiteral("INBOX:1"))->preview, QStringLiteral("Dinner at the caf\u00E9 tonight?"));
    EXPECT_EQ(store.message(QStringLiteral("INBOX:2"))->preview, QString());
}

namespace {

MailRule ruleNamed(const QString &name)
{
    return MailRule{.id = QUuid::createUuid(), .name = name, .value = name.toLower() + u"@example.test", .markRead = true};
}

// Keeps the order of the list, so the comparisons also check that a new rule goes to the end.
QStringList ruleNames(const QList<MailRule> &rules)
{
    QStringList names;
    for (const MailRule &rule : rules)
        names.append(rule.name);
    return names;
}

} // namespace

TEST_F(MailStoreStartup, ARuleAddedInDemoModeSurvivesARestartAndTheNextEdit)
{
    setDemoOptIn(true);
    bootstrap();
    ASSERT_TRUE(store.usingDemo());
    store.featureEngine().addRule(ruleNamed(QStringLiteral("Receipts")));

    // The new store shares no list with the first one, so the rule can reach it through storage
    // alone.
    MailStore restarted(nullptr, [] { return now; });
    const auto second = start(restarted.bootstrap());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->done(); }, 20000));
    EXPECT_EQ(ruleNames(restarted.mailRules()), QStringList{QStringLiteral("Receipts")});
    // If the restarted store had not taken in the stored list, this edit would save a list holding
    // just Newsletters and lose Receipts.
    restarted.featureEngine().addRule(ruleNamed(QStringLiteral("Newsletters")));

    EXPECT_EQ(ruleNames(RuleStore::load()), (QStringList{QStringLiteral("Receipts"), QStringLiteral("Newsletters")}));
}

// An edit in a run whose start-up never read the list keeps what was stored.
TEST_F(MailStoreStartup, AnEditBeforeTheListsAreReadKeepsTheStoredList)
{
    RuleStore::save({ruleNamed(QStringLiteral("Receipts"))});
    MailStore early(nullptr, [] { return now; });
    // bootstrap is never called on this store, so addRule itself has to bring in the stored list
    // before it appends and saves.
    early.featureEngine().addRule(ruleNamed(QStringLiteral("Newsletters")));
    EXPECT_EQ(ruleNames(RuleStore::load()), (QStringList{QStringLiteral("Receipts"), QStringLiteral("Newsletters")}));
    EXPECT_EQ(ruleNames(early.mailRules()), (QStringList{QStringLiteral("Receipts"), QStringLiteral("Newsletters")}));
}

// Start-up writes the cache back only where its load changed it: a file read as it was saved is
// left alone, since writing a large cache again at every start holds its writer for seconds.
TEST_F(MailStoreStartup, TheCacheIsWrittenBackOnlyWhenTheLoadChangedIt)
{
    placeAccounts({ada()});
    MailMessage mangled = message(QStringLiteral("INBOX:1"), 0);
    mangled.preview = QStringLiteral("Lunch \u00E2 noon");
    mangled.bodyText = QStringLiteral("Dinner at the caf\u00E9 tonight?");
    const MailMessage newer = message(QStringLiteral("INBOX:2"), 10);
    const MailMessage older = message(QStringLiteral("INBOX:3"), 20);
    // Each row says what is saved, whether start-up should write the file again, and the ids
    // expected afterwards. The second row is already in date order (ages 0 and 20), so the preview
    // is its one reason to write. The third is saved with age 20 before age 10 and relies on the
    // save keeping that order.
    const struct {
        const char *name;
        QList<MailMessage> saved;
        bool rewritten;
        QStringList idsAfter;
    } cases[] = {
        {"as saved", {newer, older}, false, {QStringLiteral("INBOX:2"), QStringLiteral("INBOX:3")}},
        {"a damaged preview", {mangled, older}, true, {QStringLiteral("INBOX:1"), QStringLiteral("INBOX:3")}},
        {"out of date order", {older, newer}, true, {QStringLiteral("INBOX:2"), QStringLiteral("INBOX:3")}},
    };
    const QString path = storePath(QStringLiteral("messages.json"));
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        MessageCache::save(entry.saved);
        // The file was saved a moment ago, and a rewrite could carry nearly the same time. Setting
        // the time back a day makes a rewrite plain to see.
        const QDateTime written = QDateTime::currentDateTimeUtc().addDays(-1);
        {
            QFile file(path);
            // ReadWrite leaves the contents in place, whereas WriteOnly alone would empty the file
            // before its time is set.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
        }
        {
            // The inner scope destroys the store before the file is looked at; checking earlier
            // could miss a write that was still queued.
            MailStore started(nullptr, [] { return now; });
            const auto outcome = start(started.bootstrap());
            ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
        } // a store runs the cache writes it queued before it goes
        EXPECT_EQ(QFileInfo(path).lastModified() != written, entry.rewritten);
        EXPECT_EQ(idsOf(MessageCache::loadState().messages), entry.idsAfter);
    }
}

TEST_F(MailStoreStartup, RunsOncePerStore)
{
    placeAccounts({ada()});
    const auto first = start(store.bootstrap());
    const auto second = start(store.bootstrap());
    // The second call is done at once, without waiting for the first. Its completion is therefore
    // no sign that the lists have been loaded.
    EXPECT_TRUE(second->done());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->done(); }, 20000));
    EXPECT_EQ(store.accounts().size(), 1);
    EXPECT_TRUE(store.bootstrapStarted());
}

} // namespace

namespace {

TEST_F(MailStoreStartup, MailOfTheDemoAccountsNeverReachesTheCache)
{
    placeAccounts({ada()});
    MailMessage demo = message(QStringLiteral("INBOX:demo"), 0);
    // The account id is what marks a message as demo mail here; the rest of it is like any other
    // message of the inbox.
    demo.accountId = DemoMailData::accounts().first().id;
    MessageCache::save({message(QStringLiteral("INBOX:1"), 10)});
    bootstrap();
    // The demo message goes in front because its age of 0 makes it the newest, which keeps the
    // list in date order.
    QList<MailMessage> withDemo = store.messages();
    withDemo.prepend(demo);
    store.setMessages(withDemo);
    store.persistCachedMessages();
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            const MessageCacheLoad load = MessageCache::loadState();
            return load.kind == MessageCacheLoad::Kind::messages && !load.messages.isEmpty();
        },
        10000));
    // INBOX:1 was in the file before the store wrote anything, so the wait above can end at once.
    // This pause gives the queued write time to reach the file.
    QTest::qWait(100);
    EXPECT_THAT(idsOf(MessageCache::loadState().messages), ElementsAre("INBOX:1"));
}

// A kill while an attachment was being saved leaves its temporary file in the message's folder,
// which is seldom written again; start-up clears every folder of them, on a worker.
TEST_F(MailStoreStartup, TemporaryFilesOfKilledAttachmentSavesAreRemoved)
{
    const QString attachments = storePath(QStringLiteral("attachments"));
    // Lies outside the application's folder, where clean() does not reach, so the test removes it
    // itself before and after.
    const QString outside = QDir::tempPath() + QStringLiteral("/tavix-startup-outside");
    QDir(outside).removeRecursively();
    // Covers two message folders and the attachments folder itself, so a sweep of just one level
    // would leave some behind.
    const QStringList stale{attachments + QStringLiteral("/m1/.tavix-write-Ab12Cd"),
                            attachments + QStringLiteral("/m2/.tavix-write-Zz99Yy"),
                            attachments + QStringLiteral("/.tavix-write-Qq11Rr")};
    const QStringList kept{attachments + QStringLiteral("/m1/.tavix-write-InFlit"), // a save in flight
                           attachments + QStringLiteral("/m2/report%2Epdf"),
                           outside + QStringLiteral("/.tavix-write-Ou7sId")};
    for (const QString &path : stale + kept)
        writeFile(path, QByteArray(1024, 'x'));
    for (const QString &path : stale)
        age(path, 3600);
    // Each kept file lacks one condition for removal. The save in flight has the temporary name
    // but was written just now, the report is an hour old but has an ordinary name, and the last
    // is old and named like a temporary file but is reached through a link.
    age(kept[1], 3600);
    age(kept[2], 3600);
    // A link in the tree is never followed out of it.
    ASSERT_TRUE(QFile::link(outside, attachments + QStringLiteral("/linked")));

    bootstrap();
    const auto allGone = [&] {
        return std::none_of(stale.cbegin(), stale.cend(), [](const QString &path) { return QFile::exists(path); });
    };
    // The worker may still be busy when bootstrap is done, hence the wait. A failure is recorded
    // without leaving the test, so the kept files are still checked and the outside folder is
    // still removed.
    EXPECT_TRUE(QTest::qWaitFor(allGone, 10000));
    for (const QString &path : kept)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    QDir(outside).removeRecursively();
}

} // namespace

} // namespace mail_store_startup_test
