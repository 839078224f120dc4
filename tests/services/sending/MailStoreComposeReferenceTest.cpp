// The message a reply or forward refers to, kept current in the open draft: a fuller copy and the
// forwarded files arriving after compose opened. The messages here have local ids, so no download
// is attempted and a test lands the files itself, as a finished download would.
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "KeptDrafts.h"
#include "ListMail.h"
#include "TaskOutcome.h"

#include "core/store/AccountStore.h"
#include "core/store/AttachmentStore.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_compose_reference_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

MailAttachment attachment(const char *id, const char *name, bool isInline = false)
{
    return {.id = QString::fromLatin1(id),
            .filename = QString::fromLatin1(name),
            .mimeType = isInline ? QStringLiteral("image/png") : QStringLiteral("application/pdf"),
            .size = 4,
            .isInline = isInline,
            .contentId = isInline ? std::optional<QString>(QStringLiteral("logo")) : std::nullopt};
}

QStringList namesOf(const QList<ComposeAttachment> &attachments)
{
    QStringList names;
    for (const ComposeAttachment &a : attachments)
        names.append(a.filename + u'=' + QString::fromLatin1(a.data));
    return names;
}

class ComposeReference : public testing::Test {
protected:
    void SetUp() override
    {
        Clock::setShared(&clock);
        AccountStore::resetForTests(&secrets);
        (void)KeptDraftStore::first();
        (void)OutboxStore::load();
        store.setAccounts({MailAccount::make({.id = adaAccount, .email = QStringLiteral("ada@example.org")})});
        // Headers and a preview only: the body and the files are still on the server.
        store.setMessages({listMail("ref-fwd", adaAccount, MailFolder::inbox, 60, [](MailMessage &m) {
            m.bodyText.reset();
            m.bodyLoaded = false;
        })});
    }
    void TearDown() override
    {
        AttachmentStore::deleteAll(QStringLiteral("ref-fwd"));
        Clock::setShared(nullptr);
        AccountStore::resetForTests();
        for (const char *file : {"outbox.json", "outbox-attachments", "unsaved-drafts.json"})
            removeStoreFile(storePath(QString::fromLatin1(file)));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.undoSendSeconds"));
    }

    // What a finished download leaves: the body in the cache and the files on disk.
    void landDownload(const QList<std::pair<MailAttachment, QByteArray>> &files)
    {
        QList<MailAttachment> listed;
        for (const auto &[a, data] : files) {
            AttachmentStore::save(QStringLiteral("ref-fwd"), a, data);
            listed.append(a);
        }
        store.updateMessage(store.messagePosition(QStringLiteral("ref-fwd")), [&](MailMessage &m) {
            m.bodyText = QStringLiteral("The whole letter");
            m.bodyLoaded = true;
            m.attachments = listed;
        });
    }
    void hydrate()
    {
        const auto outcome = start(store.sendEngine().hydrateComposeReferenceIfNeeded());
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 5000));
    }
    MailMessage forwarded() const { return *store.message(QStringLiteral("ref-fwd")); }

    TestClock clock;
    FakeAccountSecrets secrets;
    MailStore store{nullptr, [] { return listNow; }};
};

} // namespace

TEST_F(ComposeReference, AForwardGainsTheFilesThatArriveAfterItOpenedOnceAndNeverTheInlineImages)
{
    store.sendEngine().openComposeForward(forwarded());
    ASSERT_EQ(store.composeDraft().kind, ComposeKind::forward);
    EXPECT_THAT(store.composeDraft().attachments, IsEmpty());

    // Two different files that share a name and a size are both offered.
    landDownload({{attachment("a1", "report.pdf"), "AAAA"},
                  {attachment("a2", "report.pdf"), "BBBB"},
                  {attachment("logo", "logo.png", true), "PNG!"}});
    hydrate();
    EXPECT_EQ(store.composeDraft().referenceMessage->bodyText, QStringLiteral("The whole letter"));
    // The same key twice: the second is kept too, since only what the draft held before counts.
    EXPECT_THAT(namesOf(store.composeDraft().attachments),
                ElementsAre(QStringLiteral("report.pdf=AAAA"), QStringLiteral("report.pdf=BBBB")));

    // Hydrating again adds nothing already there.
    hydrate();
    EXPECT_EQ(store.composeDraft().attachments.size(), 2);
}

TEST_F(ComposeReference, AForwardedFileTheUserRemovedStaysRemoved)
{
    landDownload({{attachment("a1", "report.pdf"), "AAAA"}, {attachment("a3", "notes.txt"), "NOTE"}});
    store.sendEngine().openComposeForward(forwarded());
    ASSERT_EQ(store.composeDraft().attachments.size(), 2);

    ComposeDraft edited = store.composeDraft();
    edited.attachments.removeFirst();
    store.setComposeDraft(edited);
    hydrate();
    EXPECT_THAT(namesOf(store.composeDraft().attachments), ElementsAre(QStringLiteral("notes.txt=NOTE")));
}

// The draft leaves compose and comes back: the file the user removed is still not offered again.
TEST_F(ComposeReference, AForwardedFileTheUserRemovedStaysRemovedWhenTheDraftComesBack)
{
    const QList<std::pair<const char *, std::function<void()>>> returns{
        {"undo-send",
         [&] {
             FeatureSettings::setUndoSendSeconds(5);
             store.sendEngine().beginSendCompose();
             ASSERT_TRUE(QTest::qWaitFor([&] { return store.sendEngine().pendingUndoSend().has_value(); }, 5000));
             store.sendEngine().undoPendingSend();
         }},
        {"a kept draft reopened",
         [&] {
             store.sendEngine().openCompose(); // keeps the forward on this computer
             store.sendEngine().closeComposeAfterQueue(true);
         }},
        {"a failed save", [&] {
             store.sendEngine().saveDraft(store.composeDraft()); // no password: the upload fails and the draft comes back
             ASSERT_TRUE(QTest::qWaitFor([&] { return store.showCompose(); }, 5000));
         }},
    };
    landDownload({{attachment("a1", "report.pdf"), "AAAA"}, {attachment("a3", "notes.txt"), "NOTE"}});
    for (const auto &[name, comeBack] : returns) {
        SCOPED_TRACE(name);
        store.sendEngine().openComposeForward(forwarded());
        ComposeDraft edited = store.composeDraft();
        edited.to = QStringLiteral("bob@example.org");
        edited.attachments.removeFirst();
        store.setComposeDraft(edited);
        store.setShowCompose(false);

        comeBack();
        ASSERT_EQ(store.composeDraft().kind, ComposeKind::forward);
        ASSERT_EQ(store.composeDraft().to, QStringLiteral("bob@example.org"));
        hydrate();
        EXPECT_THAT(namesOf(store.composeDraft().attachments), ElementsAre(QStringLiteral("notes.txt=NOTE")));
        store.sendEngine().closeComposeAfterQueue(false);
        takeKeptDrafts();
    }
}

TEST_F(ComposeReference, AReplyWhoseMessageLeftTheCacheKeepsItsOwnCopy)
{
    landDownload({});
    store.sendEngine().openCompose(forwarded());
    ASSERT_EQ(store.composeDraft().kind, ComposeKind::reply);
    const MailMessage held = *store.composeDraft().referenceMessage;

    store.setMessages({});
    hydrate();
    ASSERT_TRUE(store.composeDraft().referenceMessage);
    EXPECT_EQ(*store.composeDraft().referenceMessage, held);
    EXPECT_THAT(store.composeDraft().attachments, IsEmpty());
}

TEST_F(ComposeReference, ANewMessageHasNothingToHydrate)
{
    landDownload({{attachment("a1", "report.pdf"), "AAAA"}});
    store.sendEngine().openCompose();
    hydrate();
    EXPECT_FALSE(store.composeDraft().referenceMessage);
    EXPECT_THAT(store.composeDraft().attachments, IsEmpty());
}

// A draft saved by an earlier version names its original lower-cased; the original now keeps the
// capitals it arrived with. Editing the draft still finds the message it answers.
TEST_F(ComposeReference, AnEditedDraftFindsItsOriginalWhateverTheLetterCaseOfTheStoredIds)
{
    const MailMessage original = listMail("original", adaAccount, MailFolder::inbox, 90, [](MailMessage &m) {
        m.internetMessageId = QStringLiteral("Orig.AbC-1@Host.Example");
    });
    const MailMessage draft = listMail("draft", adaAccount, MailFolder::drafts, 30, [](MailMessage &m) {
        m.subject = QStringLiteral("Re: About original");
        m.inReplyTo = QStringLiteral("orig.abc-1@host.example");
    });
    store.setMessages({original, draft});
    store.sendEngine().editDraft(draft);
    ASSERT_TRUE(store.composeDraft().referenceMessage);
    EXPECT_EQ(store.composeDraft().referenceMessage->id, original.id);
    EXPECT_EQ(store.composeDraft().kind, ComposeKind::reply);
}

} // namespace mail_store_compose_reference_test
