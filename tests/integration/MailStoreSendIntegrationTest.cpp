// The store's send road through the real Postfix into Dovecot, and its draft saves into Dovecot's
// Drafts: what arrives is read back through doveadm.
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "ServerAccount.h"
#include "SilentListener.h"
#include "StoreFlush.h"
#include "TaskOutcome.h"
#include "TestMailServers.h"

#include "core/access/IMAPAccess.h"
#include "core/mime/MIMEParser.h"
#include "core/mime/OutgoingBody.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/KeptDraftStore.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"
#include "services/sending/SendEngine.h"
#include "services/state/ToastCenter.h"

#include <gmock/gmock.h>

#include <QTcpServer>
#include <QTest>

namespace mail_store_send_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

bool waitFor(const std::function<bool()> &condition, int milliseconds = 30000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

class MailStoreSendIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        clean();
        (void)OutboxStore::load();
        FeatureSettings::setUndoSendSeconds(0);
        me = servers().createUser();
        account = serverAccount(servers(), me);
        ASSERT_FALSE(AccountStore::setPassword(me.password, account, {account}).has_value());
        store.setAccounts({account});
    }
    void TearDown() override
    {
        waitFor([&] { return store.sendEngine().outboxSendInFlight().isEmpty(); });
        // Each delivered send syncs its account on a later turn: without accounts those syncs end
        // at once, and the store goes only after the ones already running.
        store.setAccounts({});
        waitFor([&] { return !store.isSyncing(); });
        AccountStore::resetForTests();
        clean();
    }
    static void clean()
    {
        removeStoreFile(storePath(QStringLiteral("outbox.json")));
        removeStoreFile(storePath(QStringLiteral("unsaved-drafts.json")));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.undoSendSeconds"));
    }

    // The messages of the user's INBOX in arrival order, once `count` have arrived.
    static QList<QByteArray> inbox(const TestUser &user, int count) { return servers().arrivedMessages(user, count); }
    static QString header(const QByteArray &raw, const char *name)
    {
        const auto split = MIMEParser::splitRawMessage(raw);
        return split ? MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()) : QString();
    }

    ComposeDraft newDraft(const QString &to, const QString &subject)
    {
        ComposeDraft d;
        d.accountId = account.id;
        d.to = to;
        d.subject = subject;
        d.body = QStringLiteral("Hello");
        return d;
    }
    void send(const ComposeDraft &d)
    {
        store.setComposeDraft(d);
        const auto outcome = start(store.sendEngine().sendCompose());
        ASSERT_TRUE(waitFor([&] { return outcome->done(); }));
    }
    MailMessage received(const QString &from, const QString &to, const QString &cc = {})
    {
        MailMessage m;
        m.id = QStringLiteral("original");
        m.accountId = account.id;
        m.fromName = QStringLiteral("Sender");
        m.fromEmail = from;
        m.to = to;
        m.cc = cc;
        m.subject = QStringLiteral("Plans");
        m.bodyText = QStringLiteral("Shall we?");
        m.bodyLoaded = true;
        return m;
    }

    // The user's Sent as the window shows it.
    QList<MailMessage> sentInWindow(const QString &subject) const
    {
        QList<MailMessage> found;
        for (const MailMessage &message : store.messages())
            if (message.folder == MailFolder::sent && message.subject == subject)
                found.append(message);
        return found;
    }
    static QByteArray withLineFeeds(QByteArray raw) { return raw.replace("\r\n", "\n"); }
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    FakeAccountSecrets secrets;
    TestUser me;
    MailAccount account;
    MailStore store{nullptr};
};

} // namespace

// The original comes from the server through a sync, as a user's mail does; its ids keep their
// capitals on the way into the cache and out again in the reply.
TEST_F(MailStoreSendIntegration, AReplyToSyncedMailCarriesTheOriginalIdsByteForByte)
{
    const TestUser bob = servers().createUser();
    const QByteArray original = "From: Bob <" + bob.address.toUtf8() + ">\r\nTo: " + me.address.toUtf8()
        + "\r\nSubject: Plans\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n"
          "Message-ID: <AbC.dEf-42@Mixed.Example>\r\nReferences: <Root.ID@Mixed.Example>\r\n\r\nShall we?\r\n";
    const QString id = StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, original));
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    // The body follows the sync; once it is in, no download is left running past the test.
    ASSERT_TRUE(waitFor([&] { return store.message(id) && store.message(id)->bodyLoaded; }));
    store.sendEngine().openCompose(*store.message(id));
    send(store.composeDraft());

    const QList<QByteArray> arrived = inbox(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "in-reply-to").toStdString(), "<AbC.dEf-42@Mixed.Example>");
    EXPECT_EQ(header(arrived.first(), "references").toStdString(), "<Root.ID@Mixed.Example> <AbC.dEf-42@Mixed.Example>");
    EXPECT_THAT(store.outbox(), IsEmpty());
}

TEST_F(MailStoreSendIntegration, ReplyAllLeavesOutTheUsersOwnAddress)
{
    const TestUser bob = servers().createUser();
    const TestUser carol = servers().createUser();
    store.setMessages({received(bob.address, QStringLiteral("Me <%1>, %2").arg(me.address.toUpper(), carol.address))});
    store.sendEngine().openComposeReplyAll(store.messages().first());
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("Sender <%1>, %2").arg(bob.address, carol.address));
    send(store.composeDraft());

    EXPECT_EQ(inbox(bob, 1).size(), 1);
    EXPECT_EQ(inbox(carol, 1).size(), 1);
    EXPECT_THAT(servers().subjects(me, QStringLiteral("INBOX")), IsEmpty());
}

TEST_F(MailStoreSendIntegration, BlindCopiesArriveAndNoHeaderNamesThem)
{
    const TestUser bob = servers().createUser();
    const TestUser hidden = servers().createUser();
    ComposeDraft d = newDraft(bob.address, QStringLiteral("With a blind copy"));
    d.bcc = hidden.address;
    send(d);
    for (const TestUser &user : {bob, hidden}) {
        const QList<QByteArray> arrived = inbox(user, 1);
        ASSERT_EQ(arrived.size(), 1);
        // The servers' own trace lines name the envelope recipient; none of the message's does.
        const QByteArray &raw = arrived.first();
        EXPECT_EQ(header(raw, "subject"), QStringLiteral("With a blind copy"));
        EXPECT_EQ(header(raw, "to"), bob.address);
        for (const char *name : {"cc", "bcc", "from", "reply-to"})
            EXPECT_FALSE(header(raw, name).contains(hidden.address, Qt::CaseInsensitive)) << name;
    }
}

TEST_F(MailStoreSendIntegration, UndoInsideTheWindowSendsNothing)
{
    const TestUser bob = servers().createUser();
    FeatureSettings::setUndoSendSeconds(30);
    send(newDraft(bob.address, QStringLiteral("Taken back")));
    ASSERT_TRUE(store.sendEngine().pendingUndoSend());
    store.sendEngine().undoPendingSend();
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("Taken back"));

    // A later message is the only one to arrive.
    FeatureSettings::setUndoSendSeconds(0);
    store.sendEngine().closeComposeAfterQueue(false);
    send(newDraft(bob.address, QStringLiteral("Marker")));
    const QList<QByteArray> arrived = inbox(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "subject"), QStringLiteral("Marker"));
}

TEST_F(MailStoreSendIntegration, DueItemsGoInOrderAndAFailureDoesNotStopThePass)
{
    const TestUser bob = servers().createUser();
    const Date now = Date::now();
    QList<OutboxItem> items;
    for (const char *subject : {"First", "Fails", "Third"}) {
        OutboxItem item = *store.sendEngine().prepareOutgoing(newDraft(bob.address, QString::fromLatin1(subject)));
        item.sendAt = now.addingSeconds(-60 + 10 * items.size());
        items.append(item);
    }
    items[1].accountId = QUuid::createUuid(); // its account is gone
    // Stored out of order: the Outbox orders by send time.
    for (const int i : {2, 0, 1})
        OutboxStore::add(items[i]);
    store.setOutbox(OutboxStore::load());
    const auto pass = start(store.sendEngine().processDueOutbox(now));
    ASSERT_TRUE(waitFor([&] { return pass->done(); }, 60000));

    const QList<QByteArray> arrived = inbox(bob, 2);
    ASSERT_EQ(arrived.size(), 2);
    EXPECT_EQ(header(arrived[0], "subject"), QStringLiteral("First"));
    EXPECT_EQ(header(arrived[1], "subject"), QStringLiteral("Third"));
    ASSERT_EQ(store.outbox().size(), 1);
    EXPECT_EQ(store.outbox().first().id, items[1].id);
    EXPECT_EQ(store.outbox().first().state, OutboxState::failed);
}

// A pass collects its due items once; one of them sent by Send now while the pass is busy with an
// earlier one is not handed to the server a second time when the pass reaches it.
TEST_F(MailStoreSendIntegration, AnItemSentNowDuringAPassIsDeliveredOnce)
{
    const TestUser bob = servers().createUser();
    // The pass's first item goes to a server that never greets, until the test lets it fail.
    SilentListener silent;
    ASSERT_TRUE(silent.listen());
    MailAccount stuck = account;
    stuck.id = QUuid::createUuid();
    stuck.smtpHost = QStringLiteral("127.0.0.1");
    stuck.smtpPort = silent.port();
    store.setAccounts({account, stuck});
    ASSERT_FALSE(AccountStore::setPassword(me.password, stuck, {account, stuck}).has_value());

    const Date now = Date::now();
    OutboxItem first = *store.sendEngine().prepareOutgoing(newDraft(bob.address, QStringLiteral("Held")));
    first.accountId = stuck.id;
    first.sendAt = now.addingSeconds(-20);
    OutboxItem second = *store.sendEngine().prepareOutgoing(newDraft(bob.address, QStringLiteral("Once")));
    second.sendAt = now.addingSeconds(-10);
    OutboxStore::add(first);
    OutboxStore::add(second);
    store.setOutbox(OutboxStore::load());

    const auto pass = start(store.sendEngine().processDueOutbox(now));
    ASSERT_TRUE(waitFor([&] { return !silent.held().isEmpty(); }));
    const auto sentNow = start(store.sendEngine().sendOutboxItemNow(second.id));
    ASSERT_TRUE(waitFor([&] { return sentNow->done(); }, 60000));
    ASSERT_EQ(store.outbox().size(), 1);
    silent.dropAll();
    ASSERT_TRUE(waitFor([&] { return pass->done(); }, 60000));

    // A marker sent afterwards arrives behind whatever the pass sent.
    send(newDraft(bob.address, QStringLiteral("Marker")));
    const QList<QByteArray> arrived = inbox(bob, 2);
    ASSERT_EQ(arrived.size(), 2);
    EXPECT_EQ(header(arrived[0], "subject"), QStringLiteral("Once"));
    EXPECT_EQ(header(arrived[1], "subject"), QStringLiteral("Marker"));
    ASSERT_EQ(store.outbox().size(), 1);
    EXPECT_EQ(store.outbox().first().id, first.id);
}

TEST_F(MailStoreSendIntegration, ASavedDraftLandsInDraftsMarkedDraftAndSeen)
{
    const QByteArray older = "From: " + me.address.toUtf8() + "\r\nTo: bob@example.test\r\nSubject: Older draft\r\n"
                             "Date: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <older@example.test>\r\n\r\nDraft.\r\n";
    const quint32 uid = servers().deliver(me, older, QStringLiteral("Drafts"), {QStringLiteral("\\Draft")});
    MailMessage stored;
    stored.id = StoredMessageRef::makeId(account.id, MailFolder::drafts, uid);
    stored.accountId = account.id;
    stored.folder = MailFolder::drafts;
    stored.to = QStringLiteral("bob@example.test");
    stored.subject = QStringLiteral("Older draft");
    stored.bodyText = QStringLiteral("Draft.");
    store.setMessages({stored});
    store.sendEngine().editDraft(stored);
    ComposeDraft edited = store.composeDraft();
    EXPECT_EQ(edited.sourceDraftMessageId, stored.id);
    edited.subject = QStringLiteral("Newer draft");
    store.sendEngine().saveDraft(edited);
    EXPECT_FALSE(store.showCompose());

    ASSERT_TRUE(waitFor([&] { return ToastCenter::shared().current()
                                  && ToastCenter::shared().current()->message == QStringLiteral("Draft saved"); }));
    const QMap<quint32, QString> subjects = servers().subjects(me, QStringLiteral("Drafts"));
    const quint32 newer = subjects.key(QStringLiteral("Newer draft"));
    ASSERT_NE(newer, 0u);
    EXPECT_THAT(servers().flags(me, QStringLiteral("Drafts")).value(newer),
                UnorderedElementsAre(QStringLiteral("\\Draft"), QStringLiteral("\\Seen")));
    // The copy on this computer went once the server held the draft.
    EXPECT_FALSE(KeptDraftStore::first());
}

TEST_F(MailStoreSendIntegration, ADraftTheServerRefusesIsKeptBesideABusyCompose)
{
    ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("not-the-password"), account, {account}).has_value());
    store.sendEngine().saveDraft(newDraft(QStringLiteral("bob@example.test"), QStringLiteral("Refused")));
    store.setComposeDraft(newDraft(QString(), QStringLiteral("Busy with another")));
    store.setShowCompose(true);
    ASSERT_TRUE(waitFor([&] { return store.errorMessage().has_value(); }));
    EXPECT_TRUE(store.errorMessage()->startsWith(QStringLiteral("Couldn't save draft: ")));
    EXPECT_TRUE(store.errorMessage()->endsWith(QStringLiteral(" The letter was kept on this computer.")));
    const std::optional<KeptDraftStore::KeptDraft> kept = KeptDraftStore::first();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->draft.subject, QStringLiteral("Refused"));
    EXPECT_THAT(servers().subjects(me, QStringLiteral("Drafts")), IsEmpty());
}

// A reply as it reaches the other side: addressed to the sender by name, its plain part quoting
// behind markers with the links' addresses, its HTML part in a blockquote, under the very line the
// compose window showed.
TEST_F(MailStoreSendIntegration, AReplyArrivesAsTheComposeWindowShowedIt)
{
    const TestUser bob = servers().createUser();
    const QByteArray original = "From: Bob Example <" + bob.address.toUtf8() + ">\r\nTo: " + me.address.toUtf8()
        + "\r\nSubject: The site\r\nDate: Sat, 19 Dec 2026 08:54:00 +0000\r\nMessage-ID: <site@example.test>\r\n"
          "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
          "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the site.\r\nSecond line.\r\n"
          "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
          "<p>See the <a href=\"https://example.test/site\">site</a>.</p><p>Second line.</p>\r\n--b--\r\n";
    const QString id = StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, original));
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_TRUE(waitFor([&] { return store.message(id) && store.message(id)->bodyLoaded; }));
    store.sendEngine().openCompose(*store.message(id));
    EXPECT_EQ(store.composeDraft().to, QStringLiteral("Bob Example <%1>").arg(bob.address));
    // The line the compose window shows over the quote.
    const QString shown = OutgoingBody::replyAttribution(*store.message(id));
    EXPECT_THAT(shown.toStdString(), testing::MatchesRegex("On Dec 19, 2026, .*, Bob Example wrote:"));
    ComposeDraft d = store.composeDraft();
    d.body = QStringLiteral("Sounds good.");
    send(d);

    const QList<QByteArray> arrived = inbox(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived.first(), "to"), QStringLiteral("Bob Example <%1>").arg(bob.address));
    const ParsedEmail parsed = MIMEParser::parse(arrived.first());
    ASSERT_TRUE(parsed.textBody && parsed.htmlBody);
    QString plain = *parsed.textBody;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString expected =
        QStringLiteral("Sounds good.\n\n") + shown + QStringLiteral("\n> See the site <https://example.test/site>.\n> Second line.");
    EXPECT_EQ(plain.toStdString(), expected.toStdString());
    EXPECT_THAT(parsed.htmlBody->toStdString(), testing::HasSubstr(">" + OutgoingBody::escapeHTML(shown).toStdString() + "</p><blockquote"));
    EXPECT_THAT(parsed.htmlBody->toStdString(), testing::Not(testing::HasSubstr("<pre")));
}

// Dovecot files nothing itself: the copy in Sent is ours, read and exactly what Postfix delivered.
TEST_F(MailStoreSendIntegration, ASentMessageIsKeptInSentOnceAndTheWindowShowsItAfterTheNextSync)
{
    const TestUser bob = servers().createUser();
    ComposeDraft d = newDraft(bob.address, QStringLiteral("Kept in Sent"));
    d.body = QStringLiteral("Hello\n.a line with a dot\nGr\u00fc\u00dfe");
    send(d);
    const QList<QByteArray> arrived = inbox(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    // Waited for with the event loop running, which the copy needs.
    ASSERT_TRUE(waitFor([&] { return !servers().subjects(me, QStringLiteral("Sent")).isEmpty(); }))
        << "banner: " << store.errorMessage().value_or(QString()).toStdString();
    const QList<QByteArray> kept = servers().arrivedMessages(me, 1, QStringLiteral("Sent"));
    ASSERT_EQ(kept.size(), 1);
    // The next sync brings it into the window's Sent, read.
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    const QList<MailMessage> shown = sentInWindow(QStringLiteral("Kept in Sent"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown.first().unread);
    // The delivery only put its trace lines in front.
    EXPECT_TRUE(withLineFeeds(arrived.first()).endsWith(withLineFeeds(kept.first())))
        << kept.first().toStdString() << "\n----\n" << arrived.first().toStdString();
    EXPECT_EQ(header(kept.first(), "message-id"), header(arrived.first(), "message-id"));
    const QMap<quint32, QStringList> flags = servers().flags(me, QStringLiteral("Sent"));
    ASSERT_EQ(flags.size(), 1);
    EXPECT_THAT(flags.first(), Contains(QStringLiteral("\\Seen")));
    EXPECT_FALSE(store.errorMessage().has_value()) << store.errorMessage()->toStdString();
}

// Gmail and Outlook file submitted mail themselves; the Message-ID tells that the copy is there.
// A second filing of one message stands in for such a server.
TEST_F(MailStoreSendIntegration, AMessageTheServerFiledItselfIsNotStoredAgain)
{
    const auto raw = [](const char *id, const char *subject) -> QByteArray {
        return "From: me@example.test\r\nTo: bob@example.test\r\nSubject: " + QByteArray(subject)
            + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: " + QByteArray(id) + "\r\n\r\nHi.\r\n";
    };
    servers().deliver(me, raw("<filed.by-server@example.test>", "Filed by the server"), QStringLiteral("Sent"));
    const MailAuthSession auth = MailAuthSession::password(me.password);
    const auto file = [&](const char *id, const char *subject) {
        std::function<QByteArray()> message = [raw, id, subject] { return raw(id, subject); };
        const auto outcome = start(store.imap().fileSentCopy(account, auth, QString::fromLatin1(id), message));
        EXPECT_TRUE(waitFor([&] { return outcome->done(); }));
        EXPECT_FALSE(outcome->error) << outcome->error->errorDescription().toStdString();
        return outcome->value.value_or(true);
    };
    EXPECT_FALSE(file("<filed.by-server@example.test>", "Filed by the server"));
    EXPECT_TRUE(file("<ours@example.test>", "Ours"));
    EXPECT_FALSE(file("<ours@example.test>", "Ours"));
    EXPECT_THAT(servers().subjects(me, QStringLiteral("Sent")).values(),
                testing::UnorderedElementsAre(QStringLiteral("Filed by the server"), QStringLiteral("Ours")));
}

// With the incoming server out of reach the mail still leaves; the banner says its copy is missing.
TEST_F(MailStoreSendIntegration, ACopyThatCannotBeKeptLeavesTheMailDeliveredAndSaysSo)
{
    const TestUser bob = servers().createUser();
    MailAccount unreachable = account;
    unreachable.imapHost = QStringLiteral("127.0.0.1");
    unreachable.imapPort = closedPort();
    store.setAccounts({unreachable});
    // How often the banner came to say so.
    int banners = 0;
    bool shown = false;
    QObject::connect(&store, &MailState::statusChanged, [&] {
        const bool now = store.errorMessage()
            && store.errorMessage()->startsWith(QStringLiteral("The message was sent, but its copy couldn't be saved in Sent: "));
        banners += now && !shown;
        shown = now;
    });
    send(newDraft(bob.address, QStringLiteral("Delivered anyway")));
    EXPECT_EQ(inbox(bob, 1).size(), 1);
    EXPECT_THAT(store.outbox(), IsEmpty());
    ASSERT_TRUE(waitFor([&] { return banners > 0; }));
    ASSERT_TRUE(waitFor([&] { return !store.isSyncing(); }));
    EXPECT_EQ(banners, 1);
    EXPECT_THAT(servers().subjects(me, QStringLiteral("Sent")), IsEmpty());
}

// The store may close while the copy waits on a server that never greets: the copy ends with it,
// quietly, and the delivered mail stays delivered.
TEST_F(MailStoreSendIntegration, AStoreClosedWhileItsCopyWaitsEndsTheCopyQuietly)
{
    const TestUser bob = servers().createUser();
    SilentListener silent;
    ASSERT_TRUE(silent.listen());
    MailAccount stalled = account;
    stalled.imapHost = QStringLiteral("127.0.0.1");
    stalled.imapPort = silent.port();
    auto closing = std::make_unique<MailStore>(nullptr);
    closing->setAccounts({stalled});
    closing->setComposeDraft(newDraft(bob.address, QStringLiteral("Closed mid-copy")));
    const auto outcome = start(closing->sendEngine().sendCompose());
    ASSERT_TRUE(waitFor([&] { return outcome->done(); }));
    ASSERT_TRUE(waitFor([&] { return !silent.held().isEmpty(); }));
    closing.reset();
    EXPECT_EQ(inbox(bob, 1).size(), 1);
    EXPECT_THAT(servers().subjects(me, QStringLiteral("Sent")), IsEmpty());
}

} // namespace mail_store_send_integration_test
