/*
 * Checks that pending mailbox changes survive a save and a load in order, and that a journal which
 * can't be read is never written over. Load decides the state: a missing file or a valid array
 * allows saving, while anything else returns an empty list, sets a problem text and makes later
 * saves leave the file alone. This state and the override folder belong to the store and not to a
 * test, so the fixture loads once without a file before each test.
 */
#include "core/store/MutationQueueStore.h"

#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace mutation_queue_store_test {

namespace MutationQueueStore = tavix::MutationQueueStore;
using tavix::MailFolder;
using tavix::MailMutation;
using tavix::MailMutationKind;
using tavix::test::permissionsOf;
using tavix::test::readFile;
using tavix::test::storePath;
using tavix::test::writeFile;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;

namespace {

const QString unreadableSentence = QStringLiteral("Couldn't read saved mailbox changes. That file was left unchanged.");
// A complete record with its account id in lower case. It loads on its own, so when a file made of
// this and a second record is refused, the second one is the cause.
const char goodRecord[] = R"({"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","accountId":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",)"
                          R"("messageId":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42","kind":{"seen":{"_0":true}},"attempts":0})";

QString journalFile()
{
    return storePath(QStringLiteral("pending-mutations.json"));
}

// Both ids are new on each call, so two mutations never compare equal by accident. A test has to
// keep the value it saved to compare it with what it loads.
MailMutation mutation(MailMutationKind kind, qint64 attempts = 0)
{
    return MailMutation{.id = QUuid::createUuid(),
                        .accountId = QUuid::createUuid(),
                        .messageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:7"),
                        .kind = kind,
                        .attempts = attempts};
}

class MutationQueueStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(journalFile());
        MutationQueueStore::load(); // leaves any refusing state of an earlier test
    }
    void TearDown() override { QFile::remove(journalFile()); }
};

TEST_F(MutationQueueStoreTest, AMissingFileIsAnEmptyJournalThatSavesMayCreate)
{
    EXPECT_THAT(MutationQueueStore::load(), IsEmpty());
    EXPECT_FALSE(MutationQueueStore::refusedOverwrite());
    EXPECT_EQ(MutationQueueStore::loadProblem(), std::nullopt);

    // Saving an empty journal creates the file with an empty array, which then loads without a
    // problem, just like the missing file did.
    MutationQueueStore::save({});
    EXPECT_EQ(readFile(journalFile()), "[]");
    EXPECT_THAT(MutationQueueStore::load(), IsEmpty());
    EXPECT_EQ(MutationQueueStore::loadProblem(), std::nullopt);
}

TEST_F(MutationQueueStoreTest, SavedRecordsLoadBackInOrderFromAnOwnerOnlyFile)
{
    // The attempts run 19, 0, 1, 0, so a store that sorted by them would fail the comparison
    // below. The four kinds also cover both kinds of payload, a bool and a folder.
    const QList<MailMutation> journal{mutation(MailMutationKind::Delete{true}, 19),
                                      mutation(MailMutationKind::Move{MailFolder::archive}),
                                      mutation(MailMutationKind::Flagged{false}, 1), mutation(MailMutationKind::Seen{true})};
    MutationQueueStore::save(journal);

    EXPECT_EQ(MutationQueueStore::load(), journal);
    EXPECT_FALSE(MutationQueueStore::refusedOverwrite());
    EXPECT_EQ(permissionsOf(journalFile()), 0600u);
    // The array is written as compact JSON on a single line.
    EXPECT_FALSE(readFile(journalFile()).contains('\n'));
}

TEST_F(MutationQueueStoreTest, RecordsWrittenByHandWithLowerCaseIdsAreRead)
{
    writeFile(journalFile(), QByteArray("[") + goodRecord + "]");
    const QList<MailMutation> journal = MutationQueueStore::load();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_EQ(journal[0].accountId, QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
    EXPECT_EQ(journal[0].kind, MailMutationKind(MailMutationKind::Seen{true}));
}

struct JournalCase {
    const char *name;
    QByteArray content;
};

// GoogleTest calls this to show the parameter when a case fails. The names contain spaces, which
// test names may not have, so the cases are numbered and the readable name appears only here.
void PrintTo(const JournalCase &row, std::ostream *out) { *out << row.name; }

// Puts the record second, after a good one, so that a store which skipped bad records would return
// one mutation and fail the test for an empty list.
QByteArray journalWith(const QByteArray &record)
{
    return QByteArray("[") + goodRecord + "," + record + "]";
}

// The attempts argument carries its own comma and key, so an empty string leaves the field out.
// For example, kind {} with ,"attempts":0 ends the record in "kind":{},"attempts":0}. The default
// id differs from the good record's in its last digit, so the two never clash.
QByteArray recordWith(const char *kind, const char *attempts, const char *id = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEF")
{
    return journalWith(QByteArray(R"({"id":")") + id + R"(","accountId":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","messageId":"m",)"
                       + R"("kind":)" + kind + attempts + "}");
}

class UnreadableJournal : public MutationQueueStoreTest, public testing::WithParamInterface<JournalCase> {};

// One bad record refuses the whole file, and no later save may touch it: the user's changes
// in it are only lost if someone deletes it on purpose.
TEST_P(UnreadableJournal, LoadsEmptyIsRefusedAndStaysByteForByte)
{
    writeFile(journalFile(), GetParam().content);

    EXPECT_THAT(MutationQueueStore::load(), IsEmpty());
    EXPECT_TRUE(MutationQueueStore::refusedOverwrite());
    EXPECT_THAT(MutationQueueStore::loadProblem(), Optional(unreadableSentence));

    MutationQueueStore::save({mutation(MailMutationKind::Seen{false})});
    // The empty save matters too, since on a readable journal it would replace the content with an
    // empty array.
    MutationQueueStore::save({});
    EXPECT_EQ(readFile(journalFile()), GetParam().content);
}

// The binary case gives its length of 10 because the third byte is a NUL, at which a plain C
// string would end after two bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableJournal,
    testing::Values(JournalCase{"not JSON", "not json"}, JournalCase{"binary", QByteArray("\xff\xfe\x00garbage", 10)},
                    JournalCase{"empty file", ""}, JournalCase{"an object", R"({"journal":[]})"},
                    JournalCase{"truncated", QByteArray("[") + goodRecord},
                    JournalCase{"no attempts", recordWith(R"({"seen":{"_0":true}})", "")},
                    JournalCase{"capital folder", recordWith(R"({"move":{"_0":"Inbox"}})", R"(,"attempts":0)")},
                    JournalCase{"two case keys", recordWith(R"({"seen":{"_0":true},"flagged":{"_0":true}})", R"(,"attempts":0)")},
                    JournalCase{"no case key", recordWith("{}", R"(,"attempts":0)")},
                    JournalCase{"bad id", recordWith(R"({"seen":{"_0":true}})", R"(,"attempts":0)", "not-a-uuid")},
                    JournalCase{"fractional attempts", recordWith(R"({"seen":{"_0":true}})", R"(,"attempts":1.5)")},
                    JournalCase{"null record", journalWith("null")}));

TEST_F(MutationQueueStoreTest, OnlyALaterSuccessfulLoadEndsTheRefusal)
{
    writeFile(journalFile(), "[{");
    MutationQueueStore::load();
    // Without a refusal in place, the checks below would prove nothing, so the test stops here.
    ASSERT_TRUE(MutationQueueStore::refusedOverwrite());

    // An empty array counts as a successful load, unlike the file of zero bytes among the cases
    // above.
    writeFile(journalFile(), "[]");
    EXPECT_THAT(MutationQueueStore::load(), IsEmpty());
    EXPECT_FALSE(MutationQueueStore::refusedOverwrite());
    EXPECT_EQ(MutationQueueStore::loadProblem(), std::nullopt);

    const MailMutation change = mutation(MailMutationKind::Delete{false});
    MutationQueueStore::save({change});
    EXPECT_THAT(MutationQueueStore::load(), ElementsAre(change));
}

TEST_F(MutationQueueStoreTest, AnOverrideFolderHoldsTheJournalInstead)
{
    QTemporaryDir folder;
    // The override stays in force until it is reset, and the fixture doesn't reset it. The checks
    // before the reset don't end the test when they fail, so later tests get the normal folder
    // back.
    MutationQueueStore::setDirectoryOverride(folder.path());
    const MailMutation change = mutation(MailMutationKind::Flagged{true});
    MutationQueueStore::save({change});
    EXPECT_THAT(MutationQueueStore::load(), ElementsAre(change));
    MutationQueueStore::setDirectoryOverride(std::nullopt);

    // The temporary folder is deleted only when the test ends, so its file can still be checked
    // after the reset.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(QStringLiteral("pending-mutations.json"))));
    EXPECT_FALSE(QFileInfo::exists(journalFile()));
}

} // namespace

} // namespace mutation_queue_store_test
