// Davivov copies: what a copy carries, the toasts, removal, and a Davivov file that cannot be
// written.
#include "MailActionsFixture.h"

#include "core/store/AttachmentStore.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

namespace mail_store_mindful_test {

using namespace tavix;
using namespace tavix::test;
using testing::IsEmpty;
using testing::SizeIs;

namespace {

const QUuid bucket = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

// Each test starts with one server message that is already read, starred, in a bucket and has a
// Message-ID. Those values are chosen so that a copy which merely duplicated the original would be
// caught: the copy has to come out unread and without the Message-ID.
class MailStoreMindful : public MailActionsTest {
protected:
    void SetUp() override
    {
        MailActionsTest::SetUp();
        attachment.id = QStringLiteral("att-1");
        attachment.filename = QStringLiteral("plan.pdf");
        store.setMessages({actionMail(serverId(1), [this](MailMessage &m) {
            m.unread = false;
            m.starred = true;
            m.bucketSubId = bucket;
            m.hasAttachments = true;
            m.attachments = {attachment};
            m.internetMessageId = QStringLiteral("<one@example.org>");
        })});
        // The file is stored under the server message's id only, so finding it under a copy's id
        // later proves that copying brought it along.
        AttachmentStore::save(serverId(1), attachment, "pdf bytes");
    }
    QList<MailMessage> copies() const
    {
        QList<MailMessage> found;
        for (const MailMessage &m : store.messages()) {
            if (m.folder == MailFolder::mindful)
                found.append(m);
        }
        return found;
    }
    // Position 0 is the server message while it is the only one in the list, so call this before a
    // copy is made.
    void setBody(std::optional<QString> html, std::optional<QString> text, bool loaded)
    {
        store.updateMessage(0, [&](MailMessage &m) {
            m.bodyHTML = html;
            m.bodyText = text;
            m.bodyLoaded = loaded;
        });
    }

    MailAttachment attachment;
};

TEST_F(MailStoreMindful, ACopyIsUnreadKeepsStarAndBucketAndIsSavedOnce)
{
    setBody(std::nullopt, QStringLiteral("Hello there"), true);
    store.actionEngine().duplicateToMindful(serverId(1));
    ASSERT_THAT(copies(), SizeIs(1));
    // Taken by value because copies() returns a temporary list; a reference into it would dangle
    // after this statement.
    const MailMessage copy = copies()[0];
    // 8 characters for the prefix "mindful-" and 36 for a UUID written without braces.
    EXPECT_EQ(copy.id.size(), 44);
    EXPECT_TRUE(copy.id.startsWith(QStringLiteral("mindful-")));
    EXPECT_EQ(copy.id.mid(8), copy.id.mid(8).toUpper());
    // An id that parsed would tie the copy to a mailbox and UID, and its changes could then be
    // queued for the server.
    EXPECT_FALSE(StoredMessageRef::fromMessageId(copy.id));
    EXPECT_TRUE(copy.unread);
    EXPECT_TRUE(copy.starred);
    EXPECT_EQ(copy.bucketSubId, bucket);
    EXPECT_EQ(copy.sourceMessageId, serverId(1));
    EXPECT_EQ(copy.bodyText, QStringLiteral("Hello there"));
    EXPECT_EQ(copy.attachments.size(), 1);
    EXPECT_FALSE(copy.internetMessageId);
    EXPECT_EQ(store.mindfulRevision(), 1);
    EXPECT_EQ(toastText(), QStringLiteral("Saved to Davivov"));
    // Loaded without waiting, so the save has to be finished when duplicateToMindful returns.
    EXPECT_THAT(MindfulStore::load(), SizeIs(1));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());

    store.actionEngine().duplicateToMindful(serverId(1));
    EXPECT_EQ(toastText(), QStringLiteral("Already in Davivov"));
    // Clears the previous toast, so that an empty toastText() below shows the third call raised
    // none.
    ToastCenter::shared().dismiss();
    store.actionEngine().duplicateToMindful(copy.id); // a copy is never copied
    EXPECT_FALSE(toastText());
    EXPECT_THAT(copies(), SizeIs(1));
}

// One body state of the original and whether the copy should carry it. An empty QString in html or
// text still counts as a value, unlike nullopt. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores.
struct BodyCase {
    const char *name;
    std::optional<QString> html;
    std::optional<QString> text;
    bool loaded;
    bool carried;
};

class MailStoreMindfulBody : public MailStoreMindful, public testing::WithParamInterface<BodyCase> {};

TEST_P(MailStoreMindfulBody, TheBodyIsCarriedOnlyWhenItWasDownloadedAndIsReal)
{
    const BodyCase &c = GetParam();
    setBody(c.html, c.text, c.loaded);
    store.actionEngine().duplicateToMindful(serverId(1));
    ASSERT_THAT(copies(), SizeIs(1));
    const MailMessage copy = copies()[0];
    EXPECT_EQ(copy.bodyLoaded, c.carried);
    // Also checks that an empty body is dropped: in NothingAtAll the original's html has a value,
    // the empty string, yet the copy must have neither.
    EXPECT_EQ(copy.bodyHTML.has_value() || copy.bodyText.has_value(), c.carried);
    // Without a body the attachment list is left empty too, while hasAttachments below stays set.
    EXPECT_EQ(copy.attachments.isEmpty(), !c.carried);
    EXPECT_TRUE(copy.hasAttachments);
    // The stored files follow the copy either way.
    EXPECT_TRUE(AttachmentStore::fileExists(copy.id, attachment.id));
}

// Being loaded is not enough. Empty HTML gives way to the text beside it, but with no text there
// is nothing to carry, and text made up only of a style rule, whatever its letter case, counts as
// no body.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MailStoreMindfulBody,
    testing::Values(BodyCase{"NeverDownloaded", QStringLiteral("<p>Hi</p>"), std::nullopt, false, false},
                    BodyCase{"Html", QStringLiteral("<p>Hi</p>"), std::nullopt, true, true},
                    BodyCase{"EmptyHtmlAndText", QString(), QStringLiteral("Plain words"), true, true},
                    BodyCase{"NothingAtAll", QString(), std::nullopt, true, false},
                    BodyCase{"StyleSheetLeftovers", std::nullopt,
                             QStringLiteral("P { MARGIN: 0; Padding: 0 }"), true,
                             false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailStoreMindful, DeletingACopyRemovesItAndItsFilesButNotTheOriginal)
{
    store.actionEngine().duplicateToMindful(serverId(1));
    const QString copyId = copies()[0].id;
    // Selected first, so that the check below shows removal clears a selection that would name a
    // missing message.
    store.setSelectedMessageId(copyId);
    store.actionEngine().userDelete({copyId});
    EXPECT_THAT(copies(), IsEmpty());
    EXPECT_TRUE(store.message(serverId(1)));
    EXPECT_FALSE(AttachmentStore::fileExists(copyId, attachment.id));
    EXPECT_TRUE(AttachmentStore::fileExists(serverId(1), attachment.id));
    // One step for making the copy and one for removing it.
    EXPECT_EQ(store.mindfulRevision(), 2);
    EXPECT_FALSE(store.selectedMessageId());
    EXPECT_EQ(toastText(), QStringLiteral("Removed from Davivov"));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(MindfulStore::load(), IsEmpty());

    store.actionEngine().deleteMessage(serverId(1) + QStringLiteral("-unknown")); // names nothing: nothing changes
    EXPECT_EQ(store.mindfulRevision(), 2);
}

TEST_F(MailStoreMindful, AnUnreadableDavivovFileRefusesEveryCopy)
{
    // The file is spoiled and then loaded, so the failed read comes before the attempt to copy.
    writeFile(storePath(QStringLiteral("mindful.json")), "not json");
    (void)MindfulStore::load();
    const QList<MailMessage> before = store.messages();
    store.actionEngine().duplicateToMindful(serverId(1));
    // The whole list is compared, so a copy shown in memory but absent from the file would fail
    // here.
    EXPECT_EQ(store.messages(), before);
    EXPECT_EQ(store.mindfulRevision(), 0);
    ASSERT_TRUE(ToastCenter::shared().current());
    EXPECT_EQ(ToastCenter::shared().current()->message,
              QStringLiteral("Couldn't save to Davivov. That file was left unchanged."));
    EXPECT_TRUE(ToastCenter::shared().current()->isError);
    EXPECT_EQ(readFile(storePath(QStringLiteral("mindful.json"))), QByteArray("not json"));
}

} // namespace

} // namespace mail_store_mindful_test
