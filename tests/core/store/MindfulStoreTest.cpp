/*
 * Checks how messages of the mindful folder are kept in mindful.json: what a save writes, what a
 * load drops, and how data under a UserDefaults key moves into the file. A load that can't read
 * the file makes the store refuse to save until a later load succeeds. That state outlasts a
 * single test, so the fixture clears the file, the key and the refusal before each one. The tests
 * also write and read the file directly, to compare exact bytes.
 */
#include "core/store/MindfulStore.h"

#include "core/store/MessageCache.h"
#include "platform/UserDefaults.h"
#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QFileInfo>

namespace mindful_store_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const QString legacyKey = QStringLiteral("tavixmail.mindful");

MailMessage mail(QString id, MailFolder folder)
{
    return MailMessage{.id = std::move(id), .accountId = QUuid(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), .folder = folder,
                       .subject = QStringLiteral("Kept")};
}

const MailMessage copy1 = mail("mindful-1", MailFolder::mindful);
const MailMessage copy2 = mail("mindful-2", MailFolder::mindful);
const MailMessage inboxMail = mail("acct:inbox:1", MailFolder::inbox);

QString mindfulFile()
{
    return storePath(QStringLiteral("mindful.json"));
}

class MindfulStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(mindfulFile());
        // The key has to go before load runs, since load would otherwise move leftover data into a
        // new file.
        UserDefaults::standard().remove(legacyKey);
        MindfulStore::load(); // clears any refusal left by an earlier test
    }
    void TearDown() override { QFile::remove(mindfulFile()); }
};

TEST_F(MindfulStoreTest, SavesOnlyDavivovCopiesInListOrder)
{
    EXPECT_TRUE(MindfulStore::save({inboxMail}));
    // With nothing left to keep, the save still succeeds and writes an empty array.
    EXPECT_EQ(readFile(mindfulFile()), "[]");
    EXPECT_TRUE(MindfulStore::save({copy2, inboxMail, copy1}));
    EXPECT_THAT(MindfulStore::load(), ElementsAre(copy2, copy1));
}

TEST_F(MindfulStoreTest, RecordsOfOtherFoldersInTheFileAreDropped)
{
    writeFile(mindfulFile(), MessageCache::encodeMessages({inboxMail, copy1}));
    const QList<MailMessage> loaded = MindfulStore::load();
    EXPECT_THAT(loaded, ElementsAre(copy1));
    EXPECT_TRUE(MindfulStore::save(loaded));
    EXPECT_EQ(readFile(mindfulFile()), MessageCache::encodeMessages({copy1}));
}

TEST_F(MindfulStoreTest, AnUnreadableFileIsNeverOverwrittenUntilItReadsAgain)
{
    // The array breaks after its first record. Load returns nothing at all instead of the part
    // before the break.
    const QByteArray damaged = R"([{"id":"mindful-1","folder":"mindful"}, oops)";
    writeFile(mindfulFile(), damaged);
    EXPECT_THAT(MindfulStore::load(), IsEmpty());
    EXPECT_TRUE(MindfulStore::refusedOverwrite());
    EXPECT_FALSE(MindfulStore::save({copy1}));
    EXPECT_EQ(readFile(mindfulFile()), damaged);

    // The user repairs it; the next start reads it and saving works again.
    writeFile(mindfulFile(), MessageCache::encodeMessages({copy1}));
    EXPECT_THAT(MindfulStore::load(), ElementsAre(copy1));
    EXPECT_FALSE(MindfulStore::refusedOverwrite());
    EXPECT_TRUE(MindfulStore::save({copy1, copy2}));
}

TEST_F(MindfulStoreTest, NoFileAndNoLegacyDataCreatesNothing)
{
    EXPECT_THAT(MindfulStore::load(), IsEmpty());
    EXPECT_FALSE(QFileInfo::exists(mindfulFile()));
}

TEST_F(MindfulStoreTest, LegacyDataMovesIntoTheFileOnce)
{
    // The inbox message checks that legacy data passes the same folder filter as the file does.
    UserDefaults::standard().set(legacyKey, MessageCache::encodeMessages({copy1, inboxMail}));
    EXPECT_THAT(MindfulStore::load(), ElementsAre(copy1));
    EXPECT_FALSE(UserDefaults::standard().contains(legacyKey));
    EXPECT_EQ(readFile(mindfulFile()), MessageCache::encodeMessages({copy1}));
    // The key is gone by now, so this second load can only get the message from the file.
    EXPECT_THAT(MindfulStore::load(), ElementsAre(copy1));
}

TEST_F(MindfulStoreTest, UndecodableLegacyDataIsIgnoredAndKept)
{
    UserDefaults::standard().set(legacyKey, QByteArray("garbage"));
    EXPECT_THAT(MindfulStore::load(), IsEmpty());
    // The bytes stay under the key, and no empty file is created in their place.
    EXPECT_EQ(UserDefaults::standard().dataValue(legacyKey), QByteArray("garbage"));
    EXPECT_FALSE(QFileInfo::exists(mindfulFile()));
}

} // namespace

} // namespace mindful_store_test
