/*
 * Checks the Outbox, a list of messages in outbox.json with the attachment bytes in separate files
 * beside it. Items are added, updated, marked as sending and removed by id, and a load returns
 * them sorted by send time. A list or attachment that can't be read makes the store refuse writes
 * until a load succeeds. The store also remembers a removal that couldn't be written, so what it
 * loads can differ from the file. For this reason many tests look at the files directly as well as
 * through the store.
 */
#include "core/store/OutboxStore.h"

#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace outbox_store_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Computed on use: the test main points the data folder at a private one only once it runs.
QString outboxFile()
{
    return storePath(QStringLiteral("outbox.json"));
}

QString attachmentFolder()
{
    return storePath(QStringLiteral("outbox-attachments"));
}

// Hidden files are included, so a leftover with a dot name would show up in the counts. Sorting by
// name lets two listings be compared directly. A missing folder gives an empty list.
QStringList attachmentFiles()
{
    return QDir(attachmentFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The id is new on each call, so two items match only when one is copied from the other. The state
// keeps its default, which is scheduled, and optional fields stay unset.
OutboxItem item(double sendAt, const QString &subject = QStringLiteral("Hello"))
{
    return OutboxItem{.id = QUuid::createUuid(),
                      .accountId = QUuid::createUuid(),
                      .to = QStringLiteral("bob@example.com"),
                      .subject = subject,
                      .plainBody = QStringLiteral("Body"),
                      .sendAt = Date::fromReferenceSeconds(sendAt),
                      .createdAt = Date::fromReferenceSeconds(50)};
}

QStringList subjects(const QList<OutboxItem> &items)
{
    QStringList result;
    for (const OutboxItem &i : items)
        result.append(i.subject);
    return result;
}

// Writes the list without the store, so it keeps the given order, allows shared ids and holds
// attachment bytes inline, as toJson puts them there.
void writeItems(const QList<OutboxItem> &items)
{
    QJsonArray array;
    for (const OutboxItem &i : items)
        array.append(i.toJson());
    writeFile(outboxFile(), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

class OutboxStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The helper has to cope with a folder at this path, because one of the tests creates one
        // there and no cleanup runs after a test.
        removeStoreFile(outboxFile());
        removeStoreFile(attachmentFolder());
        // Loading comes last, since finding no file is what ends a refusal left by an earlier
        // test.
        OutboxStore::load();
    }
};

TEST_F(OutboxStoreTest, MissingFileIsEmptyAndFirstAddCreatesIt)
{
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    EXPECT_FALSE(OutboxStore::refusedOverwrite());
    const OutboxItem first = item(100);
    OutboxStore::add(first);
    EXPECT_THAT(OutboxStore::load(), ElementsAre(first));
    EXPECT_EQ(permissionsOf(outboxFile()), 0600u);
}

TEST_F(OutboxStoreTest, LoadSortsBySendTimeKeepingFileOrderOfTies)
{
    // The file order is c, a, b1, b2 with times 300, 100, 200, 200. Sorting must move a to the
    // front and c to the end without swapping the two items at 200.
    writeItems({item(300, QStringLiteral("c")), item(100, QStringLiteral("a")), item(200, QStringLiteral("b1")),
                item(200, QStringLiteral("b2"))});
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("a", "b1", "b2", "c"));
}

TEST_F(OutboxStoreTest, AbsentOptionalsAreLeftOutAndNullsReadAsAbsent)
{
    const OutboxItem plain = item(10);
    const QJsonObject object = plain.toJson();
    for (const char *key : {"htmlBody", "lastError", "inReplyTo", "references", "fromOverride"})
        EXPECT_FALSE(object.contains(QLatin1String(key))) << key;
    // Inserting a JSON null keeps the key in the object, so this covers a key that is there
    // without a value. It must read the same as a key that is left out.
    QJsonObject withNulls = object;
    for (const char *key : {"htmlBody", "lastError", "inReplyTo", "references", "fromOverride"})
        withNulls.insert(QLatin1String(key), QJsonValue::Null);
    EXPECT_EQ(OutboxItem::fromJson(withNulls), plain);
}

TEST_F(OutboxStoreTest, EveryFieldAndAttachmentBytesRoundTrip)
{
    OutboxItem full = item(10);
    full.cc = QStringLiteral("cc@example.com");
    full.htmlBody = QStringLiteral("<p>Body</p>");
    // The length is given because the data starts with a NUL, which would end a plain C string at
    // once. Three escaped bytes and the seven of " binary" make 10.
    full.attachments = {OutboxAttachment{QStringLiteral("a.bin"), QStringLiteral("application/octet-stream"),
                                         QByteArray("\x00\xff\x10 binary", 10)}};
    full.state = OutboxState::failed;
    full.lastError = QStringLiteral("The server refused the message.");
    full.inReplyTo = QStringLiteral("<x@y>");
    full.references = QStringList{QStringLiteral("<a@b>"), QStringLiteral("<x@y>")};
    full.fromOverride = QStringLiteral("alias@example.com");
    OutboxStore::save({full});
    EXPECT_THAT(OutboxStore::load(), ElementsAre(full));
}

TEST_F(OutboxStoreTest, UpdateReplacesTheFirstMatchAndNeverBringsAnItemBack)
{
    // Both items share one id and one send time. Only the first may change, and the tie keeps them
    // in file order, which makes it visible which one was replaced.
    OutboxItem twin = item(10, QStringLiteral("one"));
    OutboxItem second = twin;
    second.subject = QStringLiteral("two");
    writeItems({twin, second});
    OutboxItem changed = twin;
    changed.subject = QStringLiteral("changed");
    EXPECT_TRUE(OutboxStore::update(changed));
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("changed", "two"));
    // An item sent or cancelled meanwhile is no longer on file and stays away.
    EXPECT_FALSE(OutboxStore::update(item(20, QStringLiteral("gone"))));
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("changed", "two"));
}

// Marking an item as sending succeeds only while the file holds it in the state the sender saw.
TEST_F(OutboxStoreTest, MarkSendingNeedsTheItemOnFileInTheStateSeen)
{
    OutboxItem scheduled = item(10, QStringLiteral("scheduled"));
    OutboxItem failed = item(20, QStringLiteral("failed"));
    failed.state = OutboxState::failed;
    OutboxStore::save({scheduled, failed});
    struct Row {
        QUuid id;
        OutboxState seen;
        bool marked;
    };
    // The rows run in order on the same file. An unknown id fails, and so does the failed item
    // when the sender believes it is scheduled. With the right state, both items are marked. The
    // last row repeats the one before it and now fails, because the item is already sending; this
    // keeps two senders from both taking the same message.
    for (const Row &row : {Row{QUuid::createUuid(), OutboxState::scheduled, false},
                           Row{failed.id, OutboxState::scheduled, false},
                           Row{failed.id, OutboxState::failed, true},
                           Row{scheduled.id, OutboxState::scheduled, true},
                           Row{scheduled.id, OutboxState::scheduled, false}}) {
        EXPECT_EQ(OutboxStore::markSending(row.id, row.seen), row.marked);
    }
    const QList<OutboxItem> loaded = OutboxStore::load();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].state, OutboxState::sending);
    EXPECT_EQ(loaded[1].state, OutboxState::sending);
    EXPECT_EQ(loaded[1].lastError, failed.lastError);
}

TEST_F(OutboxStoreTest, RemoveTakesEveryItemWithTheIdAndAddKeepsDuplicates)
{
    const OutboxItem twin = item(10, QStringLiteral("twin"));
    const OutboxItem other = item(20, QStringLiteral("other"));
    OutboxStore::add(twin);
    OutboxStore::add(twin);
    OutboxStore::add(other);
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("twin", "twin", "other"));
    // Removing an id that isn't on file counts as success, whereas update returns false for one.
    EXPECT_TRUE(OutboxStore::remove(QUuid::createUuid()));
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("twin", "twin", "other"));
    EXPECT_TRUE(OutboxStore::remove(twin.id));
    EXPECT_THAT(OutboxStore::load(), ElementsAre(other));
}

struct OutboxUnreadableCase {
    const char *description;
    QByteArray content;
};

class OutboxStoreUnreadableTest : public OutboxStoreTest, public testing::WithParamInterface<OutboxUnreadableCase> {};

TEST_P(OutboxStoreUnreadableTest, FileStaysByteIdenticalAndWritesAreRefused)
{
    writeFile(outboxFile(), GetParam().content);
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    EXPECT_TRUE(OutboxStore::refusedOverwrite());

    // EXPECT_THROW checks only the type of the error. Catching it here also allows a check that
    // the reason is an unreadable file and not a failed write.
    try {
        OutboxStore::add(item(1));
        ADD_FAILURE() << "add wrote over an unreadable Outbox";
    } catch (const OutboxStoreError &error) {
        EXPECT_EQ(error.errorCase(), OutboxStoreError::Case::unreadable);
    }
    EXPECT_THROW(OutboxStore::save({item(1)}), OutboxStoreError);
    // Only the effect on the file matters for these two calls, so their results aren't checked.
    OutboxStore::update(item(2));
    OutboxStore::remove(QUuid::createUuid());
    EXPECT_EQ(readFile(outboxFile()), GetParam().content);

    // Once the user removes the file, the Outbox works again.
    removeStoreFile(outboxFile());
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    EXPECT_FALSE(OutboxStore::refusedOverwrite());
    OutboxStore::add(item(3));
    EXPECT_EQ(OutboxStore::load().size(), 1);
}

// Starts from a complete item and drops one key, so the missing key is the only thing wrong with
// the record.
QByteArray withoutKey(const char *key)
{
    QJsonObject object = item(1).toJson();
    object.remove(QLatin1String(key));
    return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

// Inserting under an existing key replaces its value, so the record stays complete and only the
// state is unknown.
QByteArray withState(const char *state)
{
    QJsonObject object = item(1).toJson();
    object.insert(QStringLiteral("state"), QLatin1String(state));
    return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

// The descriptions become part of the test names, so they must be unique and free of spaces.
// Cutting five bytes off the truncated list removes at least its closing brace and bracket, so it
// no longer parses.
INSTANTIATE_TEST_SUITE_P(Cases, OutboxStoreUnreadableTest,
                         testing::Values(OutboxUnreadableCase{"zeroBytes", QByteArray()},
                                         OutboxUnreadableCase{"notJson", QByteArray("outbox, but not JSON")},
                                         OutboxUnreadableCase{"truncated", withoutKey("bcc").chopped(5)},
                                         OutboxUnreadableCase{"missingCreatedAt", withoutKey("createdAt")},
                                         OutboxUnreadableCase{"unknownState", withState("sent")},
                                         OutboxUnreadableCase{"notAnArray", QByteArray("{}")}),
                         [](const auto &info) { return std::string(info.param.description); });

TEST_F(OutboxStoreTest, FolderInPlaceOfFileIsRefused)
{
    // A folder at this path must not be taken for a missing file, which would load as an empty
    // Outbox that may be written.
    ASSERT_TRUE(QDir().mkpath(outboxFile()));
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    EXPECT_TRUE(OutboxStore::refusedOverwrite());
    EXPECT_THROW(OutboxStore::add(item(1)), OutboxStoreError);
    EXPECT_TRUE(QFileInfo(outboxFile()).isDir());
}

TEST_F(OutboxStoreTest, FailedWriteIsReportedAndSentItemIsNeverLoadedAgain)
{
    const OutboxItem sent = item(10, QStringLiteral("sent"));
    const OutboxItem waiting = item(20, QStringLiteral("waiting"));
    OutboxStore::save({sent, waiting});
    const QByteArray before = readFile(outboxFile());
    {
        // Writes fail while this object lives. The block ends before the checks that need working
        // writes.
        FileWritesFail failing;
        try {
            OutboxStore::add(item(30));
            ADD_FAILURE() << "add reported success";
        } catch (const OutboxStoreError &error) {
            EXPECT_EQ(error.errorCase(), OutboxStoreError::Case::writeFailed);
        }
        // The result is false because the file couldn't be changed, but the store still takes note
        // that the item is gone.
        EXPECT_FALSE(OutboxStore::remove(sent.id));
        OutboxStore::update(sent); // must not bring the sent item back
    }
    // The file still lists both items, yet load returns only the waiting one. Without the
    // remembered removal, a message that was already sent would come back and could be sent twice.
    EXPECT_EQ(readFile(outboxFile()), before);
    EXPECT_THAT(OutboxStore::load(), ElementsAre(waiting));

    // The next write that works leaves the sent item out of the file too.
    OutboxStore::update(waiting);
    EXPECT_THAT(OutboxStore::load(), ElementsAre(waiting));
    // This searches the raw file, because load would hide the sent item even if it were still
    // listed.
    EXPECT_FALSE(readFile(outboxFile()).contains(json::uuidString(sent.id).toLatin1()));
}

TEST_F(OutboxStoreTest, AttachmentConvertsFromAndToComposeAttachment)
{
    const ComposeAttachment compose{QUuid::createUuid(), QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("png")};
    const OutboxAttachment stored = OutboxAttachment::from(compose);
    const ComposeAttachment back = stored.composeAttachment();
    // The stored form has no id, so converting back creates a new one. Name, type and bytes are
    // what must survive.
    EXPECT_NE(back.id, compose.id);
    EXPECT_EQ(back.filename, compose.filename);
    EXPECT_EQ(back.mimeType, compose.mimeType);
    EXPECT_EQ(back.data, compose.data);
}

// Each name comes from the number of attachments before the append, so three files are called
// 0.bin, 1.bin and 2.bin.
OutboxItem withAttachments(double sendAt, const QString &subject, const QList<QByteArray> &files)
{
    OutboxItem withFiles = item(sendAt, subject);
    for (const QByteArray &bytes : files)
        withFiles.attachments.append({QStringLiteral("%1.bin").arg(withFiles.attachments.size()),
                                      QStringLiteral("application/octet-stream"), bytes});
    return withFiles;
}

// The bytes of every attachment lie in an owner-only file of their own beside the list; the list
// names the file and its size and holds no Base64, and loading brings the bytes back.
TEST_F(OutboxStoreTest, AttachmentBytesLieInFilesOfTheirOwn)
{
    const QByteArray large(300'000, '\x7f');
    const OutboxItem sent = withAttachments(10, QStringLiteral("files"), {large, QByteArray(), QByteArray("x")});
    OutboxStore::add(sent);

    const QByteArray list = readFile(outboxFile());
    // In Base64 the large attachment alone would take 400,000 characters, so a list below 2,000
    // can't contain it.
    EXPECT_LT(list.size(), 2'000) << "the bytes went into the list";
    const QJsonArray entries = QJsonDocument::fromJson(list).array().first()[QStringLiteral("attachments")].toArray();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_FALSE(entries[0].toObject().contains(QStringLiteral("data")));
    EXPECT_EQ(entries[0][QStringLiteral("size")].toInteger(), large.size());
    const QString file = entries[0][QStringLiteral("file")].toString();
    EXPECT_EQ(readFile(attachmentFolder() + u'/' + file), large);
    EXPECT_EQ(permissionsOf(attachmentFolder() + u'/' + file), 0600u);
    EXPECT_EQ(permissionsOf(attachmentFolder()), 0700u);
    // The empty attachment gets a file as well, so there are three and not two.
    EXPECT_EQ(attachmentFiles().size(), 3);

    const QList<OutboxItem> loaded = OutboxStore::load();
    EXPECT_THAT(loaded, ElementsAre(sent));
    EXPECT_EQ(loaded.first().attachments.first().data, large);
}

// A list written with the bytes inline as Base64, as earlier versions wrote it, still loads; the
// next write moves the bytes out into files.
TEST_F(OutboxStoreTest, InlineBytesOfEarlierFilesStillLoad)
{
    const OutboxItem old = withAttachments(10, QStringLiteral("old"), {QByteArray("\x00\xff inline", 9)});
    // The store isn't used for writing here, because it would move the bytes into files right
    // away.
    writeItems({old});
    EXPECT_THAT(OutboxStore::load(), ElementsAre(old));

    // Adding an unrelated item rewrites the whole list, which is enough to move the old item's
    // bytes into a file.
    OutboxStore::add(item(20, QStringLiteral("new")));
    EXPECT_FALSE(readFile(outboxFile()).contains("\"data\""));
    EXPECT_EQ(attachmentFiles().size(), 1);
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("old", "new"));
    EXPECT_EQ(OutboxStore::load().first(), old);
}

// A file replaced by a new copy gets a different inode number even if its name and bytes are the
// same, so comparing the numbers shows whether it was left alone. The result is 0 when the file
// can't be examined.
ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Files go with their item: a removed item's files are deleted, the others' stay, and an item
// written again keeps the files it has instead of getting new copies.
TEST_F(OutboxStoreTest, FilesGoWithTheirItemAndAreWrittenOnce)
{
    OutboxItem kept = withAttachments(10, QStringLiteral("kept"), {QByteArray("one"), QByteArray("two")});
    const OutboxItem dropped = withAttachments(20, QStringLiteral("dropped"), {QByteArray("three")});
    OutboxStore::add(kept);
    OutboxStore::add(dropped);
    const QStringList files = attachmentFiles();
    ASSERT_EQ(files.size(), 3);
    QList<ino_t> inodes;
    for (const QString &file : files)
        inodes.append(inodeOf(attachmentFolder() + u'/' + file));

    // Only the state changes, so the update has to rewrite the list but has no reason to touch an
    // attachment file.
    kept.state = OutboxState::failed;
    ASSERT_TRUE(OutboxStore::update(kept));
    // The loop below pairs names and inode numbers by position, so it makes sense only if the
    // listing is unchanged.
    ASSERT_EQ(attachmentFiles(), files);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(inodeOf(attachmentFolder() + u'/' + files[i]), inodes[i]) << "written again: " << files[i].toStdString();

    EXPECT_TRUE(OutboxStore::remove(dropped.id));
    EXPECT_EQ(attachmentFiles().size(), 2);
    EXPECT_THAT(OutboxStore::load(), ElementsAre(kept));
    EXPECT_TRUE(OutboxStore::remove(kept.id));
    EXPECT_THAT(attachmentFiles(), IsEmpty());
}

// The entries and the file names share this id, because an attachment file is accepted only under
// a name that belongs to its item, such as the id followed by -0.
const QUuid itemId = QUuid::createUuid();

// Builds a list entry that refers to an attachment by file name and size, the form the store
// writes, so a test can make either of them wrong.
QJsonObject entryNamingFile(const QString &file, qint64 size)
{
    OutboxItem named = item(1);
    named.id = itemId;
    QJsonObject object = named.toJson();
    object.insert(QStringLiteral("attachments"),
                  QJsonArray{QJsonObject{{QStringLiteral("filename"), QStringLiteral("a.bin")},
                                         {QStringLiteral("mimeType"), QStringLiteral("application/octet-stream")},
                                         {QStringLiteral("file"), file},
                                         {QStringLiteral("size"), size}}});
    return object;
}

// An attachment file that is gone, of another size, or named outside the folder makes the Outbox
// unreadable: writing the list back would lose that message, so it stays as it is.
TEST_F(OutboxStoreTest, AMissingOrForeignAttachmentFileMakesTheOutboxUnreadable)
{
    const QString name = json::uuidString(itemId) + QStringLiteral("-0");
    writeFile(attachmentFolder() + u'/' + name, "12345");
    writeFile(attachmentFolder() + QStringLiteral("/other"), "12345");
    // One file holds five bytes under the item's own name. The entries ask in turn for a file -1
    // that doesn't exist, for the right file with size 4, for a file of the right size whose name
    // doesn't belong to the item, and for a path that leads out of the folder. Any one of these
    // refuses the whole list.
    for (const QJsonObject &entry : {entryNamingFile(json::uuidString(itemId) + QStringLiteral("-1"), 5),
                                     entryNamingFile(name, 4), entryNamingFile(QStringLiteral("other"), 5),
                                     entryNamingFile(QStringLiteral("../outbox.json"), 5)}) {
        const QByteArray list = QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact);
        writeFile(outboxFile(), list);
        EXPECT_THAT(OutboxStore::load(), IsEmpty());
        EXPECT_TRUE(OutboxStore::refusedOverwrite());
        OutboxStore::update(item(2));
        EXPECT_EQ(readFile(outboxFile()), list);
        // A refused update must not tidy the folder either. Both files stay, even the one that
        // belongs to no item.
        EXPECT_THAT(attachmentFiles(), testing::UnorderedElementsAre(name, QStringLiteral("other")));
    }
    // The same file with its true size of 5 loads, so the refusals above came from the wrong names
    // and sizes and not from the way the entry is built.
    writeFile(outboxFile(), QJsonDocument(QJsonArray{entryNamingFile(name, 5)}).toJson(QJsonDocument::Compact));
    const QList<OutboxItem> loaded = OutboxStore::load();
    EXPECT_FALSE(OutboxStore::refusedOverwrite());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first().attachments.first().data, "12345");
}

// A failed write of an attachment file leaves the list as it was, and the next good write clears
// what the failure left behind.
TEST_F(OutboxStoreTest, AFailedAttachmentWriteChangesNothing)
{
    const OutboxItem waiting = withAttachments(10, QStringLiteral("waiting"), {QByteArray("bytes")});
    OutboxStore::add(waiting);
    const QByteArray before = readFile(outboxFile());
    {
        FileWritesFail failing;
        EXPECT_THROW(OutboxStore::add(withAttachments(20, QStringLiteral("new"), {QByteArray("more")})), OutboxStoreError);
    }
    EXPECT_EQ(readFile(outboxFile()), before);
    EXPECT_THAT(OutboxStore::load(), ElementsAre(waiting));
    // This is the good write. Afterwards only the waiting item's file may remain, whatever the
    // failed add left in the folder.
    OutboxStore::update(waiting);
    EXPECT_EQ(attachmentFiles().size(), 1);
}

} // namespace

} // namespace outbox_store_test
