#include "services/vault/OnePasswordBroker.h"

#include "TestCertificate.h"

#include "SettleTask.h"

#include <gmock/gmock.h>

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace one_password_install_test {

using namespace tavix;

namespace {

// Serves one archive over HTTPS on loopback, with the test certificate, and counts the requests.
class ArchivePeer : public QTcpServer {
public:
    ArchivePeer() { listen(QHostAddress::LocalHost); }
    QByteArray archive;
    int requests = 0;
    QUrl url() const { return QUrl(QStringLiteral("https://localhost:%1/op.zip").arg(serverPort())); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(test::TestCertificate::shared().certificate);
        socket->setPrivateKey(test::TestCertificate::shared().key);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            ++requests;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: "
                          + QByteArray::number(archive.size()) + "\r\nConnection: close\r\n\r\n" + archive);
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }
};

bool run(const QString &program, const QStringList &arguments, const QString &gnupgHome = {})
{
    QProcess process;
    if (!gnupgHome.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GNUPGHOME"), gnupgHome);
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Two signing keys made once for the program: the pinned one and a stranger's.
struct Keys {
    QTemporaryDir pinned;
    QTemporaryDir stranger;
    QByteArray pinnedKeyring;
    Keys()
    {
        for (QTemporaryDir *home : {&pinned, &stranger}) {
            QFile::setPermissions(home->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            run(QStringLiteral("gpg"), {"--batch", "--passphrase", "", "--quick-gen-key", "Tavix Test <t@example.test>",
                                        "ed25519", "sign", "never"},
                home->path());
        }
        QProcess exported;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GNUPGHOME"), pinned.path());
        exported.setProcessEnvironment(environment);
        exported.start(QStringLiteral("gpg"), {"--batch", "--export"});
        exported.waitForFinished(60000);
        pinnedKeyring = exported.readAllStandardOutput();
    }
    // The agents gpg started for signing go with the keys.
    void stopAgents()
    {
        for (QTemporaryDir *home : {&pinned, &stranger})
            run(QStringLiteral("gpgconf"), {"--kill", "gpg-agent"}, home->path());
    }
};
std::unique_ptr<Keys> &madeKeys()
{
    static std::unique_ptr<Keys> made;
    return made;
}
Keys &keys()
{
    if (!madeKeys())
        madeKeys() = std::make_unique<Keys>();
    return *madeKeys();
}

// Ends the agents while the program can still run processes, after the last test.
class KeysEnvironment : public testing::Environment {
public:
    void TearDown() override
    {
        if (madeKeys()) {
            madeKeys()->stopAgents();
            madeKeys().reset();
        }
    }
};
[[maybe_unused]] testing::Environment *const keysEnvironment = testing::AddGlobalTestEnvironment(new KeysEnvironment);

class InstallTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(keys().pinnedKeyring.isEmpty());
        test::TestCertificate::trust();
        m_oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toLocal8Bit());
        OnePasswordBroker::setToolForTests(std::nullopt);
        QFile::remove(OnePasswordBroker::managedCLIPath());
        QFile tool(QStringLiteral("/bin/true"));
        ASSERT_TRUE(tool.open(QIODevice::ReadOnly));
        goodTool = tool.readAll();
    }
    void TearDown() override
    {
        qputenv("TMPDIR", m_oldTemp);
        OnePasswordBroker::setInstallSourceForTests(std::nullopt);
        QFile::remove(OnePasswordBroker::managedCLIPath());
    }

    // An archive holding `tool` as "op", signed by `signer`'s key, plus any extra members.
    QByteArray archive(const QByteArray &tool, const QTemporaryDir &signer, bool withTool = true)
    {
        QTemporaryDir work;
        const QString op = work.filePath(QStringLiteral("op"));
        QFile file(op);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tool);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(run(QStringLiteral("gpg"), {"--batch", "--yes", "--detach-sign", "-o", work.filePath("op.sig"), op},
                        signer.path()));
        const QString zip = work.filePath(QStringLiteral("op.zip"));
        QStringList members{op, work.filePath(QStringLiteral("op.sig"))};
        if (!withTool)
            members = {work.filePath(QStringLiteral("op.sig"))};
        EXPECT_TRUE(run(QStringLiteral("zip"), QStringList{"-q", "-j", zip} + members));
        QFile made(zip);
        EXPECT_TRUE(made.open(QIODevice::ReadOnly));
        return made.readAll();
    }

    // Serves `bytes`, pins `pinnedDigestOf` (the served bytes unless given) and installs.
    QString install(const QByteArray &bytes, std::optional<QByteArray> pinnedDigestOf = std::nullopt)
    {
        peer.archive = bytes;
        OnePasswordBroker::setInstallSourceForTests(OnePasswordBroker::InstallSource{
            peer.url(), QCryptographicHash::hash(pinnedDigestOf.value_or(bytes), QCryptographicHash::Sha256),
            keys().pinnedKeyring});
        try {
            test::settle(broker.installCLI());
        } catch (const OnePasswordError &error) {
            return error.sentence();
        }
        return QStringLiteral("installed");
    }

    bool nothingLeftBehind() const
    {
        return !QFile::exists(OnePasswordBroker::managedCLIPath())
               && QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
    }

    QTemporaryDir temp;
    ArchivePeer peer;
    OnePasswordBroker broker;
    QByteArray goodTool;

private:
    QByteArray m_oldTemp;
};

TEST_F(InstallTest, AVerifiedArchiveInstallsAnExecutableCopyThatIsFoundFromThenOn)
{
    ASSERT_FALSE(OnePasswordBroker::locateCLI().has_value());
    EXPECT_EQ(install(archive(goodTool, keys().pinned)), QStringLiteral("installed"));
    const QString managed = OnePasswordBroker::managedCLIPath();
    QFile installed(managed);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), goodTool);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(managed).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(OnePasswordBroker::locateCLI(), managed);
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // With a tool in place nothing is downloaded again.
    EXPECT_EQ(install(archive(goodTool, keys().pinned)), QStringLiteral("installed"));
    EXPECT_EQ(peer.requests, 1);
}

TEST_F(InstallTest, AnArchiveFailingAnyCheckIsRefusedAndNothingIsMadeExecutable)
{
    QByteArray otherMachine = goodTool;
    otherMachine[18] = char(otherMachine[18] == char(62) ? 183 : 62);
    otherMachine[19] = 0;
    const QString refused = QStringLiteral("The 1Password helper failed its signature check and was not installed.");
    struct Case {
        const char *name;
        QByteArray served;
        std::optional<QByteArray> pinnedDigestOf;
        QString sentence;
    };
    const QByteArray good = archive(goodTool, keys().pinned);
    const Case cases[] = {
        {"signed by a stranger", archive(goodTool, keys().stranger), std::nullopt, refused},
        {"digest not the pinned one", good, QByteArray("another archive"), refused},
        {"another processor", archive(otherMachine, keys().pinned), std::nullopt,
         QStringLiteral("The 1Password download was not made for this computer.")},
        {"no tool inside", archive(goodTool, keys().pinned, false), std::nullopt,
         QStringLiteral("The 1Password download did not include the helper.")},
        {"not an archive", QByteArray("<html>not found</html>"), std::nullopt,
         QStringLiteral("Could not prepare the 1Password helper.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(install(c.served, c.pinnedDigestOf), c.sentence) << c.name;
        EXPECT_TRUE(nothingLeftBehind()) << c.name;
    }
    EXPECT_FALSE(OnePasswordBroker::locateCLI().has_value());
}

TEST(OnePasswordLocateTest, OnlyExecutablesOfThisUserOnAbsoluteFoldersAreUsed)
{
    QTemporaryDir dir;
    const auto place = [&](const QString &folder, QFile::Permissions permissions) {
        QDir().mkpath(dir.filePath(folder));
        const QString path = dir.filePath(folder + QStringLiteral("/op"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        EXPECT_TRUE(file.setPermissions(permissions));
        return path;
    };
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString plain = place(QStringLiteral("plain"), QFile::ReadOwner | QFile::WriteOwner);
    const QString shared = place(QStringLiteral("shared"), runnable | QFile::WriteOther | QFile::ExeOther);
    const QString good = place(QStringLiteral("good"), runnable);
    const QString later = place(QStringLiteral("later"), runnable);
    const QString folder = QFileInfo(good).absolutePath();

    EXPECT_EQ(OnePasswordBroker::locateCLI({plain, shared}, QString(), QStringLiteral("::") + folder + QStringLiteral(":")),
              good);
    EXPECT_EQ(OnePasswordBroker::locateCLI({good}, later, QString()), good);
    EXPECT_EQ(OnePasswordBroker::locateCLI({plain}, later, folder), later);
    // A relative folder would follow the current folder wherever it is.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
    EXPECT_EQ(OnePasswordBroker::locateCLI({}, QString(), QStringLiteral("good")), std::nullopt);
    EXPECT_EQ(OnePasswordBroker::locateCLI({}, QString(), QString()), std::nullopt);
}

} // namespace

} // namespace one_password_install_test
