// The secrets store against a real Secret Service: the gnome-keyring of the private D-Bus session
// that scripts/test starts. Each test uses names of its own, since parallel test programs share
// that keyring.
#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"

#include "LockedKeyring.h"

#include <gmock/gmock.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusError>
#include <QDBusVirtualObject>
#include <QTest>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <functional>
#include <thread>

namespace keychain_helper_test {

namespace KeychainHelper = tavix::KeychainHelper;
using tavix::KeychainError;
using testing::HasSubstr;
using testing::Optional;
namespace AppSupport = tavix::AppSupport;
using tavix::test::LockedKeyring;
using tavix::test::PrompterStandIn;

namespace {

QString uniqueName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file of this test program's private XDG folders (data, configuration, cache, state) that
// holds the bytes.
QStringList filesContaining(const QByteArray &needle)
{
    // The parent of the data folder is searched because the other private folders lie beside it.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QStringList found;
    // Hidden files have to be asked for explicitly, or a secret in a dot file would be missed.
    // Files that cannot be opened are skipped.
    QDirIterator files(QFileInfo(dataHome).absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(file.fileName());
    }
    return found;
}

// Returns what the tool prints. A failure or a run of more than 30 seconds marks the test as
// failed but does not end it, so the caller still gets whatever output there was.
QByteArray secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    // The store command reads the secret from standard input until it ends, so without closing the
    // channel the tool would go on waiting.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        ADD_FAILURE() << "secret-tool failed: " << tool.readAllStandardError().toStdString();
    return tool.readAllStandardOutput();
}

// Runs the work on a worker thread while the main thread keeps answering D-Bus calls.
void onWorkerThread(const std::function<void()> &work)
{
    // Set by the worker and polled by the main thread, hence atomic. qWaitFor processes events
    // between polls, which keeps D-Bus objects served by this thread responsive while the worker
    // blocks on a call.
    std::atomic<bool> done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    // An expectation rather than an assertion: a return at this point would destroy a joinable
    // thread, which terminates the program. After a timeout the join still waits for the work to
    // end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
    worker.join();
}

QString secretsFile()
{
    return AppSupport::rootDirectory() + QStringLiteral("/secrets.json");
}

// The assertion ends only this helper, not the calling test, so a file that could not be written
// shows up as a failure here and again in the test's own checks.
void writeSecretsFile(const QByteArray &content)
{
    // Opening a file for writing does not create its folder, so the folder has to exist first.
    AppSupport::ensureDirectory();
    QFile file(secretsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class KeychainHelperTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "no D-Bus session: run the integration tests through scripts/test";
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            << "no Secret Service on the session bus: start gnome-keyring-daemon --unlock --components=secrets";
        // A secrets file left by an earlier test would be imported into this one. The reset then
        // makes the helper look for the file again, as it would at a program start.
        QFile::remove(secretsFile());
        KeychainHelper::resetImportForTests();
    }

    void TearDown() override
    {
        // Names that were never saved or are already deleted are in the list too. This relies on
        // deleting a missing secret being no error.
        for (const QString &name : std::as_const(m_names))
            KeychainHelper::deleteSecret(name);
    }

    QString name(const QString &prefix = QStringLiteral("test."))
    {
        // The name is recorded before the test uses it, so the secret is removed from the shared
        // keyring even if the test fails halfway.
        m_names.append(uniqueName(prefix));
        return m_names.last();
    }

private:
    QStringList m_names;
};

TEST_F(KeychainHelperTest, SecretsRoundTripAndTheLastSaveWins)
{
    const QString key = name(QStringLiteral("ai."));
    EXPECT_EQ(KeychainHelper::secret(key), std::nullopt);

    KeychainHelper::saveSecret(QStringLiteral("sk-first"), key);
    EXPECT_THAT(KeychainHelper::secret(key), Optional(QStringLiteral("sk-first")));
    // Saving under the same name must replace the first value. The text mixes umlauts, an emoji
    // and spaces to show that it survives the trip unchanged.
    KeychainHelper::saveSecret(QStringLiteral("pässwörd 🔑 with spaces"), key);
    EXPECT_THAT(KeychainHelper::secret(key), Optional(QStringLiteral("pässwörd 🔑 with spaces")));

    KeychainHelper::deleteSecret(key);
    EXPECT_EQ(KeychainHelper::secret(key), std::nullopt);
}

TEST_F(KeychainHelperTest, DeletingANameNeverSavedIsNoErrorAndItStillReadsAsNothing)
{
    const QString key = name();
    EXPECT_NO_THROW(KeychainHelper::deleteSecret(key));
    EXPECT_EQ(KeychainHelper::secret(key), std::nullopt);
}

// Checked with the Secret Service's own tool, so the item is the keyring's and not ours alone.
TEST_F(KeychainHelperTest, EachSecretIsOneKeyringItemUnderTheServiceAndItsName)
{
    const QString key = name(QStringLiteral("google.oauth.clientSecret."));
    KeychainHelper::saveSecret(QStringLiteral("from-us"), key);
    // The tool finds items by their attributes, so this pins down both names and values: "user"
    // holds the secret's name and "server" the service.
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("user"), key, QStringLiteral("server"),
                          QString::fromLatin1(KeychainHelper::serviceName)}),
              "from-us");
    // A keyring manager lists it under the application's name, not under the service's id.
    const QByteArray listed = secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("user"), key,
                                          QStringLiteral("server"), QString::fromLatin1(KeychainHelper::serviceName)});
    EXPECT_THAT(listed.toStdString(), HasSubstr("label = Tavix Mail\n"));

    // The opposite direction: the tool writes and the helper reads. The value is passed without a
    // line break, so none may appear in what is read.
    const QString other = name();
    secretTool({QStringLiteral("store"), QStringLiteral("--label=test"), QStringLiteral("user"), other,
                QStringLiteral("server"), QString::fromLatin1(KeychainHelper::serviceName), QStringLiteral("type"),
                QStringLiteral("plaintext")},
               "from-the-tool");
    EXPECT_THAT(KeychainHelper::secret(other), Optional(QStringLiteral("from-the-tool")));
}

// A secret that could only be read after the user unlocks its keyring counts as missing, and
// neither reading nor deleting it asks for the keyring's password.
TEST_F(KeychainHelperTest, AnItemInALockedKeyringReadsAsNothingWithoutAPrompt)
{
    const QString key = name();
    // The item has to be added while the keyring is still open; locking comes afterwards.
    LockedKeyring keyring;
    keyring.addItem(key, "hidden");
    keyring.lock();
    ASSERT_TRUE(keyring.isLocked());
    PrompterStandIn prompter;
    // Without a registered prompter the count below would be zero whatever the helper did, and the
    // test would prove nothing.
    ASSERT_TRUE(prompter.registered());

    // Starts with a value so that the empty result below can only come from the read itself.
    std::optional<QString> read = QStringLiteral("not read");
    onWorkerThread([&] {
        read = KeychainHelper::secret(key);
        KeychainHelper::deleteSecret(key);
    });

    EXPECT_EQ(read, std::nullopt);
    EXPECT_EQ(prompter.prompts(), 0);
    EXPECT_TRUE(keyring.isLocked());
    // The deletion must have left the locked item in place: no prompt appeared, and nothing was
    // removed either.
    EXPECT_EQ(keyring.itemCount(), 1);
}

// What a caller that must not guess learns: a value, none at all, or that the keychain cannot tell.
TEST_F(KeychainHelperTest, LookupTellsAbsentFromLockedAway)
{
    using State = KeychainHelper::SecretLookup::State;
    const QString key = name();
    // Asked before anything is saved, to see the plain absent state that the locked case below
    // must differ from.
    EXPECT_EQ(KeychainHelper::lookupSecret(key).state, State::absent);
    KeychainHelper::saveSecret(QStringLiteral("open"), key);
    const KeychainHelper::SecretLookup found = KeychainHelper::lookupSecret(key);
    EXPECT_EQ(found.state, State::found);
    EXPECT_EQ(found.value, QStringLiteral("open"));

    const QString hidden = name();
    LockedKeyring keyring;
    keyring.addItem(hidden, "hidden");
    keyring.lock();
    PrompterStandIn prompter;
    KeychainHelper::SecretLookup locked;
    // The lookup runs on a worker so that the main thread stays free to answer a prompt request,
    // should one wrongly arrive.
    onWorkerThread([&] { locked = KeychainHelper::lookupSecret(hidden); });
    EXPECT_EQ(locked.state, State::unavailable);
    EXPECT_EQ(locked.problem, QStringLiteral("the system keychain is locked"));
    EXPECT_EQ(prompter.prompts(), 0);

    keyring.unlock();
    ASSERT_FALSE(keyring.isLocked());
    // The same name is found once the keyring is open, so the earlier unavailable answer must not
    // have been remembered.
    const KeychainHelper::SecretLookup opened = KeychainHelper::lookupSecret(hidden);
    EXPECT_EQ(opened.state, State::found);
    EXPECT_EQ(opened.value, QStringLiteral("hidden"));
}

TEST_F(KeychainHelperTest, NoSecretEverReachesTheApplicationFolderOrTheSettings)
{
    const QString key = name();
    // The random part rules out a chance match in the files. The value is plain ASCII, so its
    // bytes would be the same in any UTF-8 file.
    const QByteArray value = "tavix-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    KeychainHelper::saveSecret(QString::fromLatin1(value), key);
    // Makes sure the value was really stored; otherwise finding it nowhere would say nothing.
    ASSERT_THAT(KeychainHelper::secret(key), Optional(QString::fromLatin1(value)));

    EXPECT_THAT(filesContaining(value), testing::IsEmpty());
}

TEST_F(KeychainHelperTest, TheSecretsFileOfEarlierVersionsMovesIntoTheKeychainAndIsRemoved)
{
    const QString first = name(QStringLiteral("google.oauth.clientID."));
    const QString second = name(QStringLiteral("ai.claude."));
    // The file is one flat JSON object that maps each secret's name to its value.
    writeSecretsFile(QStringLiteral("{\"%1\":\"client-1\",\"%2\":\"sk-2\"}").arg(first, second).toUtf8());

    // No import is called explicitly: the first read has to bring in the file's contents before it
    // answers.
    EXPECT_THAT(KeychainHelper::secret(first), Optional(QStringLiteral("client-1")));
    EXPECT_THAT(KeychainHelper::secret(second), Optional(QStringLiteral("sk-2")));
    EXPECT_FALSE(QFileInfo::exists(secretsFile()));
}

TEST_F(KeychainHelperTest, ASecretAlreadyInTheKeychainIsNotOverwrittenByTheFile)
{
    const QString key = name();
    KeychainHelper::saveSecret(QStringLiteral("newer"), key);
    // The save above may already have used up the import while there was no file. Without this
    // reset the file written next could be ignored, and the test would pass without an import.
    KeychainHelper::resetImportForTests();
    writeSecretsFile(QStringLiteral("{\"%1\":\"older\"}").arg(key).toUtf8());

    EXPECT_THAT(KeychainHelper::secret(key), Optional(QStringLiteral("newer")));
    // The file goes even though its value was not used, so the older secret does not stay on disk.
    EXPECT_FALSE(QFileInfo::exists(secretsFile()));
}

TEST_F(KeychainHelperTest, ASecretsFileThatDoesNotDecodeImportsNothingAndStays)
{
    const QString key = name();
    // The text ends after a comma with no closing brace, so it is not valid JSON even though the
    // name and value in it are readable.
    const QByteArray broken = QStringLiteral("{\"%1\":\"sk-1\",").arg(key).toUtf8();
    writeSecretsFile(broken);

    EXPECT_EQ(KeychainHelper::secret(key), std::nullopt);
    QFile file(secretsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes must be unchanged: a file that could not be imported may hold the only copy of its
    // secrets.
    EXPECT_EQ(file.readAll(), broken);
}

TEST_F(KeychainHelperTest, TheLegacyServiceHoldsNothingHereBeforeOrAfterThePurge)
{
    const QUuid account = QUuid::createUuid();
    // The account id is random, so no password can exist for it. The second query shows that the
    // purge leaves that answer as it was.
    EXPECT_EQ(KeychainHelper::legacyKeychainPassword(account), std::nullopt);
    KeychainHelper::purgeLegacyKeychainItems();
    EXPECT_EQ(KeychainHelper::legacyKeychainPassword(account), std::nullopt);
}

// Worker threads without an event loop and the main thread use the store at once.
TEST_F(KeychainHelperTest, ThreadsWithoutAnEventLoopSaveAndReadAlongsideTheMainThread)
{
    QStringList keys;
    // The names are created here, before a worker starts, because name() appends to a list that
    // has no lock.
    for (int i = 0; i < 4; ++i)
        keys.append(name());
    std::vector<std::thread> workers;
    // Sized in advance so that it never reallocates while threads write to it. Each thread writes
    // only the element with its own index.
    std::vector<std::optional<QString>> readBack(keys.size());
    // Starts at 1 because index 0 belongs to the main thread. The index is captured by value,
    // since the loop variable changes while the workers run.
    for (qsizetype i = 1; i < keys.size(); ++i)
        workers.emplace_back([&, i] {
            KeychainHelper::saveSecret(QStringLiteral("value-%1").arg(i), keys[i]);
            readBack[size_t(i)] = KeychainHelper::secret(keys[i]);
        });
    // Runs before the joins, so that the main thread uses the store while the workers may still be
    // busy with it.
    KeychainHelper::saveSecret(QStringLiteral("value-0"), keys[0]);
    readBack[0] = KeychainHelper::secret(keys[0]);
    for (auto &worker : workers)
        worker.join();

    // Read only after the joins, when the workers' results are complete. Each name must hold its
    // own number, which would expose answers mixed up between threads.
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_THAT(readBack[size_t(i)], Optional(QStringLiteral("value-%1").arg(i))) << i;
}

} // namespace

} // namespace keychain_helper_test
