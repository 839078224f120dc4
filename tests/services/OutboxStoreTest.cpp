/*
 * Exercises the store that keeps outgoing mail in one JSON file, both through its own calls and by
 * putting file content in place directly. The store is used through static functions, so state can
 * outlast a test and the fixture starts each one with the file removed and a fresh load. The
 * central rule is that content which cannot be read is kept untouched: loading yields an empty
 * list, and writing is refused until the file is gone. A removed item must also stay gone when the
 * write that drops it fails.
 */
#include "services/OutboxStore.h"

#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

// Draws new ids on each call, so two calls never give equal items. Tests that need a shared id
// copy an item instead.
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

// Bypasses the store and keeps the given order, so a test can present an unsorted file or repeated
// ids to the next load.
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
        removeStoreFile(outboxFile());
        // Loading without a file ends a refusal left by an earlier test, since the store takes a
        // missing file as an empty Outbox.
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
    // Owner may read and write, nobody else may do either: the file holds whole messages.
    EXPECT_EQ(permissionsOf(outboxFile()), 0600u);
}

TEST_F(OutboxStoreTest, LoadSortsBySendTimeKeepingFileOrderOfTies)
{
    // Send times 300, 100, 200, 200 must load as 100, 200, 200, 300, with b1 still ahead of b2
    // because it comes first in the file.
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
    // The writer omits absent fields, but the reader must take an explicit null the same way, so
    // both forms give an equal item.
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
    // The length of 10 is given because the data begins with a zero byte, at which a plain C
    // string would end. The bytes 00 and ff also show that attachments survive JSON, which holds
    // text only.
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

TEST_F(OutboxStoreTest, UpdateReplacesFirstMatchOrAppends)
{
    OutboxItem twin = item(10, QStringLiteral("one"));
    // The copy keeps the id, so two entries match the update and just the first may change. The
    // later item(20) has an id of its own and is appended.
    OutboxItem second = twin;
    second.subject = QStringLiteral("two");
    writeItems({twin, second});
    OutboxItem changed = twin;
    changed.subject = QStringLiteral("changed");
    OutboxStore::update(changed);
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("changed", "two"));
    OutboxStore::update(item(20, QStringLiteral("new")));
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("changed", "two", "new"));
}

TEST_F(OutboxStoreTest, RemoveTakesEveryItemWithTheIdAndAddKeepsDuplicates)
{
    const OutboxItem twin = item(10, QStringLiteral("twin"));
    const OutboxItem other = item(20, QStringLiteral("other"));
    OutboxStore::add(twin);
    OutboxStore::add(twin);
    OutboxStore::add(other);
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("twin", "twin", "other"));
    // Removing an id that is not there still returns true; false is what a failed write gives.
    EXPECT_TRUE(OutboxStore::remove(QUuid::createUuid()));
    EXPECT_THAT(subjects(OutboxStore::load()), ElementsAre("twin", "twin", "other"));
    EXPECT_TRUE(OutboxStore::remove(twin.id));
    EXPECT_THAT(OutboxStore::load(), ElementsAre(other));
}

struct OutboxUnreadableCase {
    const char *description;
    QByteArray content;
};

// Takes the clean start from OutboxStoreTest and adds the parameter, so a case differs from the
// others in the file content alone.
class OutboxStoreUnreadableTest : public OutboxStoreTest, public testing::WithParamInterface<OutboxUnreadableCase> {};

TEST_P(OutboxStoreUnreadableTest, FileStaysByteIdenticalAndWritesAreRefused)
{
    writeFile(outboxFile(), GetParam().content);
    EXPECT_THAT(OutboxStore::load(), IsEmpty());
    // An empty list alone does not tell an unreadable file from a missing one; this flag does.
    EXPECT_TRUE(OutboxStore::refusedOverwrite());

    try {
        OutboxStore::add(item(1));
        ADD_FAILURE() << "add wrote over an unreadable Outbox";
    } catch (const OutboxStoreError &error) {
        EXPECT_EQ(error.errorCase(), OutboxStoreError::Case::unreadable);
    }
    EXPECT_THROW(OutboxStore::save({item(1)}), OutboxStoreError);
    // Unlike add and save, these two do not throw on a refused file. The comparison below shows
    // that they left its bytes alone.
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

// Starts from a complete item and drops one key, so that key is the sole difference from what the
// store itself would write.
QByteArray withoutKey(const char *key)
{
    QJsonObject object = item(1).toJson();
    object.remove(QLatin1String(key));
    return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

QByteArray withState(const char *state)
{
    QJsonObject object = item(1).toJson();
    object.insert(QStringLiteral("state"), QLatin1String(state));
    return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

// An existing file of zero bytes is unreadable, although a missing one is simply empty. The
// truncated case loses its last five bytes, including the closing brackets, so it no longer
// parses. The last one is valid JSON of the wrong shape. A single bad item is enough to refuse the
// whole file.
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
    // Puts a directory at the file's path, so something exists there that can be neither read nor
    // replaced as a file.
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
        // Writes fail until this object goes out of scope at the end of the block; the later
        // update needs them to work again.
        FileWritesFail failing;
        try {
            OutboxStore::add(item(30));
            ADD_FAILURE() << "add reported success";
        } catch (const OutboxStoreError &error) {
            EXPECT_EQ(error.errorCase(), OutboxStoreError::Case::writeFailed);
        }
        // Reports the failure by its return value, yet the store still remembers the id as
        // removed. That memory is what keeps the item from being loaded, and sent, a second time.
        EXPECT_FALSE(OutboxStore::remove(sent.id));
        OutboxStore::update(sent); // must not bring the sent item back
    }
    EXPECT_EQ(readFile(outboxFile()), before);
    // The file still holds both items, as the line before shows, so it is load that filters out
    // the removed one.
    EXPECT_THAT(OutboxStore::load(), ElementsAre(waiting));

    // The next write that works leaves the sent item out of the file too.
    OutboxStore::update(waiting);
    EXPECT_THAT(OutboxStore::load(), ElementsAre(waiting));
    // Looks at the raw bytes, because load would hide the item even if it were still in the file.
    EXPECT_FALSE(readFile(outboxFile()).contains(json::uuidString(sent.id).toLatin1()));
}

TEST_F(OutboxStoreTest, AttachmentConvertsFromAndToComposeAttachment)
{
    const ComposeAttachment compose{QUuid::createUuid(), QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("png")};
    const OutboxAttachment stored = OutboxAttachment::from(compose);
    const ComposeAttachment back = stored.composeAttachment();
    // The stored form is built from name, type and data without an id, so converting back has to
    // create a new one.
    EXPECT_NE(back.id, compose.id);
    EXPECT_EQ(back.filename, compose.filename);
    EXPECT_EQ(back.mimeType, compose.mimeType);
    EXPECT_EQ(back.data, compose.data);
}

} // namespace
