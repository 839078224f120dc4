/*
 * Tests how cached mail is limited, written and read back. The policy tests work on lists in
 * memory: trim picks the messages to keep, evictedIds names the rest, and purgeAttachments deletes
 * their files. The file tests share one JSON file and a stored version number, which the fixture
 * resets, and follow messages through saving, text cleaning on load, the refusal of malformed
 * content and the one rewrite after a version change. The last test checks that the save queue
 * keeps its order.
 */
#include "core/store/MessageCache.h"

#include "MessageIds.h"

#include "core/store/AttachmentStore.h"
#include "platform/UserDefaults.h"
#include "AppFolderFiles.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace message_cache_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const QUuid accountA(0xA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
const QUuid accountB(0xB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
// The settings entry that records which version of the text cleaning the cache file was last
// rewritten with.
const QString versionKey = QStringLiteral("tavixmail.textNormalizationVersion");

// Fills in the same few texts for every message, so that tests differ only in id, account, date
// and folder. Fields not named here keep their defaults.
MailMessage mail(QString id, QUuid account, double date, MailFolder folder = MailFolder::inbox)
{
    return MailMessage{.id = std::move(id), .accountId = account, .folder = folder, .fromName = QStringLiteral("Ann"),
                       .subject = QStringLiteral("Hello"), .preview = QStringLiteral("Preview"),
                       .date = Date::fromReferenceSeconds(date)};
}

// `count` messages of one account, the i-th dated i (so the last is the newest).
QList<MailMessage> mails(const QString &prefix, QUuid account, int count)
{
    QList<MailMessage> list;
    for (int i = 0; i < count; ++i)
        list.append(mail(prefix + QString::number(i), account, i));
    return list;
}

QStringList range(const QString &prefix, int from, int to) // inclusive, descending when from > to
{
    QStringList ids;
    // The direction follows from the two ends: range("a", 2, 0) gives a2, a1, a0, and equal ends
    // give a single id.
    for (int i = from; from <= to ? i <= to : i >= to; from <= to ? ++i : --i)
        ids.append(prefix + QString::number(i));
    return ids;
}

QString cacheFile()
{
    return storePath(QStringLiteral("messages.json"));
}

TEST(MessageCachePolicy, KeepsTheNewest500PerAccount)
{
    const QList<MailMessage> list = mails("a", accountA, 600);
    // Of a0 to a599, the ids a599 down to a100 are exactly 500, and the result comes newest first.
    EXPECT_THAT(idsOf(MessageCachePolicy::trim(list, {})), ElementsAreArray(range("a", 599, 100)));
}

TEST(MessageCachePolicy, PinnedMessagesStayAndTakeTheirShareOfTheLimit)
{
    const QList<MailMessage> list = mails("a", accountA, 600);
    const QStringList pinnedIds = range("a", 0, 19);
    const QList<MailMessage> trimmed = MessageCachePolicy::trim(list, QSet<QString>(pinnedIds.begin(), pinnedIds.end()));
    // The 20 oldest messages are pinned and come first. They use 20 of the 500 places, so 480 are
    // left for the newest others, a599 down to a120.
    EXPECT_THAT(idsOf(trimmed), ElementsAreArray(pinnedIds + range("a", 599, 120)));

    // With 501 pinned messages the limit is already passed. None of them is dropped, and no
    // unpinned message gets in.
    const QStringList manyPinned = range("a", 0, 500);
    EXPECT_THAT(idsOf(MessageCachePolicy::trim(list, QSet<QString>(manyPinned.begin(), manyPinned.end()))),
                ElementsAreArray(manyPinned));
}

TEST(MessageCachePolicy, TheLimitIsPerAccountAndDavivovCopiesComeFirstUncounted)
{
    QList<MailMessage> list = mails("a", accountA, 300) + mails("b", accountB, 300);
    // Scatters three mindful messages at positions 50, 150 and 250, so that finding them at the
    // front is the work of trim and not of the input order.
    for (int i = 0; i < 3; ++i)
        list.insert(100 * i + 50, mail("mindful-" + QString::number(i), accountA, -i, MailFolder::mindful));
    const QList<MailMessage> trimmed = MessageCachePolicy::trim(list, {QStringLiteral("mindful-1")});
    // 300 for each account plus the 3 uncounted ones. Pinning one of those three neither repeats
    // it nor moves it ahead of the others.
    EXPECT_EQ(trimmed.size(), 603);
    EXPECT_THAT(idsOf(trimmed.first(3)), ElementsAre("mindful-0", "mindful-1", "mindful-2"));
    EXPECT_THAT(idsOf(trimmed.sliced(3, 300)), ElementsAreArray(range("a", 299, 0)));
}

TEST(MessageCachePolicy, OnlyAnAccountOverTheLimitNeedsATrim)
{
    QList<MailMessage> full = mails("a", accountA, 500) + mails("b", accountB, 500);
    for (int i = 0; i < 3; ++i)
        full.append(mail("mindful-" + QString::number(i), accountA, -i, MailFolder::mindful));
    // The first account holds 503 messages here, but its three mindful ones do not count, so it is
    // exactly at the limit of 500.
    EXPECT_FALSE(MessageCachePolicy::needsTrim(full));
    EXPECT_EQ(MessageCachePolicy::trim(full, {}).size(), full.size()); // the two agree

    // The 501st counted message is the first to make a trim necessary.
    full.append(mail("a500", accountA, 500));
    EXPECT_TRUE(MessageCachePolicy::needsTrim(full));
    EXPECT_LT(MessageCachePolicy::trim(full, {}).size(), full.size());
}

TEST(MessageCachePolicy, EqualDatesKeepTheEarlierMessageAtTheCut)
{
    QList<MailMessage> list = mails("a", accountA, 499);
    // The 499 messages before these are all newer, which leaves one place for three messages of
    // equal date. The one that stands first in the list gets it, so the outcome does not depend on
    // an unstable sort.
    list.append(mail("late", accountA, -1));
    list.append(mail("first", accountA, -1));
    list.append(mail("second", accountA, -1));
    const QList<MailMessage> trimmed = MessageCachePolicy::trim(list, {});
    EXPECT_EQ(trimmed.last().id, QStringLiteral("late"));
    EXPECT_THAT(MessageCachePolicy::evictedIds(list, trimmed), UnorderedElementsAre("first", "second"));
    EXPECT_THAT(MessageCachePolicy::evictedIds(list, list), IsEmpty());
}

TEST(MessageCachePolicy, PurgeRemovesTheAttachmentFilesOfAnEvictedMessage)
{
    MailMessage evicted = mail("acct:inbox:9", accountA, 1);
    const MailAttachment attachment{.id = "att-1", .filename = "a.txt", .mimeType = "text/plain", .size = 3};
    evicted.attachments = {attachment};
    AttachmentStore::save(evicted.id, attachment, "abc");
    // This attachment is saved under the message's id but is missing from its attachment list. The
    // purge has to remove it as well, so going through the list alone would not be enough.
    AttachmentStore::save(evicted.id, MailAttachment{.id = "undescribed"}, "xyz");
    ASSERT_TRUE(AttachmentStore::fileExists(evicted.id, "att-1"));

    MessageCachePolicy::purgeAttachments(evicted);
    EXPECT_FALSE(AttachmentStore::fileExists(evicted.id, "att-1"));
    EXPECT_FALSE(AttachmentStore::fileExists(evicted.id, "undescribed"));
    MessageCachePolicy::purgeAttachments(evicted); // nothing left to delete: no failure
}

class MessageCacheFile : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(cacheFile());
        // Marks the cache as already up to date, so that a load does not rewrite the file. Tests
        // of the rewrite remove the key themselves; the setting survives from test to test, so it
        // has to be set each time.
        UserDefaults::standard().set(versionKey, MessageCache::textNormalizationVersion);
    }
    void TearDown() override { QFile::remove(cacheFile()); }
};

TEST_F(MessageCacheFile, SavesEverythingButDavivovToAnOwnerOnlyFileAndLoadsItBack)
{
    MailMessage full = mail("a1", accountA, 5);
    full.bodyHTML = "<p>x</p>";
    full.bucketSubId = QUuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    full.trashedAt = Date::fromReferenceSeconds(7);
    const QList<MailMessage> list{full, mail("mindful-1", accountA, 6, MailFolder::mindful), mail("b1", accountB, 4)};
    MessageCache::save(list);

    EXPECT_EQ(permissionsOf(cacheFile()), 0600u);
    const MessageCacheLoad load = MessageCache::loadState();
    // The mindful message is left out of the file, while the other two come back complete and in
    // their order.
    EXPECT_EQ(load, MessageCacheLoad::loaded({list[0], list[2]}));

    MessageCache::save({mail("mindful-2", accountA, 1, MailFolder::mindful)});
    // With nothing left to write, the save still replaces the earlier content by an empty array,
    // so old messages do not linger.
    EXPECT_EQ(readFile(cacheFile()), "[]");
    EXPECT_EQ(MessageCache::loadState(), MessageCacheLoad::loaded({}));
}

TEST_F(MessageCacheFile, CleansTextsButKeepsASubjectOrNameThatCleansToNothing)
{
    MailMessage encoded = mail("a1", accountA, 1);
    // An encoded word as mail headers use it: =C3=A9 stands for the two UTF-8 bytes of é, so the
    // text cleans to Café.
    encoded.subject = "=?UTF-8?Q?Caf=C3=A9?=";
    encoded.fromName = "=?UTF-8?Q?Jos=C3=A9?=";
    MailMessage invisible = mail("a2", accountA, 1);
    // A zero-width space is removed by the cleaning, which would leave nothing. Subject and sender
    // name then keep their original text, while the preview becomes empty.
    invisible.subject = u"\u200B"_qs;
    invisible.fromName = u"\u200B"_qs;
    invisible.preview = u"\u200B"_qs;
    MessageCache::save({encoded, invisible});

    const MessageCacheLoad load = MessageCache::loadState();
    ASSERT_EQ(load.kind, MessageCacheLoad::Kind::messages);
    EXPECT_EQ(load.messages[0].subject, u"Café"_qs);
    EXPECT_EQ(load.messages[0].fromName, u"José"_qs);
    EXPECT_EQ(load.messages[1].subject, u"\u200B"_qs);
    EXPECT_EQ(load.messages[1].fromName, u"\u200B"_qs);
    EXPECT_EQ(load.messages[1].preview, QString());
}

struct UnreadableCase {
    const char *name;
    QByteArray content;
};

class UnreadableCache : public MessageCacheFile, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableCache, IsReportedAndLeftByteIdenticalByLoadAndRemove)
{
    writeFile(cacheFile(), GetParam().content);
    // Without the key the load would normally rewrite the file and record the version. An
    // unreadable file must prevent both, which the last two checks confirm after the removal of an
    // account has been tried too.
    UserDefaults::standard().remove(versionKey);
    EXPECT_EQ(MessageCache::loadState(), MessageCacheLoad::unreadable());
    MessageCache::remove(accountA);
    EXPECT_EQ(readFile(cacheFile()), GetParam().content);
    EXPECT_FALSE(UserDefaults::standard().contains(versionKey));
}

// Enough records that the file is parsed in several stretches at once.
QByteArray manyRecords(int count)
{
    QList<MailMessage> messages;
    for (int i = 0; i < count; ++i) {
        MailMessage message = mail(QStringLiteral("m%1").arg(i), accountA, i);
        message.bodyText = QString(4000, u'x');
        messages.append(message);
    }
    // The closing bracket is cut off so that callers can append further records. They have to
    // close the array themselves.
    return MessageCache::encodeMessages(messages).chopped(1);
}

// The large rows put the fault far into the file: after 600 good records, or between two runs of
// 300. In the last row sliced(1) drops the second run's opening bracket so that both runs form one
// array, and the only fault is the literal cut to "tru".
INSTANTIATE_TEST_SUITE_P(
    MessageCache, UnreadableCache,
    testing::Values(UnreadableCase{"NotJson", "not json at all"}, UnreadableCase{"AnObject", R"({"id":"x"})"},
                    UnreadableCase{"Truncated", R"([{"id":"x")"},
                    UnreadableCase{"OneBadRecord", R"([{"id":"x","accountId":"nope"}])"},
                    UnreadableCase{"ABadRecordAfterAGoodOne",
                                   MessageCache::encodeMessages({mail("a1", accountA, 1)}).chopped(1) + R"(,{"id":"x"}])"},
                    UnreadableCase{"ABadRecordManyStretchesIn", manyRecords(600) + R"(,{"id":"x"}])"},
                    UnreadableCase{"AnUnparsableRecordBetweenStretches",
                                   manyRecords(300) + R"(,{"id":tru},)" + manyRecords(300).sliced(1) + "]"}),
    [](const testing::TestParamInfo<UnreadableCase> &info) { return info.param.name; });

// Records are encoded one at a time; the file must still be exactly the encoder's compact array.
TEST(MessageCacheEncoding, IsTheCompactArrayOfTheRecordsAndDecodesInOrder)
{
    // Gathers what is easily encoded differently by hand: quotes, backslashes, control characters,
    // a character beyond 16 bits, a fractional date, and nested attachments and references.
    MailMessage rich = mail("a1", accountA, 1234.5678);
    rich.subject = u"\"Quoted\" \\ back\tslash \u00E9\U0001F600 \u2028"_qs;
    rich.bodyText = u"line\nline\u0001"_qs;
    rich.attachments = {MailAttachment{.id = "p1", .filename = u"r\u00E9sum\u00E9.pdf"_qs, .mimeType = "application/pdf",
                                       .size = 12, .contentId = "c1"}};
    rich.references = {"<r1@x>", "<r2@x>"};
    const QList<MailMessage> list{rich, mail("b1", accountB, -3), mail("a2", accountA, 0, MailFolder::archive)};

    QJsonArray whole;
    for (const MailMessage &message : list)
        whole.append(message.toJson());
    // Compares byte for byte, so separators, escapes and key order must all match what Qt writes
    // for the complete array.
    EXPECT_EQ(MessageCache::encodeMessages(list), QJsonDocument(whole).toJson(QJsonDocument::Compact));
    EXPECT_EQ(MessageCache::encodeMessages({}), "[]");
    EXPECT_THAT(MessageCache::decodeMessages(MessageCache::encodeMessages(list)), testing::Optional(list));
}

TEST_F(MessageCacheFile, AMissingFileIsEmptyAndNothingCreatesIt)
{
    EXPECT_EQ(MessageCache::loadState(), MessageCacheLoad::empty());
    // Removing an account when there is no file has nothing to rewrite and must not create one.
    MessageCache::remove(accountA);
    EXPECT_FALSE(QFileInfo::exists(cacheFile()));
}

TEST_F(MessageCacheFile, TheFirstLoadOfAnOlderVersionRewritesTheFileOnce)
{
    MailMessage encoded = mail("a1", accountA, 1);
    encoded.subject = "=?UTF-8?Q?Caf=C3=A9?=";
    const QByteArray raw = MessageCache::encodeMessages({encoded});
    writeFile(cacheFile(), raw);
    // A missing key stands for a cache from before the current cleaning, which makes the next load
    // rewrite it.
    UserDefaults::standard().remove(versionKey);

    ASSERT_EQ(MessageCache::loadState().messages.value(0).subject, u"Café"_qs);
    // The number is written out here, unlike in the fixture, so raising the version means changing
    // this line as well.
    EXPECT_EQ(UserDefaults::standard().integerValue(versionKey), 6);
    EXPECT_TRUE(readFile(cacheFile()).contains(u"Café"_qs.toUtf8()));

    // Puts the uncleaned bytes back while the version is now current. The load still cleans the
    // subject in memory but leaves the file alone, which shows that the rewrite happens once and
    // not on each load.
    writeFile(cacheFile(), raw);
    EXPECT_EQ(MessageCache::loadState().messages.value(0).subject, u"Café"_qs);
    EXPECT_EQ(readFile(cacheFile()), raw);
}

// A cache of many accounts is read in pieces, and the texts messages repeat are kept once.
TEST_F(MessageCacheFile, ALargeFileLoadsWholeWithRepeatedAddressesShared)
{
    QList<MailMessage> saved;
    for (int i = 0; i < 400; ++i) {
        MailMessage message = mail(QStringLiteral("m%1").arg(i), i % 2 ? accountA : accountB, i);
        message.fromEmail = QStringLiteral("ann%1@example.org").arg(i % 3);
        message.to = QStringLiteral("me@example.org");
        message.bodyText = QString(2000, QChar(u'a' + i % 26)) + u"\u00E9\U0001F600"_qs;
        saved.append(message);
    }
    MessageCache::save(saved);
    // Guards the premise of the test: 400 bodies of over 2000 characters come to more than 800000
    // bytes, above the 786432 asked for here.
    ASSERT_GT(QFileInfo(cacheFile()).size(), 3 * 256 * 1024);

    const MessageCacheLoad loaded = MessageCache::loadState();
    ASSERT_EQ(loaded, MessageCacheLoad::loaded(saved));
    // Checks that both strings use the same memory, not just equal text. Messages 0 and 399 belong
    // to different accounts, so the sharing reaches across accounts and over the whole file.
    EXPECT_TRUE(loaded.messages[0].to.isSharedWith(loaded.messages[399].to));
    // 1 and 4 both leave 1 when divided by 3, so they have the same sender address; 2 has another
    // one and must not share.
    EXPECT_TRUE(loaded.messages[1].fromEmail.isSharedWith(loaded.messages[4].fromEmail));
    EXPECT_FALSE(loaded.messages[1].fromEmail.isSharedWith(loaded.messages[2].fromEmail));
}

TEST_F(MessageCacheFile, RemovingAnAccountAfterAQueuedSnapshotKeepsItRemoved)
{
    MessageCacheSaveQueue queue;
    const QList<MailMessage> snapshot{mail("a1", accountA, 2), mail("b1", accountB, 1)};
    queue.save(snapshot);
    // Queued after the snapshot that still holds the account. If the removal ran first, the older
    // snapshot would write the account's mail back.
    queue.remove(accountA);
    // The file may be read only after both steps are done; loading earlier could find it missing
    // or still holding the removed account.
    queue.waitUntilIdle();
    EXPECT_EQ(MessageCache::loadState(), MessageCacheLoad::loaded({snapshot[1]}));
}

} // namespace

} // namespace message_cache_test
