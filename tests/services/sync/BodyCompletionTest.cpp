/*
 * Checks the decisions BodyCompletion takes about message bodies, on messages built in memory
 * without a store or server. The tests follow a body's path: choosing which UIDs to prefetch per
 * folder and account, judging whether a message still needs a download, and merging a fetched copy
 * into the cached one. Two small helpers build the messages and attachments, and each test then
 * changes just the properties its rule depends on.
 */
#include "services/sync/BodyCompletion.h"

#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

namespace body_completion_test {

using namespace tavix;
using testing::ElementsAre;

namespace {

const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const QUuid bob = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
const Date now = Date::fromReferenceSeconds(800000000);

// The age is in seconds before `now`, so a smaller age means a newer message. The id is built from
// the same account, folder and UID as the fields; tests that need an id without a server message
// overwrite it afterwards.
MailMessage cached(const QUuid &account, MailFolder folder, qint64 uid, double age, bool bodyLoaded = false)
{
    MailMessage m;
    m.id = StoredMessageRef::makeId(account, folder, uid);
    m.accountId = account;
    m.folder = folder;
    m.date = now.addingSeconds(-age);
    m.bodyLoaded = bodyLoaded;
    m.preview = QStringLiteral("A readable preview");
    return m;
}

MailAttachment attachment(const QString &id, std::optional<QString> contentId = std::nullopt)
{
    // Braced initialisers are evaluated in order, so `contentId.has_value()` is read before the
    // move on the same line. Swapping the two fields would break that.
    return MailAttachment{.id = id, .filename = id + QStringLiteral(".png"), .mimeType = QStringLiteral("image/png"),
                          .size = 10, .isInline = contentId.has_value(), .contentId = std::move(contentId)};
}

} // namespace

TEST(BodyPrefetchRequest, TakesTheNewestTwentyWithoutBodyPerFolderOfTheAccountOnly)
{
    QList<MailMessage> messages;
    // Inbox UIDs 1..30, UID 30 the newest; listed oldest first so that the order must come from the dates.
    for (qint64 uid = 1; uid <= 30; ++uid)
        messages.append(cached(ada, MailFolder::inbox, uid, 1000 - uid));
    // Only five messages, fewer than a folder's share of twenty, so all of them are expected.
    // Their ages equal their UIDs, which makes UID 1 the newest.
    for (qint64 uid = 1; uid <= 5; ++uid)
        messages.append(cached(ada, MailFolder::sent, uid, uid));
    messages.append(cached(ada, MailFolder::archive, 7, 0, true));   // has its body
    messages.append(cached(bob, MailFolder::drafts, 8, 0));          // another account
    messages.append(cached(ada, MailFolder::starred, 9, 0));         // never prefetched
    // The account and folder are right and the body is absent; only the replaced id, which names
    // no server message, keeps this one out of the request.
    MailMessage copy = cached(ada, MailFolder::mindful, 10, 0);
    copy.id = QStringLiteral("mindful-10");
    messages.append(copy);

    const QMap<MailFolder, QList<qint64>> request = BodyCompletion::prefetchRequest(messages, ada);
    // QMap returns its keys sorted, so this order does not depend on the order of the messages. A
    // folder with nothing to fetch has no key at all, not an empty list.
    EXPECT_THAT(request.keys(), ElementsAre(MailFolder::inbox, MailFolder::sent));
    QList<qint64> newestInbox;
    // UID 30 has age 970 and UID 1 has age 999, so the newest twenty are 30 down to 11, and the
    // request must list them newest first.
    for (qint64 uid = 30; uid > 10; --uid)
        newestInbox.append(uid);
    EXPECT_EQ(request.value(MailFolder::inbox), newestInbox);
    EXPECT_THAT(request.value(MailFolder::sent), ElementsAre(1, 2, 3, 4, 5));
}

TEST(BodyPrefetchRequest, IdsThatNameNoServerMessageStillUseUpTheFolderShare)
{
    QList<MailMessage> messages;
    for (qint64 uid = 1; uid <= 20; ++uid) {
        // These twenty have ages 1 to 20 and so fill the whole trash share. Their ids then yield
        // no UID, and UID 99 at age 500 is not moved up to take a free place.
        MailMessage m = cached(ada, MailFolder::trash, uid, uid);
        m.id = QStringLiteral("demo-") + QString::number(uid);
        messages.append(m);
    }
    messages.append(cached(ada, MailFolder::trash, 99, 500)); // the 21st newest
    EXPECT_TRUE(BodyCompletion::prefetchRequest(messages, ada).isEmpty());
}

TEST(BodyPrefetchRequest, MessagesFoundTooLargeBeforeLeaveTheirShareToOlderOnes)
{
    QList<MailMessage> messages;
    QSet<QString> tooLarge;
    for (qint64 uid = 1; uid <= 22; ++uid) {
        messages.append(cached(ada, MailFolder::inbox, uid, uid)); // UID 1 the newest
        // Unlike ids that name no server message, ids in this set are passed over before the share
        // is counted. UIDs 1 to 20 are the newest, yet 21 and 22 are still requested.
        if (uid <= 20)
            tooLarge.insert(messages.last().id);
    }
    EXPECT_THAT(BodyCompletion::prefetchRequest(messages, ada, tooLarge).value(MailFolder::inbox), ElementsAre(21, 22));
}

TEST(BodyPrefetchRequest, OneWalkForSeveralAccountsGivesEachAccountItsOwnRequest)
{
    const QUuid cy = QUuid::fromString(QStringLiteral("2A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    const QUuid dee = QUuid::fromString(QStringLiteral("3A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    QList<MailMessage> messages;
    QSet<QString> tooLarge;
    // Interleaved accounts, more than a folder's share each, a few with bodies or too large.
    for (qint64 uid = 1; uid <= 26; ++uid) {
        for (const QUuid &account : {ada, bob, cy}) {
            const MailFolder folder = uid % 3 == 0 ? MailFolder::sent : MailFolder::inbox;
            // The ages run from 0 to 10 out of listing order and repeat every eleven UIDs: UIDs 2
            // and 13 both get age 3. The single and the combined request must therefore also order
            // equal dates alike.
            messages.append(cached(account, folder, uid, double(uid * 7 % 11), uid % 5 == 0));
            // Only Bob's ids go into the set, which is what makes his request differ from Ada's:
            // UID 4 is an inbox message without a body for both, but too large for Bob.
            if (account == bob && uid % 4 == 0)
                tooLarge.insert(messages.last().id);
        }
    }
    // Cy has every body already; Dee no mail at all.
    for (MailMessage &message : messages) {
        if (message.accountId == cy)
            message.bodyLoaded = true;
    }

    const QHash<QUuid, QMap<MailFolder, QList<qint64>>> requests =
        BodyCompletion::prefetchRequests(messages, {ada, bob, cy, dee}, tooLarge);
    EXPECT_EQ(requests.value(ada), BodyCompletion::prefetchRequest(messages, ada, tooLarge));
    EXPECT_EQ(requests.value(bob), BodyCompletion::prefetchRequest(messages, bob, tooLarge));
    EXPECT_FALSE(requests.value(ada).isEmpty());
    EXPECT_NE(requests.value(ada), requests.value(bob));
    // An account with nothing to fetch has no entry, so a caller can tell from the keys alone
    // which accounts have work.
    EXPECT_FALSE(requests.contains(cy));
    EXPECT_FALSE(requests.contains(dee));
    // An account not asked about gets nothing, whatever it has waiting.
    EXPECT_FALSE(BodyCompletion::prefetchRequests(messages, {bob}).contains(ada));
}

namespace {

// One row of the table below. `shape` alters a message that is otherwise complete, and
// `filesPresent` holds the attachment ids whose files count as stored. With attachments a and b
// but only a in the set, b lacks its file and a download is expected.
struct DownloadCase {
    const char *name;
    std::function<void(MailMessage &)> shape;
    QSet<QString> filesPresent;
    bool needsDownload;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// DownloadCase. It makes a failure show the case name.
void PrintTo(const DownloadCase &c, std::ostream *out)
{
    *out << c.name;
}

class NeedsDownload : public testing::TestWithParam<DownloadCase> {};

} // namespace

TEST_P(NeedsDownload, JudgesTheBodyAndTheFilesOfTheMessage)
{
    // The starting message has its body loaded, has HTML and has no attachments, so it needs no
    // download. Any other verdict comes from what `shape` changes.
    MailMessage m = cached(ada, MailFolder::inbox, 1, 0, true);
    m.bodyHTML = QStringLiteral("<p>Hello</p>");
    GetParam().shape(m);
    const QSet<QString> present = GetParam().filesPresent;
    // The lambda takes the place of a lookup on disk: the check asks it about attachment ids, so
    // no files have to be written.
    EXPECT_EQ(BodyCompletion::needsDownload(m, [&](const QString &id) { return present.contains(id); }),
              GetParam().needsDownload);
}

// The final lambda turns each case's name into part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, NeedsDownload,
    testing::Values(
        DownloadCase{"complete", [](MailMessage &) {}, {}, false},
        DownloadCase{"bodyNotLoaded", [](MailMessage &m) { m.bodyLoaded = false; }, {}, true},
        DownloadCase{"emptyHtmlAndStyleSheetText",
                     [](MailMessage &m) {
                         // This sets an HTML body that is present but empty, unlike the `reset()`
                         // in the next case. Together with text that is nothing but style rules,
                         // it leaves nothing to read, so a download is due although `bodyLoaded`
                         // is true.
                         m.bodyHTML = QString();
                         m.bodyText = QStringLiteral("body { margin: 0; padding: 0; } .x { color: red; font-size: 12px; }");
                     },
                     {}, true},
        DownloadCase{"plainTextOnly", [](MailMessage &m) {
                         // With no HTML at all, ordinary words in the text body are enough to
                         // count as complete.
                         m.bodyHTML.reset();
                         m.bodyText = QStringLiteral("Just words.");
                     }, {}, false},
        DownloadCase{"attachmentFileMissing",
                     [](MailMessage &m) { m.attachments = {attachment(QStringLiteral("a")), attachment(QStringLiteral("b"))}; },
                     {QStringLiteral("a")}, true},
        DownloadCase{"everyAttachmentFilePresent",
                     [](MailMessage &m) { m.attachments = {attachment(QStringLiteral("a"))}; }, {QStringLiteral("a")},
                     false},
        DownloadCase{"capitalCidWithoutAnyAttachment",
                     [](MailMessage &m) { m.bodyHTML = QStringLiteral("<img src=\"CID:logo\">"); }, {}, true},
        DownloadCase{"cidWithItsInlineImageStored",
                     [](MailMessage &m) {
                         // The reference is settled because an attachment carries the content id
                         // `logo` and its file, under id `i`, is present.
                         m.bodyHTML = QStringLiteral("<img src=\"cid:logo\">");
                         m.attachments = {attachment(QStringLiteral("i"), QStringLiteral("logo"))};
                     },
                     {QStringLiteral("i")}, false},
        DownloadCase{"cidWhoseStoredAttachmentsCarryNoContentId",
                     [](MailMessage &m) {
                         // The file of attachment `a` is present, but without a content id it
                         // cannot be matched to `cid:logo`, so the image still counts as lacking.
                         m.bodyHTML = QStringLiteral("<img src=\"cid:logo\">");
                         m.attachments = {attachment(QStringLiteral("a"))};
                     },
                     {QStringLiteral("a")}, true}),
    [](const testing::TestParamInfo<DownloadCase> &info) { return std::string(info.param.name); });

TEST(BodyMerge, ADownloadKeepsLocalBodiesOverEmptyOnesTakesAttachmentsAndKeepsLocalState)
{
    MailMessage local = cached(ada, MailFolder::inbox, 1, 0);
    local.bodyText = QStringLiteral("Local text");
    local.bodyHTML = QStringLiteral("<p>Local</p>");
    local.unread = false;
    local.starred = true;
    // Emptied so that any preview found after the merge must have been built by it.
    local.preview = QString();
    // The fetched copy differs from the local one in folder, read state and star as well, so the
    // checks below show which side wins for each field.
    MailMessage fetched = cached(ada, MailFolder::archive, 1, 50, true);
    // The two kinds of absent body, an empty text and an unset HTML, must both leave the local
    // value in place. The message is still marked loaded afterwards.
    fetched.bodyText = QString();
    fetched.bodyHTML.reset();
    fetched.unread = true;
    fetched.attachments = {attachment(QStringLiteral("a"))};
    fetched.hasAttachments = true;

    BodyCompletion::mergeDownloaded(local, fetched);
    EXPECT_EQ(local.bodyText, QStringLiteral("Local text"));
    EXPECT_EQ(local.bodyHTML, QStringLiteral("<p>Local</p>"));
    EXPECT_TRUE(local.bodyLoaded);
    EXPECT_EQ(local.attachments.size(), 1);
    EXPECT_TRUE(local.hasAttachments);
    EXPECT_FALSE(local.unread);
    EXPECT_TRUE(local.starred);
    EXPECT_EQ(local.folder, MailFolder::inbox);
    EXPECT_FALSE(local.preview.isEmpty()) << "the preview was not rebuilt from the body";
}

TEST(BodyMerge, APrefetchNeverOverridesABodyThatCameMeanwhileNorMarksACutOneLoaded)
{
    MailMessage fetched = cached(ada, MailFolder::inbox, 1, 0, true);
    fetched.bodyText = QStringLiteral("Prefetched");

    // The cached message already has its body when the prefetch answer arrives. The merge returns
    // false and changes nothing, so a whole download is not replaced by a later prefetch.
    MailMessage downloaded = cached(ada, MailFolder::inbox, 1, 0, true);
    downloaded.bodyText = QStringLiteral("Downloaded whole");
    EXPECT_FALSE(BodyCompletion::mergePrefetched(downloaded, fetched));
    EXPECT_EQ(downloaded.bodyText, QStringLiteral("Downloaded whole"));

    MailMessage waiting = cached(ada, MailFolder::inbox, 1, 0);
    MailMessage cut = fetched;
    // A fetched copy that is not marked loaded stands for a cut message. Rejecting it keeps the
    // cached one unloaded, which needsDownload answers with true.
    cut.bodyLoaded = false;
    EXPECT_FALSE(BodyCompletion::mergePrefetched(waiting, cut));
    EXPECT_FALSE(waiting.bodyLoaded);
}

TEST(BodyMerge, APrefetchRebuildsOnlyAMangledPreview)
{
    MailMessage fetched = cached(ada, MailFolder::inbox, 1, 0, true);
    fetched.bodyText = QStringLiteral("Fresh words from the body");
    fetched.bodyHTML.reset();

    MailMessage readable = cached(ada, MailFolder::inbox, 1, 0);
    readable.unread = true;
    ASSERT_TRUE(BodyCompletion::mergePrefetched(readable, fetched));
    EXPECT_EQ(readable.preview, QStringLiteral("A readable preview"));
    EXPECT_EQ(readable.bodyText, fetched.bodyText);
    EXPECT_TRUE(readable.unread);

    MailMessage mangled = cached(ada, MailFolder::inbox, 1, 0);
    // This is what the UTF-8 bytes of "é" look like when read as a single-byte Western encoding.
    // The merge recognises such text and takes the preview from the body, whereas the readable
    // preview above stays as it was.
    mangled.preview = QStringLiteral("CafÃ© menu");
    ASSERT_TRUE(BodyCompletion::mergePrefetched(mangled, fetched));
    EXPECT_EQ(mangled.preview, QStringLiteral("Fresh words from the body"));
}

} // namespace body_completion_test
