// The store's mail that goes beyond compose, through the real Postfix into Dovecot and read back
// through doveadm: the unsubscribe mail of a list, the hand-off of a message to a bot's address,
// and "Archive all" moving a sender's inbox mail on the server.
#include "services/store/MailStore.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "KeptSettings.h"
#include "ServerAccount.h"
#include "StoreFlush.h"
#include "TaskOutcome.h"
#include "TestMailServers.h"

#include "core/mime/MIMEParser.h"
#include "core/text/MIMECharsets.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "core/store/MutationQueueStore.h"
#include "core/store/UnsubscribedSenderStore.h"
#include "platform/UserDefaults.h"
#include "services/actions/ActionEngine.h"
#include "services/state/ToastCenter.h"
#include "services/workspace/TarnBotRosterStore.h"

#include <gmock/gmock.h>

#include <QTest>

namespace unsubscribe_and_bot_mail_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

bool waitFor(const std::function<bool()> &condition, int milliseconds = 60000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

QString header(const QByteArray &raw, const char *name)
{
    const auto split = MIMEParser::splitRawMessage(raw);
    return split ? MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()) : QString();
}

class UnsubscribeAndBotMail : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        for (const char *file : {"pending-mutations.json", "messages.json", "accounts.json"})
            removeStoreFile(storePath(QString::fromLatin1(file)));
        (void)MutationQueueStore::load();
        for (const QString &key : {unsubscribed, muted, roster, selected})
            UserDefaults::standard().remove(key);
        me = servers().createUser();
        account = serverAccount(servers(), me);
        ASSERT_FALSE(AccountStore::setPassword(me.password, account, {account}).has_value());
        store.setAccounts({account});
        store.setUnsubscribedSenders({});
        ToastCenter::shared().dismiss();
    }
    void TearDown() override
    {
        store.setAccounts({});
        waitFor([&] { return !store.isSyncing(); });
        ToastCenter::shared().dismiss();
        AccountStore::resetForTests();
    }

    MailMessage newsletter(const QString &header) const
    {
        MailMessage m;
        m.id = QStringLiteral("newsletter");
        m.accountId = account.id;
        m.fromName = QStringLiteral("Weekly News");
        m.fromEmail = QStringLiteral("News@Lists.Example");
        m.subject = QStringLiteral("Issue 12");
        m.listUnsubscribe = header;
        return m;
    }
    QString toastText() const
    {
        const auto &toast = ToastCenter::shared().current();
        return toast ? toast->message : QString();
    }

    const QString unsubscribed = QStringLiteral("tavixmail.unsubscribedSenders");
    const QString muted = QStringLiteral("tavixmail.mutedSenders");
    const QString roster = QStringLiteral("tavixmail.tarnBots");
    const QString selected = QStringLiteral("tavixmail.tarnBot.selectedId");
    KeptSettings kept{unsubscribed, muted, roster, selected};
    FakeAccountSecrets secrets;
    TestUser me;
    MailAccount account;
    MailStore store{nullptr};
};

} // namespace

TEST_F(UnsubscribeAndBotMail, TheUnsubscribeMailGoesToTheListAloneWithTheLinksSubject)
{
    const TestUser list = servers().createUser();
    const TestUser bystander = servers().createUser();
    // The link's other fields name more recipients and a body: none of them is used.
    const QString link = QStringLiteral("mailto:") + list.address
        + QStringLiteral("?subject=Remove%20me%20%E2%9C%93%20%C3%A9t%C3%A9&cc=") + bystander.address
        + QStringLiteral("&body=please");
    store.unsubscribe(newsletter(QStringLiteral("<") + link + u'>'));
    ASSERT_TRUE(waitFor([&] { return store.unsubscribePending().isEmpty(); }));
    EXPECT_EQ(toastText(), QStringLiteral("Unsubscribed from Weekly News"));
    EXPECT_EQ(store.unsubscribedSenders(), QSet<QString>{QStringLiteral("news@lists.example")});
    EXPECT_EQ(UnsubscribedSenderStore::all(), QSet<QString>{QStringLiteral("news@lists.example")});

    const QList<QByteArray> arrived = servers().arrivedMessages(list, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(MIMECharsets::decodeRFC2047Words(header(arrived.first(), "Subject")),
              QStringLiteral("Remove me \u2713 \u00E9t\u00E9"));
    EXPECT_EQ(header(arrived.first(), "To"), list.address);
    EXPECT_TRUE(header(arrived.first(), "Cc").isEmpty());
    const ParsedEmail parsed = MIMEParser::parse(arrived.first());
    EXPECT_EQ(parsed.textBody.value_or(QString()).trimmed(), QStringLiteral("unsubscribe"));
    EXPECT_FALSE(parsed.htmlBody);
    EXPECT_THAT(servers().subjects(bystander, QStringLiteral("INBOX")), IsEmpty());
}

TEST_F(UnsubscribeAndBotMail, ArchiveAllMovesTheSendersInboxMailOnTheServer)
{
    QList<MailMessage> messages;
    const auto deliver = [&](const QByteArray &from, const QByteArray &subject, MailFolder folder, const QString &mailbox) {
        const QByteArray raw = "From: " + from + "\r\nTo: " + me.address.toUtf8() + "\r\nSubject: " + subject
            + "\r\nMessage-ID: <" + subject.toLower().replace(' ', '-') + "@lists.example>\r\n\r\nBody\r\n";
        const quint32 uid = servers().deliver(me, raw, mailbox);
        MailMessage m;
        m.id = StoredMessageRef::makeId(account.id, folder, uid);
        m.accountId = account.id;
        m.folder = folder;
        m.fromEmail = QString::fromUtf8(from);
        m.subject = QString::fromUtf8(subject);
        messages.append(m);
    };
    deliver("News@Lists.Example", "Issue 1", MailFolder::inbox, QStringLiteral("INBOX"));
    deliver("news@lists.example", "Issue 2", MailFolder::inbox, QStringLiteral("INBOX"));
    deliver("ada@example.test", "From Ada", MailFolder::inbox, QStringLiteral("INBOX"));
    deliver("news@lists.example", "Issue 0", MailFolder::archive, QStringLiteral("Archive"));
    store.setMessages(messages);

    store.archiveAllFrom(QStringLiteral("news@lists.example"));
    EXPECT_EQ(toastText(), QStringLiteral("Archived 2 and muted news@lists.example"));
    flushJournal(store);
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_THAT(servers().subjects(me, QStringLiteral("INBOX")).values(), ElementsAre(QStringLiteral("From Ada")));
    EXPECT_THAT(servers().subjects(me, QStringLiteral("Archive")).values(),
                UnorderedElementsAre(QStringLiteral("Issue 0"), QStringLiteral("Issue 1"), QStringLiteral("Issue 2")));
}

TEST_F(UnsubscribeAndBotMail, ABotGetsTheNoteTheHeaderBlockAndTheSnippetUnderTheNotesFirstLine)
{
    const TestUser botUser = servers().createUser();
    const TarnBotTarget bot{QUuid::createUuid(), QStringLiteral("Filing Bot"), QStringLiteral("  ") + botUser.address, {}};
    TarnBotRosterStore::save({bot});
    MailMessage message = newsletter({});
    message.fromName = QStringLiteral("Ada");
    message.fromEmail = QStringLiteral("ada@example.test");
    message.subject = QStringLiteral("Invoice");
    message.bodyText = QStringLiteral("Please pay by Friday.");
    store.beginTarnBotDispatch(message, std::nullopt);
    ASSERT_TRUE(store.grokDispatchDraft());

    const QString note = QStringLiteral("  File\u0007 this under taxes\nand remind me Monday  ");
    const auto outcome = start(store.sendTarnBotDispatch(*store.grokDispatchDraft(), bot, note));
    ASSERT_TRUE(waitFor([&] { return outcome->done(); }));
    ASSERT_TRUE(outcome->value);
    EXPECT_EQ(*outcome->value, std::nullopt) << outcome->value->value_or(QString()).toStdString();
    EXPECT_EQ(toastText(), QStringLiteral("Sent to Filing Bot"));
    EXPECT_EQ(TarnBotRosterStore::selectedId(), bot.id);

    const QList<QByteArray> arrived = servers().arrivedMessages(botUser, 1);
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(MIMECharsets::decodeRFC2047Words(header(arrived.first(), "Subject")), QStringLiteral("File this under taxes"));
    const QString body = QString::fromUtf8(arrived.first());
    EXPECT_TRUE(body.contains(QStringLiteral("and remind me Monday"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Forwarded snippet from Tavix Mail")));
    EXPECT_TRUE(body.contains(QStringLiteral("From: Ada <ada@example.test>")));
    EXPECT_TRUE(body.contains(QStringLiteral("Please pay by Friday.")));
}

} // namespace unsubscribe_and_bot_mail_integration_test
