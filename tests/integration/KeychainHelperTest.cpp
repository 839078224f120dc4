// The secrets store against a real Secret Service: the gnome-keyring of the private D-Bus session
// that scripts/test starts. Each test uses names of its own, since parallel test programs share
// that keyring.
#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"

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
using testing::Optional;
namespace AppSupport = tavix::AppSupport;

namespace {

QString uniqueName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file of this test program's private XDG folders (data, configuration, cache, state) that
// holds the bytes.
QStringList filesContaining(const QByteArray &needle)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QStringList found;
    QDirIterator files(QFileInfo(dataHome).absolutePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(file.fileName());
    }
    return found;
}

QByteArray secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        ADD_FAILURE() << "secret-tool failed: " << tool.readAllStandardError().toStdString();
    return tool.readAllStandardOutput();
}

// A keyring of the test's own, made and locked through gnome-keyring's interface for tools that
// know the password, so a locked keyring can be shown without touching the shared default one.
struct PlainSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PlainSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PlainSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace keychain_helper_test
Q_DECLARE_METATYPE(keychain_helper_test::PlainSecret)
namespace keychain_helper_test {
namespace {

QDBusMessage callSecrets(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    call.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
}

class LockedKeyring {
public:
    LockedKeyring()
    {
        qDBusRegisterMetaType<PlainSecret>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        const QString service = QStringLiteral("/org/freedesktop/secrets");
        const QDBusMessage session = callSecrets(service, QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                                                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        m_session = session.arguments().value(1).value<QDBusObjectPath>();
        const QVariantMap label{{QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Tavix locked test")}};
        const QDBusMessage created = callSecrets(
            service, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
            QStringLiteral("CreateWithMasterPassword"), {label, QVariant::fromValue(secret("keyring password"))});
        m_collection = created.arguments().value(0).value<QDBusObjectPath>();
    }
    ~LockedKeyring()
    {
        callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Delete"), {});
    }

    void addItem(const QString &account, const QByteArray &value)
    {
        const QMap<QString, QString> attributes{{QStringLiteral("user"), account},
                                                {QStringLiteral("server"), QString::fromLatin1(KeychainHelper::serviceName)},
                                                {QStringLiteral("type"), QStringLiteral("plaintext")}};
        const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"), account},
                                     {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
        callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("CreateItem"),
                    {properties, QVariant::fromValue(secret(value)), true});
    }

    void lock()
    {
        callSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{m_collection})});
    }

    bool isLocked() const
    {
        const QDBusMessage reply = callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                               {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    qsizetype itemCount() const
    {
        const QDBusMessage reply = callSecrets(m_collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                               {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Items")});
        return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0).value<QDBusVariant>().variant()).size();
    }

private:
    PlainSecret secret(const QByteArray &value) const
    {
        return {m_session, {}, value, QStringLiteral("text/plain")};
    }

    QDBusObjectPath m_session;
    QDBusObjectPath m_collection;
};

// Stands in for the desktop's password prompter: gnome-keyring asks it whenever a keyring must be
// unlocked, so every call it receives is a prompt the user would have seen. It answers on the
// main thread, so the calls under test run on a worker.
class PrompterStandIn : public QDBusVirtualObject {
public:
    PrompterStandIn()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        m_registered = bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter"))
            && bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), this, QDBusConnection::SubPath);
    }
    ~PrompterStandIn() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"));
        bus.unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
    }

    bool registered() const { return m_registered; }
    int prompts() const { return m_prompts; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++m_prompts;
        connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no prompts in tests")));
        return true;
    }

private:
    bool m_registered = false;
    int m_prompts = 0;
};

// Runs the work on a worker thread while the main thread keeps answering D-Bus calls.
void onWorkerThread(const std::function<void()> &work)
{
    std::atomic<bool> done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
    worker.join();
}

QString secretsFile()
{
    return AppSupport::rootDirectory() + QStringLiteral("/secrets.json");
}

void writeSecretsFile(const QByteArray &content)
{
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
        QFile::remove(secretsFile());
        KeychainHelper::resetImportForTests();
    }

    void TearDown() override
    {
        for (const QString &name : std::as_const(m_names))
            KeychainHelper::deleteSecret(name);
    }

    QString name(const QString &prefix = QStringLiteral("test."))
    {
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
    EXPECT_EQ(secretTool({QStringLiteral("lookup"), QStringLiteral("user"), key, QStringLiteral("server"),
                          QString::fromLatin1(KeychainHelper::serviceName)}),
              "from-us");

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
    LockedKeyring keyring;
    keyring.addItem(key, "hidden");
    keyring.lock();
    ASSERT_TRUE(keyring.isLocked());
    PrompterStandIn prompter;
    ASSERT_TRUE(prompter.registered());

    std::optional<QString> read = QStringLiteral("not read");
    onWorkerThread([&] {
        read = KeychainHelper::secret(key);
        KeychainHelper::deleteSecret(key);
    });

    EXPECT_EQ(read, std::nullopt);
    EXPECT_EQ(prompter.prompts(), 0);
    EXPECT_TRUE(keyring.isLocked());
    EXPECT_EQ(keyring.itemCount(), 1);
}

TEST_F(KeychainHelperTest, NoSecretEverReachesTheApplicationFolderOrTheSettings)
{
    const QString key = name();
    const QByteArray value = "tavix-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    KeychainHelper::saveSecret(QString::fromLatin1(value), key);
    ASSERT_THAT(KeychainHelper::secret(key), Optional(QString::fromLatin1(value)));

    EXPECT_THAT(filesContaining(value), testing::IsEmpty());
}

TEST_F(KeychainHelperTest, TheSecretsFileOfEarlierVersionsMovesIntoTheKeychainAndIsRemoved)
{
    const QString first = name(QStringLiteral("google.oauth.clientID."));
    const QString second = name(QStringLiteral("ai.claude."));
    writeSecretsFile(QStringLiteral("{\"%1\":\"client-1\",\"%2\":\"sk-2\"}").arg(first, second).toUtf8());

    EXPECT_THAT(KeychainHelper::secret(first), Optional(QStringLiteral("client-1")));
    EXPECT_THAT(KeychainHelper::secret(second), Optional(QStringLiteral("sk-2")));
    EXPECT_FALSE(QFileInfo::exists(secretsFile()));
}

TEST_F(KeychainHelperTest, ASecretAlreadyInTheKeychainIsNotOverwrittenByTheFile)
{
    const QString key = name();
    KeychainHelper::saveSecret(QStringLiteral("newer"), key);
    KeychainHelper::resetImportForTests();
    writeSecretsFile(QStringLiteral("{\"%1\":\"older\"}").arg(key).toUtf8());

    EXPECT_THAT(KeychainHelper::secret(key), Optional(QStringLiteral("newer")));
    EXPECT_FALSE(QFileInfo::exists(secretsFile()));
}

TEST_F(KeychainHelperTest, ASecretsFileThatDoesNotDecodeImportsNothingAndStays)
{
    const QString key = name();
    const QByteArray broken = QStringLiteral("{\"%1\":\"sk-1\",").arg(key).toUtf8();
    writeSecretsFile(broken);

    EXPECT_EQ(KeychainHelper::secret(key), std::nullopt);
    QFile file(secretsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), broken);
}

TEST_F(KeychainHelperTest, TheLegacyServiceHoldsNothingHereBeforeOrAfterThePurge)
{
    const QUuid account = QUuid::createUuid();
    EXPECT_EQ(KeychainHelper::legacyKeychainPassword(account), std::nullopt);
    KeychainHelper::purgeLegacyKeychainItems();
    EXPECT_EQ(KeychainHelper::legacyKeychainPassword(account), std::nullopt);
}

// Worker threads without an event loop and the main thread use the store at once.
TEST_F(KeychainHelperTest, ThreadsWithoutAnEventLoopSaveAndReadAlongsideTheMainThread)
{
    QStringList keys;
    for (int i = 0; i < 4; ++i)
        keys.append(name());
    std::vector<std::thread> workers;
    std::vector<std::optional<QString>> readBack(keys.size());
    for (qsizetype i = 1; i < keys.size(); ++i)
        workers.emplace_back([&, i] {
            KeychainHelper::saveSecret(QStringLiteral("value-%1").arg(i), keys[i]);
            readBack[size_t(i)] = KeychainHelper::secret(keys[i]);
        });
    KeychainHelper::saveSecret(QStringLiteral("value-0"), keys[0]);
    readBack[0] = KeychainHelper::secret(keys[0]);
    for (auto &worker : workers)
        worker.join();

    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_THAT(readBack[size_t(i)], Optional(QStringLiteral("value-%1").arg(i))) << i;
}

} // namespace

} // namespace keychain_helper_test
