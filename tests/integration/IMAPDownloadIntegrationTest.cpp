// Whole-message download against the real Dovecot: body and attachment files, the ids that must
// bring nothing back, and a message past the size limit.
#include "core/access/MessageDownload.h"

#include "core/store/AttachmentStore.h"
#include "core/store/MailboxValidityStore.h"
#include "core/model/StoredMessageRef.h"
#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace imap_download_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

const QByteArray report = "%PDF-1.4 quarterly figures\n";

QByteArray withAttachment(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
          "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached.\r\n"
          "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
          "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + report.toBase64() + "\r\n--b1--\r\n";
}

QByteArray plain(const QByteArray &subject)
{
    return "From: Ada <ada@example.test>\r\nSubject: " + subject + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nHello.\r\n";
}

class IMAPDownloadIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        user = servers().createUser();
        ada = MailAccount::make({.id = QUuid::createUuid(),
                                 .email = user.address,
                                 .imapHost = servers().host,
                                 .imapPort = servers().imaps});
    }

    std::optional<MailMessage> fetch(const QString &id, bool persistAttachments)
    {
        IMAPClient client;
        auto message = MessageDownload::fetchStoredMessage(client, ada, MailAuthSession::password(user.password), id,
                                                           persistAttachments);
        EXPECT_FALSE(client.isConnected());
        return message;
    }

    TestUser user;
    MailAccount ada;
};

} // namespace

TEST_F(IMAPDownloadIntegration, AStoredIdBringsBodyAndAttachmentsAndLeavesTheMessageUnread)
{
    const quint32 uid = servers().deliver(user, withAttachment("Quarterly report"), QStringLiteral("Sent"));
    const QString id = StoredMessageRef::makeId(ada.id, MailFolder::sent, uid);

    // Without persisting, the same description comes back but no file is written.
    const auto listed = fetch(id, false);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->attachments.size(), 1);
    EXPECT_FALSE(AttachmentStore::fileExists(id, listed->attachments[0].id));

    const auto message = fetch(id, true);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->id, id);
    EXPECT_EQ(message->subject, QStringLiteral("Quarterly report"));
    EXPECT_THAT(message->bodyText.value_or(QString()).toStdString(), HasSubstr("The figures are attached."));
    EXPECT_TRUE(message->bodyLoaded);
    EXPECT_TRUE(message->hasAttachments);
    ASSERT_EQ(message->attachments.size(), 1);
    EXPECT_EQ(message->attachments[0].filename, QStringLiteral("report.pdf"));
    EXPECT_EQ(listed->attachments[0].filename, QStringLiteral("report.pdf"));
    EXPECT_EQ(AttachmentStore::load(id, message->attachments[0].id), report);

    EXPECT_THAT(servers().flags(user, QStringLiteral("Sent")).value(uid), Not(Contains(QStringLiteral("\\Seen"))));
}

TEST_F(IMAPDownloadIntegration, IdsThatNoLongerNameAMessageBringNothing)
{
    const quint32 gone = servers().deliver(user, plain("Expunged"));
    servers().expunge(user, QStringLiteral("INBOX"), gone);
    EXPECT_FALSE(fetch(StoredMessageRef::makeId(ada.id, MailFolder::inbox, gone), true).has_value());

    // The mailbox removed with its mail; the server makes a fresh, empty one at the next sign-in.
    const quint32 archived = servers().deliver(user, plain("Archived"), QStringLiteral("Archive"));
    servers().deleteMailbox(user, QStringLiteral("Archive"));
    EXPECT_FALSE(fetch(StoredMessageRef::makeId(ada.id, MailFolder::archive, archived), true).has_value());

    // The same UID under a new UIDVALIDITY is another message, or none.
    const quint32 kept = servers().deliver(user, plain("Renumbered"), QStringLiteral("Trash"));
    const QString keptId = StoredMessageRef::makeId(ada.id, MailFolder::trash, kept);
    const quint32 validity = servers().uidValidity(user, QStringLiteral("Trash"));
    MailboxValidityStore::save(ada.id, {{MailFolder::trash, validity, false}});
    ASSERT_TRUE(fetch(keptId, false).has_value());
    servers().setUidValidity(user, QStringLiteral("Trash"), validity + 5);
    EXPECT_FALSE(fetch(keptId, false).has_value());

    // An id of another account is not looked up on this one's server.
    EXPECT_FALSE(fetch(StoredMessageRef::makeId(QUuid::createUuid(), MailFolder::trash, kept), false).has_value());
}

TEST_F(IMAPDownloadIntegration, AMessageOverTwelveMebibytesIsCutWithANote)
{
    constexpr qsizetype limit = 12'582'912;
    QByteArray raw = plain("Huge").chopped(8); // without "Hello.\r\n"
    const QByteArray line = QByteArray(78, 'h') + "\r\n";
    while (raw.size() < limit + 4096)
        raw += line;
    raw += "THE END\r\n";
    const quint32 uid = servers().deliver(user, raw);

    const auto message = fetch(StoredMessageRef::makeId(ada.id, MailFolder::inbox, uid), false);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->subject, QStringLiteral("Huge"));
    const std::string body = message->bodyText.value_or(QString()).toStdString();
    EXPECT_THAT(body, StartsWith("hhhh"));
    EXPECT_THAT(body, EndsWith("\n\n[Message exceeded 12.6 MB fetch limit — body or attachments may be incomplete.]"));
    EXPECT_THAT(body, Not(HasSubstr("THE END")));
}

} // namespace imap_download_integration_test
