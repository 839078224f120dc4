/*
 * Exercises saving, loading, copying and deleting attachment bytes against a real folder tree
 * under the application's root directory. The fixture empties that tree around each test and pins
 * the umask, so listings and permission checks start from a known state. Most tests go in through
 * the store functions and then look at the disk directly, because the names and modes there are
 * part of what is checked. Two layouts matter: one folder per message with a file per attachment,
 * which save writes, and a flat one with both ids joined by an underscore, which is still read.
 */
#include "core/store/AttachmentStore.h"

#include "core/model/AttachmentLimits.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace attachment_store_test {

namespace AppSupport = tavix::AppSupport;
namespace AttachmentStore = tavix::AttachmentStore;
using tavix::FileError;
using tavix::MailAttachment;
using tavix::test::permissionsOf;
using tavix::test::storePath;
using tavix::test::writeFile;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::UnorderedElementsAre;

namespace {

const QString serverMessageId = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9:inbox:42");
// Each hyphen becomes %2D and each colon %3A, while letters and digits stay. The result is spelled
// out by hand so that the expected folder name does not depend on the code under test.
const QString encodedServerMessageId = QStringLiteral("0A1B2C3D%2D4E5F%2D6071%2D8293%2DA4B5C6D7E8F9%3Ainbox%3A42");

// File name and type are the same for every attachment made here, so a stored name can only come
// from the id: att-1 has to land in att%2D1, not in file.bin.
MailAttachment attachment(const QString &id)
{
    return MailAttachment{.id = id, .filename = QStringLiteral("file.bin"), .mimeType = QStringLiteral("application/octet-stream")};
}

// Under the usual umask a folder made without care would be 0755.
class AttachmentStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The umask belongs to the whole process, so the previous value is kept for TearDown to
        // put back; otherwise whatever runs later would inherit this one.
        m_oldUmask = ::umask(022);
        // Clears what a run cut off before its TearDown may have left; a folder that does not
        // exist is no error here.
        QDir(AppSupport::rootDirectory()).removeRecursively();
    }
    void TearDown() override
    {
        QDir(AppSupport::rootDirectory()).removeRecursively();
        ::umask(m_oldUmask);
    }

    static QString root() { return storePath(QStringLiteral("attachments")); }
    static QStringList entries(const QString &folder)
    {
        // Hidden entries are listed too, so a leftover temporary file with a leading dot would
        // upset the exact listings and counts. A folder that does not exist gives an empty list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Creates missing parent folders first, since opening a file for writing does not. A failed
    // ASSERT_TRUE leaves only this helper: the test is marked as failed, but its caller goes on.
    static void place(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

private:
    mode_t m_oldUmask = 0;
};

TEST_F(AttachmentStoreTest, ASavedAttachmentIsAnOwnerOnlyFileInAFolderNamedAfterTheEncodedMessageId)
{
    AttachmentStore::save(serverMessageId, attachment(QStringLiteral("att-1")), "bytes");

    // ElementsAre matches the whole listing, so a second entry beside the expected one would fail
    // the test as well.
    EXPECT_THAT(entries(root()), ElementsAre(encodedServerMessageId));
    const QString folder = root() + QLatin1Char('/') + encodedServerMessageId;
    EXPECT_THAT(entries(folder), ElementsAre(QStringLiteral("att%2D1")));
    // The mode is checked on every level from the file up to the application folder, because SetUp
    // removed them all and they had to be made anew.
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(folder + QStringLiteral("/att%2D1")), 0600u);
    EXPECT_EQ(permissionsOf(root()), 0700u);
    EXPECT_EQ(permissionsOf(AppSupport::rootDirectory()), 0700u);

    EXPECT_THAT(AttachmentStore::load(serverMessageId, QStringLiteral("att-1")), Optional(QByteArray("bytes")));
    EXPECT_TRUE(AttachmentStore::fileExists(serverMessageId, QStringLiteral("att-1")));
    // An id that was not saved reads as no value, which is different from an empty byte array.
    EXPECT_EQ(AttachmentStore::load(serverMessageId, QStringLiteral("att-2")), std::nullopt);
    EXPECT_FALSE(AttachmentStore::fileExists(serverMessageId, QStringLiteral("att-2")));
}

TEST_F(AttachmentStoreTest, FoldersLeftOpenByEarlierVersionsAreMadeOwnerOnly)
{
    const QString folder = root() + QLatin1Char('/') + encodedServerMessageId;
    ASSERT_TRUE(QDir().mkpath(folder));
    // These two asserts guard the premise: mkpath under umask 022 gives 0777 without 022, which is
    // 0755. If the folders started out as 0700, the checks after the save would prove nothing.
    ASSERT_EQ(permissionsOf(root()), 0755u);
    ASSERT_EQ(permissionsOf(folder), 0755u);

    // Both folders exist already, so choosing the mode on creation is not enough; save has to
    // tighten what it finds.
    AttachmentStore::save(serverMessageId, attachment(QStringLiteral("att-1")), "bytes");
    EXPECT_EQ(permissionsOf(root()), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
}

struct EncodingCase {
    const char *id;
    const char *fileName;
};

// The test framework finds this overload through the argument's namespace and uses it to show the
// row in a failure message; without it the struct would be printed as raw bytes.
void PrintTo(const EncodingCase &row, std::ostream *out) { *out << '"' << row.id << '"'; }

class AttachmentFileName : public AttachmentStoreTest, public testing::WithParamInterface<EncodingCase> {};

// Letters, marks and digits of every script stay; everything else is encoded byte by byte, so no
// id can climb out of its folder or collide with the flat layout's "_".
TEST_P(AttachmentFileName, IsThePercentEncodedId)
{
    // The rows hold UTF-8 text, and fromLatin1 would turn each accented or Japanese character into
    // several wrong ones.
    const QString id = QString::fromUtf8(GetParam().id);
    AttachmentStore::save(QStringLiteral("m"), attachment(id), "x");
    // The message id m encodes to itself, so the folder is fixed and only the attachment's name
    // varies from row to row.
    EXPECT_THAT(entries(root() + QStringLiteral("/m")), ElementsAre(QString::fromUtf8(GetParam().fileName)));
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("m"), id), Optional(QByteArray("x")));
}

// Encoding works on UTF-8 bytes: the euro sign is E2 82 AC and becomes %E2%82%AC. The percent sign
// is encoded as well, which keeps ids apart: a hyphen gives %2D, while an id that already reads
// %2D gives %252D.
INSTANTIATE_TEST_SUITE_P(Ids, AttachmentFileName,
                         testing::Values(EncodingCase{"abc123", "abc123"},
                                         EncodingCase{"a_b", "a%5Fb"},
                                         EncodingCase{"a b+c", "a%20b%2Bc"},
                                         EncodingCase{"Grüße日本", "Grüße日本"},
                                         EncodingCase{"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"}, // a combining mark stays
                                         EncodingCase{"€", "%E2%82%AC"},
                                         EncodingCase{"😀", "%F0%9F%98%80"},
                                         EncodingCase{"%41", "%2541"},
                                         EncodingCase{"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
                                         EncodingCase{"...", "%2E%2E%2E"},
                                         EncodingCase{"/abs", "%2Fabs"}));

TEST_F(AttachmentStoreTest, AMessageIdThatLooksLikeAPathStaysAFolderInsideTheAttachments)
{
    AttachmentStore::save(QStringLiteral("../../outside"), attachment(QStringLiteral("a")), "x");
    // Four dots and two slashes are encoded, which leaves a single path component instead of a
    // climb of two levels.
    EXPECT_THAT(entries(root()), ElementsAre(QStringLiteral("%2E%2E%2F%2E%2E%2Foutside")));
    EXPECT_THAT(entries(AppSupport::rootDirectory()), ElementsAre(QStringLiteral("attachments")));
}

struct RefusedCase {
    const char *messageId;
    const char *attachmentId;
};

// The angle brackets keep an empty id visible, as in message<>,attachment<a>.
void PrintTo(const RefusedCase &row, std::ostream *out) { *out << "message<" << row.messageId << ">,attachment<" << row.attachmentId << '>'; }

class RefusedAttachmentIds : public AttachmentStoreTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAttachmentIds, AreNeitherWrittenNorReadNorRemoved)
{
    const QString messageId = QString::fromLatin1(GetParam().messageId);
    const QString attachmentId = QString::fromLatin1(GetParam().attachmentId);
    // Files an unchecked empty, "." or ".." id would reach: the root itself, a flat file, the
    // application folder.
    writeFile(root() + QStringLiteral("/keep"), "keep");
    // The flat name is the two encoded ids joined by an underscore, so two empty ids would give
    // exactly this file.
    writeFile(root() + QStringLiteral("/_"), "flat");
    writeFile(storePath(QStringLiteral("messages.json")), "[]");

    // Refusal shows in two ways: save throws, because the bytes were not kept, while load and
    // fileExists answer as if nothing were stored and both deletes return quietly.
    EXPECT_THROW(AttachmentStore::save(messageId, attachment(attachmentId), "x"), FileError);
    EXPECT_EQ(AttachmentStore::load(messageId, attachmentId), std::nullopt);
    EXPECT_FALSE(AttachmentStore::fileExists(messageId, attachmentId));
    AttachmentStore::deleteAttachment(messageId, attachmentId);
    AttachmentStore::deleteAll(messageId);

    EXPECT_THAT(entries(root()), UnorderedElementsAre(QStringLiteral("keep"), QStringLiteral("_")));
    EXPECT_TRUE(QFileInfo::exists(storePath(QStringLiteral("messages.json"))));
}

// One bad id is enough, as the other half is usable in the first six rows. Only the empty id and
// one or two dots are refused; three dots are an ordinary id that becomes %2E%2E%2E.
INSTANTIATE_TEST_SUITE_P(Ids, RefusedAttachmentIds,
                         testing::Values(RefusedCase{"", "a"}, RefusedCase{".", "a"}, RefusedCase{"..", "a"},
                                         RefusedCase{"m", ""}, RefusedCase{"m", "."}, RefusedCase{"m", ".."},
                                         RefusedCase{"", ""}));

TEST_F(AttachmentStoreTest, TheFlatLayoutIsStillReadAndTheNestedFileWins)
{
    // The flat file sits directly in the attachments folder. An underscore inside an id is written
    // as %5F, so the bare one can only be the separator between the two ids.
    const QString flat = root() + QLatin1Char('/') + encodedServerMessageId + QStringLiteral("_att%2D1");
    writeFile(flat, "flat");
    EXPECT_THAT(AttachmentStore::load(serverMessageId, QStringLiteral("att-1")), Optional(QByteArray("flat")));
    EXPECT_TRUE(AttachmentStore::fileExists(serverMessageId, QStringLiteral("att-1")));

    // The bytes differ from the flat file's, so a load that still preferred the flat layout would
    // be noticed.
    AttachmentStore::save(serverMessageId, attachment(QStringLiteral("att-1")), "nested");
    EXPECT_THAT(AttachmentStore::load(serverMessageId, QStringLiteral("att-1")), Optional(QByteArray("nested")));
}

TEST_F(AttachmentStoreTest, DeleteRemovesBothLayoutsAndDeleteAllOnlyTheMessagesFolder)
{
    // Message m has parts one and two in both layouts, so each delete can be seen to reach, or
    // spare, the flat copy.
    const QString flatOne = root() + QStringLiteral("/m_one");
    const QString flatTwo = root() + QStringLiteral("/m_two");
    writeFile(flatOne, "1");
    writeFile(flatTwo, "2");
    AttachmentStore::save(QStringLiteral("m"), attachment(QStringLiteral("one")), "1");
    AttachmentStore::save(QStringLiteral("m"), attachment(QStringLiteral("two")), "2");
    AttachmentStore::save(QStringLiteral("other"), attachment(QStringLiteral("one")), "3");

    AttachmentStore::deleteAttachment(QStringLiteral("m"), QStringLiteral("one"));
    // fileExists looks in both layouts, so false already needs both copies gone; the next check
    // confirms the flat one by its path.
    EXPECT_FALSE(AttachmentStore::fileExists(QStringLiteral("m"), QStringLiteral("one")));
    EXPECT_FALSE(QFileInfo::exists(flatOne));

    AttachmentStore::deleteAll(QStringLiteral("m"));
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/m")));
    // The nested copy of part two went with the folder, but its flat file was left, so load falls
    // back to that one.
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("m"), QStringLiteral("two")), Optional(QByteArray("2")));
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("other"), QStringLiteral("one")), Optional(QByteArray("3")));

    // Deleting something that was not stored is no error, so callers need not check first.
    EXPECT_NO_THROW(AttachmentStore::deleteAttachment(QStringLiteral("never"), QStringLiteral("saved")));
    EXPECT_NO_THROW(AttachmentStore::deleteAll(QStringLiteral("never")));
}

TEST_F(AttachmentStoreTest, CopyAllCopiesTheStoredFilesAndSkipsTheOthers)
{
    AttachmentStore::save(QStringLiteral("source"), attachment(QStringLiteral("a")), "A");
    // Part c exists only in the flat layout and part b nowhere, so the copy must read from either
    // layout and pass over b without throwing.
    writeFile(root() + QStringLiteral("/source_c"), "C");

    AttachmentStore::copyAll(QStringLiteral("source"), QStringLiteral("mindful-1"),
                             {attachment(QStringLiteral("a")), attachment(QStringLiteral("b")), attachment(QStringLiteral("c"))});

    EXPECT_THAT(entries(root() + QStringLiteral("/mindful%2D1")), UnorderedElementsAre(QStringLiteral("a"), QStringLiteral("c")));
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("mindful-1"), QStringLiteral("c")), Optional(QByteArray("C")));
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("source"), QStringLiteral("a")), Optional(QByteArray("A")));
}

// Saving or copying a message's parts looks through its folder for abandoned writes once for
// all of them, and still removes what a killed save left there; a part without bytes is skipped.
TEST_F(AttachmentStoreTest, SavingAndCopyingManyPartsTidiesTheFolderOnce)
{
    // Imitates a write that was cut off: a hidden temporary file whose modification time is moved
    // an hour back, so that it does not look like a write still under way.
    const auto abandon = [](const QString &folder) {
        const QString path = folder + QStringLiteral("/.tavix-write-Ab12Cd");
        place(path, "half");
        QFile file(path);
        // The time can only be set on an open file, and ReadWrite opens it without emptying it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    };
    QList<MailAttachment> parts;
    QHash<QString, QByteArray> data;
    for (int part = 1; part <= 300; ++part) {
        parts.append(attachment(QStringLiteral("p%1").arg(part)));
        // Part 7 gets no bytes, so 299 of the 300 parts can be stored. The others hold their own
        // number as text, which ties each file to its part.
        if (part != 7)
            data.insert(parts.last().id, QByteArray::number(part));
    }
    abandon(root() + QStringLiteral("/m"));
    abandon(root() + QStringLiteral("/copy"));

    // Counted for the message's folder alone: other tests' writes may still land elsewhere.
    const QString saved = root() + QStringLiteral("/m");
    // The counter keeps running, so only the difference across the call says how often the folder
    // was searched.
    qint64 scans = AppSupport::abandonedWriteScans(saved);
    AttachmentStore::saveAll(QStringLiteral("m"), parts, data);
    EXPECT_EQ(AppSupport::abandonedWriteScans(saved) - scans, 1);
    // A leftover that survived would be listed as a hidden file and make this 300.
    EXPECT_EQ(entries(root() + QStringLiteral("/m")).size(), 299);
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("m"), QStringLiteral("p300")), Optional(QByteArray("300")));
    EXPECT_FALSE(AttachmentStore::fileExists(QStringLiteral("m"), QStringLiteral("p7")));
    EXPECT_EQ(permissionsOf(root() + QStringLiteral("/m/p1")), 0600);

    const QString copied = root() + QStringLiteral("/copy");
    scans = AppSupport::abandonedWriteScans(copied);
    // All 300 parts are passed again, including p7, which has no file in the source and must be
    // skipped here too.
    AttachmentStore::copyAll(QStringLiteral("m"), QStringLiteral("copy"), parts);
    EXPECT_EQ(AppSupport::abandonedWriteScans(copied) - scans, 1);
    EXPECT_EQ(entries(root() + QStringLiteral("/copy")).size(), 299);
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("copy"), QStringLiteral("p1")), Optional(QByteArray("1")));
}

// No caller hands over more than the cap; should one, the file still never grows beyond it.
TEST_F(AttachmentStoreTest, NoMoreThanTheCapIsEverWritten)
{
    // Ten bytes too many, all x except a y at index perFileCap - 1, the last one that fits. Size
    // and last byte together show that the front of the data is kept and that the cut falls
    // exactly at the cap.
    QByteArray data(tavix::AttachmentLimits::perFileCap + 10, 'x');
    data[tavix::AttachmentLimits::perFileCap - 1] = 'y';
    AttachmentStore::save(QStringLiteral("m"), attachment(QStringLiteral("big")), data);
    const auto stored = AttachmentStore::load(QStringLiteral("m"), QStringLiteral("big"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), tavix::AttachmentLimits::perFileCap);
    EXPECT_EQ(stored->back(), 'y');
}

TEST_F(AttachmentStoreTest, ASaveThatCannotMakeTheFolderThrowsAndWritesNothing)
{
    // A plain file already has the name the message's folder needs, so the folder cannot be made.
    // Taking away write permission instead would not stop a test run as root.
    writeFile(root() + QStringLiteral("/m"), "a file where the folder should be");
    EXPECT_THROW(AttachmentStore::save(QStringLiteral("m"), attachment(QStringLiteral("a")), "x"), FileError);
    EXPECT_EQ(AttachmentStore::load(QStringLiteral("m"), QStringLiteral("a")), std::nullopt);
}

} // namespace

} // namespace attachment_store_test
