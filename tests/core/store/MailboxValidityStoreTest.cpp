/*
 * Tests a store of 32-bit UID validity values, kept in one JSON file under keys made of the
 * account and the folder. Saves merge into the file, and lookups give nothing for a key that is
 * absent or a file that is malformed. The fixture deletes the file around each test, since all of
 * them use the same path. The later tests cover saves from several threads, the list of folders
 * whose cached mail has no stored value, and a replacement directory.
 */
#include "core/store/MailboxValidityStore.h"

#include "core/model/StoredMessageRef.h"

#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <thread>

namespace mailbox_validity_store_test {

namespace MailboxValidityStore = tavix::MailboxValidityStore;
using tavix::FolderValidityUpdate;
using tavix::MailFolder;
using tavix::MailMessage;
using tavix::StoredMessageRef;
using tavix::test::permissionsOf;
using tavix::test::readFile;
using tavix::test::storePath;
using tavix::test::writeFile;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

// Written in lower case on purpose: the file is expected to hold the upper-case spelling. The
// other account has digits only, so its case would show nothing.
const QUuid accountA = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
const QUuid accountB = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));

QString validityFile()
{
    return storePath(QStringLiteral("uidvalidity.json"));
}

class MailboxValidityStoreTest : public testing::Test {
protected:
    // Removing a file that is not there just returns false, so neither hook depends on the test
    // having saved anything.
    void SetUp() override { QFile::remove(validityFile()); }
    void TearDown() override { QFile::remove(validityFile()); }
};

TEST_F(MailboxValidityStoreTest, TheLargestValidityRoundTripsInACompactOwnerOnlyFile)
{
    // 4294967295 is 2^32 - 1, the top of the unsigned 32-bit range. A signed 32-bit conversion on
    // the way would lose it.
    MailboxValidityStore::save(accountA, {{MailFolder::inbox, 4294967295u, false}});

    EXPECT_THAT(MailboxValidityStore::stored(accountA, MailFolder::inbox), Optional(4294967295u));
    EXPECT_EQ(readFile(validityFile()), "{\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9|inbox\":4294967295}");
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(permissionsOf(validityFile()), 0600u);
}

// Covers three ways to have no value: no file at all, another folder of the same account, and the
// same folder of another account.
TEST_F(MailboxValidityStoreTest, AFolderNeverSavedHasNoValue)
{
    EXPECT_EQ(MailboxValidityStore::stored(accountA, MailFolder::inbox), std::nullopt);
    MailboxValidityStore::save(accountA, {{MailFolder::inbox, 7, false}});
    EXPECT_EQ(MailboxValidityStore::stored(accountA, MailFolder::archive), std::nullopt);
    EXPECT_EQ(MailboxValidityStore::stored(accountB, MailFolder::inbox), std::nullopt);
}

TEST_F(MailboxValidityStoreTest, ASaveReplacesItsOwnEntriesAndLeavesEveryOtherOne)
{
    MailboxValidityStore::save(accountB, {{MailFolder::inbox, 1, false}, {MailFolder::sent, 2, false}});
    MailboxValidityStore::save(accountA, {{MailFolder::inbox, 3, false}, {MailFolder::trash, 4, false}});
    // The same folder appears twice in one save. The later entry wins, so inbox goes from 3 to 6,
    // while trash, which this save does not name, keeps its 4.
    MailboxValidityStore::save(accountA, {{MailFolder::inbox, 5, true}, {MailFolder::inbox, 6, true}});

    EXPECT_THAT(MailboxValidityStore::stored(accountA, MailFolder::inbox), Optional(6u));
    EXPECT_THAT(MailboxValidityStore::stored(accountA, MailFolder::trash), Optional(4u));
    EXPECT_THAT(MailboxValidityStore::stored(accountB, MailFolder::inbox), Optional(1u));
    EXPECT_THAT(MailboxValidityStore::stored(accountB, MailFolder::sent), Optional(2u));
}

// With nothing to store, the save returns without touching the disk.
TEST_F(MailboxValidityStoreTest, AnEmptySaveCreatesNoFile)
{
    MailboxValidityStore::save(accountA, {});
    EXPECT_FALSE(QFileInfo::exists(validityFile()));
}

// Keys are compared exactly: the same account spelled in lower case is another key.
TEST_F(MailboxValidityStoreTest, KeysAreTheUpperCaseAccountAndTheFoldersRawValue)
{
    // The first key has the account in lower case and the second has a capital in the folder name,
    // so neither is found. Only the third matches exactly what the store builds, and its 3 shows
    // that the file itself was readable.
    writeFile(validityFile(), "{\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9|inbox\":1,"
                              "\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9|Archive\":2,"
                              "\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9|drafts\":3}");
    EXPECT_EQ(MailboxValidityStore::stored(accountA, MailFolder::inbox), std::nullopt);
    EXPECT_EQ(MailboxValidityStore::stored(accountA, MailFolder::archive), std::nullopt);
    EXPECT_THAT(MailboxValidityStore::stored(accountA, MailFolder::drafts), Optional(3u));
}

struct ValidityFileCase {
    const char *name;
    QByteArray content;
};

// GoogleTest prints a failing parameter through this, by name instead of by content.
void PrintTo(const ValidityFileCase &row, std::ostream *out) { *out << row.name; }

// A readable entry beside one bad value: the whole file must still read as empty.
QByteArray sentAndThen(const char *inboxValue)
{
    // The value goes in as raw JSON text, so the caller decides its type: -1 stays a number, while
    // "7" passed with its quotes becomes a string.
    return QByteArray(R"({"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9|sent":9,"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9|inbox":)") + inboxValue + "}";
}

class UnreadableValidityFile : public MailboxValidityStoreTest, public testing::WithParamInterface<ValidityFileCase> {};

// Unlike the other stores' files this one is never protected: it reads as empty, and the next
// save replaces it with that save's entries alone.
TEST_P(UnreadableValidityFile, ReadsAsEmptyAndTheNextSaveReplacesIt)
{
    writeFile(validityFile(), GetParam().content);

    // Asks for sent, not inbox. In the rows made by sentAndThen that entry is a valid 9, so
    // getting nothing shows that one bad value discards the whole file.
    EXPECT_EQ(MailboxValidityStore::stored(accountA, MailFolder::sent), std::nullopt);
    MailboxValidityStore::save(accountA, {{MailFolder::inbox, 7, false}});
    // The old sent entry is gone too: the save starts from an empty set and does not rescue what
    // was readable.
    EXPECT_EQ(readFile(validityFile()), "{\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9|inbox\":7}");
}

// Some names contain spaces, which GoogleTest does not allow in test names, so no naming function
// is passed and the cases are numbered. 4294967296 is one above the largest value that fits.
INSTANTIATE_TEST_SUITE_P(Contents, UnreadableValidityFile,
                         testing::Values(ValidityFileCase{"negative", sentAndThen("-1")},
                                         ValidityFileCase{"beyond 32 bits", sentAndThen("4294967296")},
                                         ValidityFileCase{"fraction", sentAndThen("1.5")},
                                         ValidityFileCase{"string", sentAndThen(R"("7")")},
                                         ValidityFileCase{"a string", R"("not an object")"},
                                         ValidityFileCase{"an array", "[1,2]"},
                                         ValidityFileCase{"truncated", R"({"truncated)"},
                                         ValidityFileCase{"empty file", ""}));

// Each thread saves only its own account, but all of them share one file. A save has to carry over
// the other accounts' entries, so two saves that overlapped without a lock could each write back a
// set lacking the other's change.
TEST_F(MailboxValidityStoreTest, ConcurrentSavesOfDifferentAccountsLoseNothing)
{
    constexpr int threads = 8;
    constexpr int rounds = 25;
    QList<QUuid> accounts;
    for (int i = 0; i < threads; ++i)
        accounts.append(QUuid::createUuid());

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                MailboxValidityStore::save(accounts[t], {{MailFolder::inbox, quint32(round), false},
                                                         {MailFolder::sent, quint32(1000 + round), false}});
                // Reads the next thread's account, the last thread wrapping round to the first, so
                // that lookups run in the middle of other threads' saves. The result depends on
                // timing and is ignored.
                MailboxValidityStore::stored(accounts[(t + 1) % threads], MailFolder::inbox);
            }
        });
    // Every worker must be joined before the checks, and before the vector goes away, since
    // destroying a joinable thread ends the program.
    for (auto &worker : workers)
        worker.join();

    for (const QUuid &account : accounts) {
        // Rounds run from 0 to 24, so the last values are 24 for inbox and 1024 for sent. With two
        // keys for each of 8 accounts, 16 entries must remain.
        EXPECT_THAT(MailboxValidityStore::stored(account, MailFolder::inbox), Optional(quint32(rounds - 1)));
        EXPECT_THAT(MailboxValidityStore::stored(account, MailFolder::sent), Optional(quint32(1000 + rounds - 1)));
    }
    EXPECT_EQ(QJsonDocument::fromJson(readFile(validityFile())).object().size(), threads * 2);
}

// Takes two folders because they can differ: one says where the message is filed now, the other
// goes into the id together with the UID.
MailMessage cachedMail(const QUuid &account, MailFolder folder, MailFolder idFolder, qint64 uid)
{
    return MailMessage{.id = StoredMessageRef::makeId(account, idFolder, uid), .accountId = account, .folder = folder};
}

// The folders a UID belongs to are the ones the ids name: a message filed locally in Archive still
// holds an inbox UID, and Davivov copies hold none.
TEST_F(MailboxValidityStoreTest, UnverifiedFoldersHoldCachedMailButNoStoredValidity)
{
    const QList<MailMessage> cached{
        cachedMail(accountA, MailFolder::inbox, MailFolder::inbox, 1),
        cachedMail(accountA, MailFolder::archive, MailFolder::inbox, 2),
        cachedMail(accountA, MailFolder::sent, MailFolder::sent, 3),
        cachedMail(accountA, MailFolder::trash, MailFolder::trash, 4),
        cachedMail(accountB, MailFolder::drafts, MailFolder::drafts, 5),
        MailMessage{.id = QStringLiteral("mindful-1"), .accountId = accountA, .folder = MailFolder::mindful},
    };
    // Inbox is named by two ids but listed once. Archive is missing because the message filed
    // there carries an inbox id, and drafts because that mail belongs to the other account.
    EXPECT_THAT(MailboxValidityStore::unverifiedFolders(accountA, cached),
                ElementsAre(MailFolder::inbox, MailFolder::sent, MailFolder::trash));

    MailboxValidityStore::save(accountA, {{MailFolder::inbox, 1, false}, {MailFolder::trash, 2, false},
                                          {MailFolder::drafts, 3, false}});
    EXPECT_THAT(MailboxValidityStore::unverifiedFolders(accountA, cached), ElementsAre(MailFolder::sent));
    // The drafts value saved above belongs to the first account, so the second one's drafts folder
    // is still unverified.
    EXPECT_THAT(MailboxValidityStore::unverifiedFolders(accountB, cached), ElementsAre(MailFolder::drafts));
    EXPECT_THAT(MailboxValidityStore::unverifiedFolders(accountA, {}), IsEmpty());
}

TEST_F(MailboxValidityStoreTest, AnOverrideFolderHoldsTheFileInstead)
{
    QTemporaryDir folder;
    MailboxValidityStore::setDirectoryOverride(folder.path());
    MailboxValidityStore::save(accountA, {{MailFolder::archive, 12, false}});
    EXPECT_THAT(MailboxValidityStore::stored(accountA, MailFolder::archive), Optional(12u));
    // The override outlives the test, so it has to be cleared here; later tests would otherwise
    // look in a temporary folder that is deleted when this one ends. The checks before it do not
    // abort, so this line is reached even if they fail.
    MailboxValidityStore::setDirectoryOverride(std::nullopt);

    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("uidvalidity.json"))));
    EXPECT_FALSE(QFileInfo::exists(validityFile()));
}

} // namespace

} // namespace mailbox_validity_store_test
