/*
 * Tests a store that keeps unsaved compose drafts as an array of records in one JSON file: append
 * adds a draft and returns its id, first reads the oldest, and remove drops one by id. The tests
 * share that file and the store's static state, so the fixture resets both before each test. A
 * file that cannot be read in full is refused by all three calls and left untouched, which the
 * parameterized cases check byte for byte.
 */
#include "core/store/KeptDraftStore.h"

#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kept_draft_store_test {

using namespace tavix;
using namespace tavix::test;

namespace {

QString draftsFile()
{
    return storePath(QStringLiteral("unsaved-drafts.json"));
}

// Each call makes a new random account id, so two drafts differ even when their subjects are the
// same. A test that compares a draft later has to hold on to the one it appended.
ComposeDraft draft(const QString &subject = QStringLiteral("Plans"))
{
    return ComposeDraft{.accountId = QUuid::createUuid(),
                        .to = QStringLiteral("bob@example.com"),
                        .subject = subject,
                        .body = QStringLiteral("See you"),
                        .richBodyHTML = QStringLiteral("<p>See you</p>")};
}

class KeptDraftStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The file goes first, so that the read below finds none; a missing file counts as a good
        // read, while an unreadable leftover would be refused again.
        removeStoreFile(draftsFile());
        KeptDraftStore::first(); // a good read clears a refusal left by an earlier test
    }
};

TEST_F(KeptDraftStoreTest, FirstOnMissingFileCreatesNothingAndAppendCreatesIt)
{
    EXPECT_EQ(KeptDraftStore::first(), std::nullopt);
    // Reading must not leave an empty file behind; only the append below creates it.
    EXPECT_FALSE(QFileInfo::exists(draftsFile()));
    const auto id = KeptDraftStore::append(draft());
    ASSERT_TRUE(id);
    const auto kept = KeptDraftStore::first();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, *id);
    EXPECT_EQ(kept->draft.subject, QStringLiteral("Plans"));
}

TEST_F(KeptDraftStoreTest, TwoAppendsKeepTwoRecordsOldestFirstUntilRemoved)
{
    const auto older = KeptDraftStore::append(draft(QStringLiteral("older")));
    const auto newer = KeptDraftStore::append(draft(QStringLiteral("newer")));
    // Both ids have to exist before they are dereferenced below.
    ASSERT_TRUE(older && newer);
    EXPECT_NE(*older, *newer);
    EXPECT_EQ(KeptDraftStore::first()->id, *older);
    EXPECT_EQ(KeptDraftStore::first()->id, *older); // first() never removes
    KeptDraftStore::remove(*older);
    EXPECT_EQ(KeptDraftStore::first()->id, *newer);
}

// An id that matches nothing leaves the records as they were. They are compared as parsed
// documents, so key order and spacing do not matter.
TEST_F(KeptDraftStoreTest, RemoveOfUnknownIdRewritesSameContent)
{
    KeptDraftStore::append(draft());
    const QJsonDocument before = QJsonDocument::fromJson(readFile(draftsFile()));
    KeptDraftStore::remove(QUuid::createUuid());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(draftsFile())), before);

    removeStoreFile(draftsFile());
    KeptDraftStore::remove(QUuid::createUuid());
    // Unlike first, remove writes the file even when there was none, and the result is an empty
    // array.
    EXPECT_EQ(readFile(draftsFile()), QByteArray("[]"));
}

TEST_F(KeptDraftStoreTest, AttachmentsComeBackInOrderWithNewIds)
{
    ComposeDraft withFiles = draft();
    // The second content starts with a byte that is not valid UTF-8, so the data has to pass
    // through JSON in some encoded form. Its length is given as 4 bytes.
    withFiles.attachments = {{QUuid::createUuid(), QStringLiteral("a.pdf"), QStringLiteral("application/pdf"), QByteArray("%PDF")},
                             {QUuid::createUuid(), QStringLiteral("b.png"), QStringLiteral("image/png"), QByteArray("\x89PNG", 4)}};
    KeptDraftStore::append(withFiles);
    const QList<ComposeAttachment> back = KeptDraftStore::first()->draft.attachments;
    ASSERT_EQ(back.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].filename, withFiles.attachments[i].filename);
        EXPECT_EQ(back[i].mimeType, withFiles.attachments[i].mimeType);
        EXPECT_EQ(back[i].data, withFiles.attachments[i].data);
        // Attachment ids are not kept: the draft read back gets its own, so nothing may rely on an
        // id from before the append.
        EXPECT_NE(back[i].id, withFiles.attachments[i].id);
    }
}

TEST_F(KeptDraftStoreTest, ReplyKeepsWholeReferenceMessageAndEveryField)
{
    ComposeDraft reply = draft();
    reply.kind = ComposeKind::reply;
    reply.fromAddressOverride = QStringLiteral("alias@example.com");
    reply.plainTextOnly = true;
    reply.sourceDraftMessageId = QStringLiteral("ACC:drafts:7");
    reply.signatureImageData = QByteArray("png-bytes");
    reply.offeredForwardFiles = {QStringLiteral("report.pdf|4"), QStringLiteral("notes.txt|4")};
    // The date ends in half a second, which a double holds exactly, so a store that rounded to
    // whole seconds would fail the comparison below.
    reply.referenceMessage = MailMessage{.id = QStringLiteral("ACC:inbox:42"),
                                         .fromName = QStringLiteral("Ann"),
                                         .subject = QStringLiteral("Question"),
                                         .bodyHTML = QStringLiteral("<p>Full body</p>"),
                                         .bodyText = QStringLiteral("Full body"),
                                         .date = Date::fromReferenceSeconds(7.25e8 + 0.5),
                                         .bodyLoaded = true};
    KeptDraftStore::append(reply);
    const ComposeDraft back = KeptDraftStore::first()->draft;
    // Snapshots are compared because they are the form that is stored; the reference message and
    // the offered files are then checked on the drafts themselves.
    EXPECT_EQ(KeptDraftStore::Snapshot::capture(back), KeptDraftStore::Snapshot::capture(reply));
    EXPECT_EQ(back.referenceMessage, reply.referenceMessage);
    EXPECT_EQ(back.offeredForwardFiles, reply.offeredForwardFiles);
}

// A draft without the optional values writes no key for them, not even a null, and a snapshot read
// from such an object equals the one that was captured.
TEST_F(KeptDraftStoreTest, AbsentOptionalKeysAreLeftOutAndReadBackAbsent)
{
    const KeptDraftStore::Snapshot snapshot = KeptDraftStore::Snapshot::capture(draft());
    const QJsonObject object = snapshot.toJson();
    for (const char *key :
         {"fromAddressOverride", "sourceDraftMessageId", "signatureImageData", "referenceMessage", "offeredForwardFiles"})
        EXPECT_FALSE(object.contains(QLatin1String(key))) << key;
    EXPECT_EQ(KeptDraftStore::Snapshot::fromJson(object), snapshot);
}

struct UnreadableCase {
    const char *description;
    QByteArray content;
};

class KeptDraftStoreUnreadableTest : public KeptDraftStoreTest, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(KeptDraftStoreUnreadableTest, FileStaysByteIdenticalUntilRemoved)
{
    writeFile(draftsFile(), GetParam().content);
    // Append is the first call to meet the bad file, so it has to notice the problem by itself.
    // Writing its record anyway would destroy whatever the file still holds.
    EXPECT_EQ(KeptDraftStore::append(draft()), std::nullopt);
    EXPECT_EQ(KeptDraftStore::first(), std::nullopt);
    KeptDraftStore::remove(QUuid::createUuid());
    EXPECT_EQ(readFile(draftsFile()), GetParam().content);

    removeStoreFile(draftsFile());
    // Once the bad file is gone, append works again without a call to first in between.
    EXPECT_TRUE(KeptDraftStore::append(draft()).has_value());
}

// Builds a file with a sound record followed by one whose "kind" is replaced by the given text.
// The sound record comes first, so a reader that stopped at the bad one and kept the rest would
// return it and fail the test.
QByteArray recordWithKind(const char *kind)
{
    QJsonObject snapshot = KeptDraftStore::Snapshot::capture(draft()).toJson();
    snapshot.insert(QStringLiteral("kind"), QLatin1String(kind));
    const QJsonObject good{{QStringLiteral("id"), json::uuidString(QUuid::createUuid())},
                           {QStringLiteral("draft"), KeptDraftStore::Snapshot::capture(draft()).toJson()}};
    const QJsonObject bad{{QStringLiteral("id"), json::uuidString(QUuid::createUuid())}, {QStringLiteral("draft"), snapshot}};
    return QJsonDocument(QJsonArray{good, bad}).toJson(QJsonDocument::Compact);
}

// A file of zero bytes is refused, although a missing file reads as having no drafts. The last row
// is valid JSON but an object, not an array.
INSTANTIATE_TEST_SUITE_P(Cases, KeptDraftStoreUnreadableTest,
                         testing::Values(UnreadableCase{"notJson", QByteArray("kept drafts?")},
                                         UnreadableCase{"empty", QByteArray()},
                                         UnreadableCase{"unknownKindSpoilsWholeFile", recordWithKind("replyAll")},
                                         UnreadableCase{"objectNotArray", QByteArray("{\"id\":1}")}),
                         [](const auto &info) { return std::string(info.param.description); });

} // namespace

} // namespace kept_draft_store_test
