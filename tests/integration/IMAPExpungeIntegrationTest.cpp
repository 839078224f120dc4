// The expunge check against the real Dovecot: what doveadm removed is reported, what is still
// there is not, and a mailbox whose UIDVALIDITY changed is left alone.
#include "core/access/ExpungeCheck.h"

#include "core/store/MailboxValidityStore.h"
#include "TestMailServers.h"

#include <gmock/gmock.h>

namespace imap_expunge_integration_test {

using namespace tavix;
using namespace tavix::test;
using Gone = QMap<MailFolder, QSet<qint64>>;

namespace {

// Each test creates a user, delivers mail while noting the UIDs, and changes the mailbox on the
// server without the client's knowledge. It then passes the noted UIDs to check() as if they were
// cached and compares the returned map of vanished UIDs by folder. The second test also depends on
// state outside the client: a UIDVALIDITY saved under the account's id, which must be stored
// before the server's value is changed.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// Over STARTTLS, so both ways of securing the session meet the real server across these tests.
MailAccount accountOf(const TestUser &user)
{
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = user.address,
                              .imapHost = servers().host,
                              .imapPort = servers().imap});
}

QByteArray message(int index)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: Message " + QByteArray::number(index)
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nBody " + QByteArray::number(index) + ".\r\n";
}

// Every call logs in with a new client and expects the connection to be closed when the check
// returns. The expectation is non-fatal because a fatal one returns without a value and cannot be
// used in this function.
Gone check(const TestUser &user, const MailAccount &account, const QMap<MailFolder, QList<qint64>> &cached)
{
    IMAPClient client;
    const Gone gone = ExpungeCheck::expungedCachedUIDs(client, account, MailAuthSession::password(user.password), cached);
    EXPECT_FALSE(client.isConnected());
    return gone;
}

class IMAPExpungeIntegration : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so unreachable servers give this
    // one message.
    void SetUp() override { ASSERT_NO_THROW(servers()) << "the test mail servers are not running"; }
};

} // namespace

TEST_F(IMAPExpungeIntegration, FindsWhatDoveadmExpungedAndChangesNothing)
{
    const TestUser user = servers().createUser();
    const MailAccount account = accountOf(user);
    QList<qint64> inbox;
    for (int i = 1; i <= 4; ++i)
        inbox.append(servers().deliver(user, message(i)));
    const QList<qint64> sent{servers().deliver(user, message(5), QStringLiteral("Sent")),
                             servers().deliver(user, message(6), QStringLiteral("Sent"))};
    // One UID goes from between others that stay, and one from the start of its folder. With inbox
    // UIDs 1 to 4, UID 2 is removed.
    servers().expunge(user, QStringLiteral("INBOX"), quint32(inbox[1]));
    servers().expunge(user, QStringLiteral("Sent"), quint32(sent[0]));

    // 9999 was never given out: it lies at or above UIDNEXT.
    const Gone gone = check(user, account,
                            {{MailFolder::inbox, inbox + QList<qint64>{9999}},
                             {MailFolder::sent, sent},
                             {MailFolder::trash, {1}}}); // an empty mailbox
    // With those UIDs the cached inbox list 1, 2, 3, 4, 9999 yields 2 and 9999. UID 1 in the empty
    // trash counts as gone too.
    EXPECT_EQ(gone, (Gone{{MailFolder::inbox, {inbox[1], 9999}}, {MailFolder::sent, {sent[0]}}, {MailFolder::trash, {1}}}));

    // Searches only: every remaining message is still unread.
    const QMap<quint32, QStringList> flags = servers().flags(user, QStringLiteral("INBOX"));
    // Four delivered less one expunged leaves three, so the loop below cannot pass on an empty
    // map.
    EXPECT_EQ(flags.size(), 3);
    for (const QStringList &messageFlags : flags)
        EXPECT_FALSE(messageFlags.contains(QStringLiteral("\\Seen")));
}

TEST_F(IMAPExpungeIntegration, AMailboxWithANewUIDValidityIsLeftOut)
{
    const TestUser user = servers().createUser();
    const MailAccount account = accountOf(user);
    const qint64 first = servers().deliver(user, message(1));
    const qint64 second = servers().deliver(user, message(2));
    const quint32 validity = servers().uidValidity(user, QStringLiteral("INBOX"));
    // Records the current validity as the known one. It is stored under account.id, so both checks
    // below must use this same account.
    MailboxValidityStore::save(account.id, {{MailFolder::inbox, validity, false}});
    servers().expunge(user, QStringLiteral("INBOX"), quint32(first));
    // The control case: while the validity still matches, the expunge is reported. The empty
    // result further down is then due to the new validity alone.
    EXPECT_EQ(check(user, account, {{MailFolder::inbox, {first, second}}}), (Gone{{MailFolder::inbox, {first}}}));

    servers().setUidValidity(user, QStringLiteral("INBOX"), validity + 1000);
    EXPECT_EQ(servers().uidValidity(user, QStringLiteral("INBOX")), validity + 1000);
    // The first message is still missing on the server, yet nothing is reported: a UID has meaning
    // only together with the UIDVALIDITY it was given under.
    EXPECT_EQ(check(user, account, {{MailFolder::inbox, {first, second}}}), Gone{});
}

} // namespace imap_expunge_integration_test
