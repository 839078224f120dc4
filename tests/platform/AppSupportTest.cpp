#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/UserDefaults.h"
#include "AppFolderFiles.h"
#include "PrivateMounts.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace app_support_test {

namespace AppSupport = tavix::AppSupport;
using tavix::FileError;
using tavix::test::age;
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

// A file made in pieces is the pieces in order; one given up halfway (the producer threw, or the
// disk took no more) leaves the old file and nothing else.
TEST_F(AppSupportTest, AWriteInPiecesIsWholeOrLeavesTheOldFile)
{
    const QString path = inRoot(QStringLiteral("state.json"));
    AppSupport::writeProtected("old", path);
    const auto pieces = [](const AppSupport::PieceSink &sink) {
        sink("[1,");
        sink(QByteArray(300 * 1024, ' '));
        sink("2]");
    };

    EXPECT_THROW(AppSupport::writeProtectedInPieces(path,
                                                    [](const AppSupport::PieceSink &sink) {
                                                        sink("[1,");
                                                        throw FileError::fromErrno(QStringLiteral("x"), ENOSPC);
                                                    }),
                 FileError);
    EXPECT_EQ(readFile(path), "old");

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(AppSupport::writeProtectedInPieces(path, pieces), FileError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_THAT(QDir(AppSupport::rootDirectory()).entryList(QDir::Files | QDir::Hidden),
                testing::ElementsAre(QStringLiteral("state.json")));

    AppSupport::writeProtectedInPieces(path, pieces);
    EXPECT_EQ(readFile(path), "[1," + QByteArray(300 * 1024, ' ') + "2]");
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_THAT(QDir(AppSupport::rootDirectory()).entryList(QDir::Files | QDir::Hidden),
                testing::ElementsAre(QStringLiteral("state.json")));
}

// The check at start-up, on real filesystems: a folder that takes files passes and keeps nothing
// of the check; a read-only one and a full one (where an empty file can still be made) fail with
// the system's reason and the folder's name.
TEST_F(AppSupportTest, CheckWritableNamesTheFolderWhereNoFileFits)
{
    TAVIX_RUN_IN_PRIVATE_MOUNTS();
    enum class Shape { writable, readOnly, full };
    const struct {
        Shape shape;
        std::optional<QString> sentence;
    } cases[] = {
        {Shape::writable, std::nullopt},
        {Shape::readOnly, QStringLiteral("Couldn't save “Tavix Mail Zarivudi zOREL”: Read-only file system.")},
        {Shape::full, QStringLiteral("Couldn't save “Tavix Mail Zarivudi zOREL”: No space left on device.")},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(int(example.shape));
        tavix::test::ScratchMount folder(AppSupport::rootDirectory(), 64 * 1024);
        ASSERT_TRUE(folder.isValid()) << folder.error().toStdString();
        AppSupport::writeProtected("kept", inRoot(QStringLiteral("state.json")));
        if (example.shape == Shape::readOnly) {
            ASSERT_TRUE(folder.setReadOnly(true)) << folder.error().toStdString();
        }
        if (example.shape == Shape::full) {
            ASSERT_TRUE(folder.fill());
        }
        std::optional<QString> sentence;
        try {
            AppSupport::checkWritable();
        } catch (const FileError &error) {
            sentence = error.sentence();
        }
        EXPECT_EQ(sentence, example.sentence);
        if (example.shape == Shape::full) {
            ASSERT_TRUE(folder.makeRoom());
        }
        EXPECT_THAT(QDir(AppSupport::rootDirectory()).entryList(QDir::Files | QDir::Hidden),
                    testing::ElementsAre(QStringLiteral("state.json")));
        EXPECT_EQ(readFile(inRoot(QStringLiteral("state.json"))), "kept");
    }
}

TEST_F(AppSupportTest, EnsureOwnerOnlyFolderMakesMissingParentsAndNarrowsAnExistingFolder)
{
    const QString nested = inRoot(QStringLiteral("a/b"));
    AppSupport::ensureOwnerOnlyFolder(nested);
    EXPECT_EQ(permissionsOf(nested), 0700u);

    ASSERT_EQ(::chmod(QFile::encodeName(nested).constData(), 0755), 0);
    AppSupport::ensureOwnerOnlyFolder(nested);
    EXPECT_EQ(permissionsOf(nested), 0700u);
}

TEST_F(AppSupportTest, EnsureOwnerOnlyFolderThrowsWhereNoFolderCanBe)
{
    AppSupport::ensureDirectory();
    writeFile(inRoot(QStringLiteral("plain")), "a file, not a folder");
    const QString below = inRoot(QStringLiteral("plain/sub"));
    try {
        AppSupport::ensureOwnerOnlyFolder(below);
        FAIL() << "a folder was made below a file";
    } catch (const FileError &error) {
        EXPECT_EQ(error.path(), below);
        EXPECT_THAT(error.reason().toStdString(), HasSubstr("Not a directory"));
    }
}

// A missing file reads as nothing there; anything else at the path exists, readable or not.
struct ReadCase {
    const char *name;
    std::function<void(const QString &path)> plant;
    bool exists;
    std::optional<QByteArray> bytes;
    bool problem;
};

void PrintTo(const ReadCase &readCase, std::ostream *out)
{
    *out << readCase.name;
}

class ReadFileTest : public AppSupportTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFileTest, TellsMissingUnreadableAndReadFilesApart)
{
    AppSupport::ensureDirectory();
    const QString path = inRoot(QStringLiteral("store.json"));
    GetParam().plant(path);

    const AppSupport::FileContents contents = AppSupport::readFile(path);
    EXPECT_EQ(contents.exists, GetParam().exists);
    EXPECT_EQ(contents.bytes, GetParam().bytes);
    EXPECT_EQ(!contents.problem.isEmpty(), GetParam().problem) << contents.problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFileTest,
    testing::Values(ReadCase{"Missing", [](const QString &) {}, false, std::nullopt, false},
                    ReadCase{"Empty", [](const QString &path) { writeFile(path, {}); }, true, QByteArray(""), false},
                    ReadCase{"Bytes", [](const QString &path) { writeFile(path, "[1,2]"); }, true, QByteArray("[1,2]"),
                             false},
                    // Tests may run as root, where no mode makes a file unreadable; a folder stays so.
                    ReadCase{"Folder", [](const QString &path) { QDir().mkpath(path); }, true, std::nullopt, true}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// What a kill -9 in the middle of earlier writes leaves, next to what writes in flight right now
// (on another thread, or in another process) have just made.
TEST_F(AppSupportTest, AWriteRemovesTheAbandonedTemporaryFilesOfItsFolderOnly)
{
    const QString sub = inRoot(QStringLiteral("sub"));
    AppSupport::ensureOwnerOnlyFolder(sub);
    for (const QString &folder : {AppSupport::rootDirectory(), sub}) {
        writeFile(folder + QStringLiteral("/.tavix-write-Ab12Cd"), QByteArray(1024, 'x'));
        age(folder + QStringLiteral("/.tavix-write-Ab12Cd"), 120);
        writeFile(folder + QStringLiteral("/.tavix-write-Zz99Yy"), "half");
        age(folder + QStringLiteral("/.tavix-write-Zz99Yy"), 24 * 3600);
        writeFile(folder + QStringLiteral("/.tavix-write-InFlit"), "being written");
        age(folder + QStringLiteral("/.tavix-write-InFlit"), 5);
    }
    // Old files that are not temporaries of a write stay, whatever their name resembles.
    writeFile(sub + QStringLiteral("/old.json"), "kept");
    writeFile(sub + QStringLiteral("/.tavix-write-notes.txt"), "kept");
    QDir().mkpath(sub + QStringLiteral("/.tavix-write-Folder"));
    for (const char *name : {"/old.json", "/.tavix-write-notes.txt", "/.tavix-write-Folder"})
        age(sub + QLatin1String(name), 3600);

    AppSupport::writeProtected("new", sub + QStringLiteral("/state.json"));

    EXPECT_THAT(entriesOf(sub),
                testing::ElementsAre(QStringLiteral(".tavix-write-Folder"), QStringLiteral(".tavix-write-InFlit"),
                                     QStringLiteral(".tavix-write-notes.txt"), QStringLiteral("old.json"),
                                     QStringLiteral("state.json")));
    EXPECT_EQ(readFile(sub + QStringLiteral("/.tavix-write-InFlit")), "being written");
    EXPECT_THAT(entriesOf(AppSupport::rootDirectory()),
                testing::ElementsAre(QStringLiteral(".tavix-write-Ab12Cd"), QStringLiteral(".tavix-write-InFlit"),
                                     QStringLiteral(".tavix-write-Zz99Yy"), QStringLiteral("sub")));

    AppSupport::writeProtectedFile("new", inRoot(QStringLiteral("other.json")));
    EXPECT_THAT(entriesOf(AppSupport::rootDirectory()),
                testing::ElementsAre(QStringLiteral(".tavix-write-InFlit"), QStringLiteral("other.json"),
                                     QStringLiteral("sub")));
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

} // namespace app_support_test
