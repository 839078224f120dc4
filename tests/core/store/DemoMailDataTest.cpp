/*
 * Checks the built-in demo mailbox: its fixed accounts, its messages dated relative to a given
 * moment, the filter that takes demo mail out of a mixed list, and the seeding of image files. The
 * message tests work on values in memory, while the seeding test writes to the attachment store
 * and therefore uses a fixture that removes the application folder before and after. Messages and
 * stored files are tied together by message id and attachment id, so the ids spelled out here must
 * agree with those the demo data uses.
 */
#include "core/store/DemoMailData.h"

#include "MessageIds.h"

#include "core/store/AttachmentStore.h"
#include "core/model/StoredMessageRef.h"
#include "platform/AppSupport.h"

#include <gmock/gmock.h>

#include <QDir>

namespace demo_mail_data_test {

namespace AppSupport = tavix::AppSupport;
namespace AttachmentStore = tavix::AttachmentStore;
namespace DemoMailData = tavix::DemoMailData;
using namespace tavix;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;

using tavix::test::idsOf;

namespace {

TEST(DemoMailData, AccountsAreTwoFixedGmailAccountsWithoutSecrets)
{
    const QList<MailAccount> &accounts = DemoMailData::accounts();
    ASSERT_THAT(accounts, SizeIs(2));
    EXPECT_EQ(accounts[0].id, QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001")));
    EXPECT_EQ(accounts[1].id, QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002")));
    EXPECT_EQ(accounts[0].displayName, QStringLiteral("Work"));
    EXPECT_EQ(accounts[1].displayName, QStringLiteral("Personal"));
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const MailAccount &account = accounts[i];
        // The colour index follows the position in the list, so the order of the accounts matters.
        EXPECT_EQ(account.colorIndex, i);
        EXPECT_EQ(account.provider, MailProvider::gmail);
        EXPECT_EQ(account.imapHost, QStringLiteral("imap.gmail.com"));
        EXPECT_EQ(account.imapPort, 993);
        EXPECT_EQ(account.smtpHost, QStringLiteral("smtp.gmail.com"));
        EXPECT_EQ(account.smtpPort, 465);
        EXPECT_EQ(account.authMethod, MailAuthMethod::appPassword);
        EXPECT_EQ(account.incomingProtocol, MailIncomingProtocol::imap);
        EXPECT_EQ(account.email, account.email.toLower());
    }
    // The same address on a second call shows that the list is not rebuilt each time, so a
    // reference such as the one above stays usable.
    EXPECT_EQ(&DemoMailData::accounts(), &accounts);
}

TEST(DemoMailData, WithoutDemoMailKeepsOnlyOtherAccountsMailAndCopiesNothingElse)
{
    MailMessage own;
    own.id = QStringLiteral("INBOX:1");
    own.accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    QList<MailMessage> mixed = DemoMailData::messages();
    // Placed between demo messages, so the filter has to drop entries on both sides of the one it
    // keeps.
    mixed.insert(1, own);
    EXPECT_THAT(idsOf(DemoMailData::withoutDemoMail(mixed)), ElementsAre("INBOX:1"));

    const QList<MailMessage> ownOnly{own};
    const QList<MailMessage> kept = DemoMailData::withoutDemoMail(ownOnly);
    // constData() does not detach a list, so equal pointers mean that both lists use one buffer.
    EXPECT_EQ(kept.constData(), ownOnly.constData()); // shared, not copied
    EXPECT_THAT(DemoMailData::withoutDemoMail({}), IsEmpty());
}

TEST(DemoMailData, MessagesAreDatedFromTheMomentOfReading)
{
    // A fixed moment in whole seconds keeps the date arithmetic exact, so the ages below can be
    // compared without a tolerance.
    const Date now = Date::fromReferenceSeconds(780000000);
    const QList<MailMessage> first = DemoMailData::messages(now);
    const QList<MailMessage> later = DemoMailData::messages(now.addingSeconds(60));

    EXPECT_THAT(idsOf(first), ElementsAre("demo-1", "demo-1b", "demo-2", "demo-3", "demo-4", "demo-5"));
    QList<double> ages;
    for (qsizetype i = 0; i < first.size(); ++i) {
        ages.append(now.secondsSince(first[i].date));
        // A copy whose date is set back to the first reading's; if it then equals the first
        // message, nothing but the date depends on the moment of reading.
        MailMessage moved = later[i];
        EXPECT_EQ(moved.date.secondsSince(first[i].date), 60);
        moved.date = first[i].date;
        EXPECT_EQ(moved, first[i]);
        EXPECT_EQ(first[i].folder, MailFolder::inbox);
        // Not server ids: code that needs a server copy skips them.
        EXPECT_FALSE(StoredMessageRef::fromMessageId(first[i].id).has_value()) << first[i].id.toStdString();
    }
    // In seconds, newest first: 18 minutes, then 2, 3, 8, 26 and 30 hours.
    EXPECT_THAT(ages, ElementsAre(1080, 7200, 10800, 28800, 93600, 108000));
    EXPECT_EQ(first[0].to, DemoMailData::accounts()[0].email);
    EXPECT_EQ(first[1].to, DemoMailData::accounts()[1].email);
}

TEST(DemoMailData, TheIconPreviewShowsItsImageInlineWithoutListingAnAttachment)
{
    const MailMessage icon = DemoMailData::messages()[1];
    // The flag is false although the list below has an entry: the inline image belongs to the body
    // and is not offered as an attachment.
    EXPECT_FALSE(icon.hasAttachments);
    ASSERT_THAT(icon.attachments, SizeIs(1));
    EXPECT_TRUE(icon.attachments[0].isInline);
    EXPECT_THAT(icon.attachments[0].contentId, Optional(QStringLiteral("demo-inline-icon")));
    // The body finds the image by its content id with cid: in front, so this text and the
    // contentId above must change together.
    EXPECT_TRUE(icon.bodyHTML.toString().contains(QStringLiteral("src=\"cid:demo-inline-icon\"")));
    EXPECT_THAT(icon.visibleAttachments(), IsEmpty());

    const MailMessage roadmap = DemoMailData::messages()[0];
    EXPECT_TRUE(roadmap.hasAttachments);
    EXPECT_EQ(roadmap.attachments[0].filename, QStringLiteral("Q2-roadmap-preview.png"));
    EXPECT_EQ(roadmap.attachments[0].size, 95);
}

// Seeding depends on which files already exist, so leftovers from an earlier run would change its
// result.
class DemoAttachments : public testing::Test {
protected:
    void SetUp() override { QDir(AppSupport::rootDirectory()).removeRecursively(); }
    void TearDown() override { QDir(AppSupport::rootDirectory()).removeRecursively(); }
};

TEST_F(DemoAttachments, SeedingWritesOnlyMissingFiles)
{
    const QByteArray image = DemoMailData::imageData();
    ASSERT_EQ(image.size(), 78);
    // These eight bytes are the signature that opens each PNG file.
    EXPECT_TRUE(image.startsWith("\x89PNG\r\n\x1a\n"));

    DemoMailData::seedAttachmentsIfNeeded();
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("demo-1"), QStringLiteral("demo-attach-1")), Optional(image));
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("demo-1b"), QStringLiteral("demo-inline-1")), Optional(image));

    // A file that is there is left alone; a deleted one comes back.
    const MailAttachment marker{.id = QStringLiteral("demo-attach-1"), .filename = QStringLiteral("x.png"), .mimeType = QStringLiteral("image/png")};
    // Replaces the seeded image with other bytes, so a second seeding that rewrote existing files
    // would show. The delete after it sets up the opposite case, a file that is missing.
    AttachmentStore::save(QStringLiteral("demo-1"), marker, QByteArray("kept"));
    AttachmentStore::deleteAttachment(QStringLiteral("demo-1b"), QStringLiteral("demo-inline-1"));
    DemoMailData::seedAttachmentsIfNeeded();
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("demo-1"), QStringLiteral("demo-attach-1")), Optional(QByteArray("kept")));
    EXPECT_THAT(AttachmentStore::load(QStringLiteral("demo-1b"), QStringLiteral("demo-inline-1")), Optional(image));
}

} // namespace

} // namespace demo_mail_data_test
