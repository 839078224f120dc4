#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/UserDefaults.h"
#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace AppSupport = tavix::AppSupport;
using tavix::FileError;
using tavix::test::permissionsOf;
using tavix::test::readFile;
using tavix::test::writeFile;
using testing::HasSubstr;

namespace {

// The protections must hold under the usual umask, which would otherwise leave files 0644.
class AppSupportTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_oldUmask = ::umask(022);
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }
    void TearDown() override
    {
        ::umask(m_oldUmask);
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }

    static QString inRoot(const QString &name) { return AppSupport::rootDirectory() + QLatin1Char('/') + name; }

private:
    mode_t m_oldUmask = 0;
};

TEST_F(AppSupportTest, RootIsTheNamedFolderInTheUserDataFolderAndComputingItCreatesNothing)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(AppSupport::rootDirectory(), dataHome + QStringLiteral("/Tavix Mail Zarivudi zOREL"));
    EXPECT_FALSE(QFileInfo::exists(AppSupport::rootDirectory()));
}

TEST_F(AppSupportTest, EnsureDirectoryMakesAnOwnerOnlyFolderAndRepairsAWideOne)
{
    AppSupport::ensureDirectory();
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);
    AppSupport::ensureDirectory();
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(AppSupport::rootDirectory()).constData(), 0755), 0);
    AppSupport::ensureDirectory();
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);
}

TEST_F(AppSupportTest, WriteProtectedMakesTheFolderAndAnOwnerOnlyFile)
{
    const QString path = inRoot(QStringLiteral("state.json"));
    AppSupport::writeProtected("{\"a\":1}", path);

    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_EQ(readFile(path), "{\"a\":1}");
    EXPECT_THAT(QDir(AppSupport::rootDirectory()).entryList(QDir::Files | QDir::Hidden),
                testing::ElementsAre(QStringLiteral("state.json")));
}

TEST_F(AppSupportTest, WriteProtectedReplacesAWideFileWithAnOwnerOnlyOne)
{
    const QString path = inRoot(QStringLiteral("state.json"));
    AppSupport::ensureDirectory();
    writeFile(path, "old content that is longer than the new one");
    ASSERT_EQ(permissionsOf(path), 0644u);

    AppSupport::writeProtected("new", path);
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_EQ(readFile(path), "new");
}

TEST_F(AppSupportTest, AWriteIntoAMissingFolderFailsWithTheSystemsReason)
{
    const QString path = inRoot(QStringLiteral("missing/state.json"));
    try {
        AppSupport::writeProtected("data", path);
        FAIL() << "the write succeeded";
    } catch (const FileError &error) {
        EXPECT_EQ(error.path(), path);
        EXPECT_THAT(error.sentence().toStdString(), HasSubstr("Couldn't save “state.json”: No such file or directory."));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Tests run as root on some machines, where folder permissions stop nothing; a file-size limit
// makes the write itself fail there as well.
TEST_F(AppSupportTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const QString path = inRoot(QStringLiteral("state.json"));
    AppSupport::writeProtected("old", path);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(AppSupport::writeProtected(QByteArray(4096, 'x'), path), FileError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_THAT(QDir(AppSupport::rootDirectory()).entryList(QDir::Files | QDir::Hidden),
                testing::ElementsAre(QStringLiteral("state.json")));
}

class LegacyDataMigration : public AppSupportTest {
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        QDir(legacyFolder()).removeRecursively();
        tavix::UserDefaults::standard().remove(flag);
    }
    void TearDown() override
    {
        QDir(legacyFolder()).removeRecursively();
        tavix::UserDefaults::standard().remove(flag);
        AppSupportTest::TearDown();
    }

    static QString legacyFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavix Mail Zarivudi");
    }
    static QString legacyCache() { return legacyFolder() + QStringLiteral("/messages.json"); }
    static void placeLegacy(const QString &name, const QByteArray &data)
    {
        QDir().mkpath(legacyFolder());
        writeFile(legacyFolder() + QLatin1Char('/') + name, data);
    }

    const QString flag = QStringLiteral("tavixmail.legacyDataMigrated");
};

TEST_F(LegacyDataMigration, CopiesOnlyTheMessageCacheAsAnOwnerOnlyFileAndLeavesTheOldFolderAlone)
{
    placeLegacy(QStringLiteral("messages.json"), "[{\"id\":\"1\"}]");
    placeLegacy(QStringLiteral("accounts.json"), "[]");

    AppSupport::migrateLegacyDataIfNeeded();

    EXPECT_EQ(readFile(inRoot(QStringLiteral("messages.json"))), "[{\"id\":\"1\"}]");
    EXPECT_EQ(permissionsOf(inRoot(QStringLiteral("messages.json"))), 0600u);
    EXPECT_FALSE(QFileInfo::exists(inRoot(QStringLiteral("accounts.json"))));
    EXPECT_EQ(readFile(legacyCache()), "[{\"id\":\"1\"}]");
    EXPECT_TRUE(tavix::UserDefaults::standard().boolValue(flag));
}

TEST_F(LegacyDataMigration, NeverReplacesACacheThatIsAlreadyThere)
{
    placeLegacy(QStringLiteral("messages.json"), "old");
    AppSupport::writeProtected("current", inRoot(QStringLiteral("messages.json")));

    AppSupport::migrateLegacyDataIfNeeded();

    EXPECT_EQ(readFile(inRoot(QStringLiteral("messages.json"))), "current");
    EXPECT_TRUE(tavix::UserDefaults::standard().boolValue(flag));
}

TEST_F(LegacyDataMigration, RunsOnceEvenWhenNothingWasCopied)
{
    AppSupport::migrateLegacyDataIfNeeded();
    EXPECT_TRUE(tavix::UserDefaults::standard().boolValue(flag));
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);

    placeLegacy(QStringLiteral("messages.json"), "late");
    AppSupport::migrateLegacyDataIfNeeded();
    EXPECT_FALSE(QFileInfo::exists(inRoot(QStringLiteral("messages.json"))));
}

} // namespace
