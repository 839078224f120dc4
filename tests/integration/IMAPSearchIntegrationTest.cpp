// Server search against the real Dovecot: the subject, the sender and the body match, across the
// role mailboxes, newest first, with text in and out of ASCII.
#include "core/access/ServerSearch.h"

#include "core/model/MailClientError.h"
#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace imap_search_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

// The body may hold raw UTF-8, as the headers declare it 8bit. The subject is inserted as it is,
// so one outside ASCII must be passed as an encoded word. The day sets the Date header and with it
// the expected place among the results.
QByteArray message(const QByteArray &from, const QByteArray &subject, const QByteArray &body, int day)
{
    return "From: " + from + "\r\nTo: you@example.test\r\nSubject: " + subject + "\r\nDate: "
        + QByteArray::number(day) + " Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        + body + "\r\n";
}

// Keeps the order of the results, so that ElementsAre on the subjects also checks the sorting.
QStringList subjects(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.subject);
    return result;
}

class IMAPSearchIntegration : public testing::Test {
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

    // Each search signs in with a new client, which the search must have disconnected again by the
    // time it returns. The query goes through unchanged, including quotes and backslashes.
    QList<MailMessage> search(const QString &query, qint64 limit = 40)
    {
        IMAPClient client;
        QList<MailMessage> found =
            ServerSearch::searchAccountMail(client, ada, MailAuthSession::password(user.password), query, limit);
        EXPECT_FALSE(client.isConnected());
        return found;
    }

    TestUser user;
    MailAccount ada;
};

} // namespace

TEST_F(IMAPSearchIntegration, FindsBySubjectSenderAndBodyAcrossFoldersNewestFirst)
{
    // The days rise from 3 to 7 in delivery order, so newest first means the reverse of these
    // lines. The messages are spread over four mailboxes to show which of them are searched.
    servers().deliver(user, message("Ada <ada@example.test>", "Lunch on Friday", "See you there.", 3));
    servers().deliver(user, message("Zebulon Quill <zeb@example.test>", "Hello", "Nothing much.", 4));
    servers().deliver(user, message("Ada <ada@example.test>", "Minutes", "The pelican budget was approved.", 5),
                      QStringLiteral("Sent"));
    servers().deliver(user, message("Ada <ada@example.test>", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", "Bis bald.", 6), QStringLiteral("Drafts"));
    servers().deliver(user, message("Ada <ada@example.test>", "Old pelican notes", "Gone.", 7), QStringLiteral("Archive"));

    // The query is in lower case and the subject is not, so the match must ignore case.
    EXPECT_THAT(subjects(search(QStringLiteral("lunch"))), ElementsAre(QStringLiteral("Lunch on Friday")));
    // The name appears only in the From header, so this hit can come from nothing but the sender.
    EXPECT_THAT(subjects(search(QStringLiteral("Zebulon"))), ElementsAre(QStringLiteral("Hello")));
    // The archive is not one of the four searched mailboxes.
    EXPECT_THAT(subjects(search(QStringLiteral("pelican"))), ElementsAre(QStringLiteral("Minutes")));
    // The stored subject is an encoded word in which this text never appears literally. The match
    // has to work on the decoded subject, and the result must carry it decoded too.
    EXPECT_THAT(subjects(search(QStringLiteral("Köln"))), ElementsAre(QStringLiteral("Grüße aus Köln")));
    // Four messages come from this sender, but the archived one is left out. The other three come
    // from three mailboxes and are merged by date: days 6, 5 and 3.
    EXPECT_THAT(subjects(search(QStringLiteral("ada@example.test"))),
                ElementsAre(QStringLiteral("Grüße aus Köln"), QStringLiteral("Minutes"), QStringLiteral("Lunch on Friday")));
    // The limit is met in Sent: Drafts is not searched.
    EXPECT_THAT(subjects(search(QStringLiteral("ada@example.test"), 2)),
                ElementsAre(QStringLiteral("Minutes"), QStringLiteral("Lunch on Friday")));
    // A quote and a backslash are special inside an IMAP quoted string. Sent without escaping they
    // would break the command, whereas here the search must simply find nothing.
    EXPECT_THAT(search(QStringLiteral("\"nowhere\\")), IsEmpty());

    const QList<MailMessage> found = search(QStringLiteral("Friday"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].folder, MailFolder::inbox);
    // The line break at the end is the one message() appends to every body.
    EXPECT_EQ(found[0].bodyText, QStringLiteral("See you there.\r\n"));
    EXPECT_TRUE(found[0].bodyLoaded);
}

TEST_F(IMAPSearchIntegration, AWrongPasswordEndsTheSearchWithTheSignInSentence)
{
    // The client is declared outside the try block so that its connection can still be checked
    // after the exception.
    IMAPClient client;
    try {
        ServerSearch::searchAccountMail(client, ada, MailAuthSession::password(QStringLiteral("wrong")),
                                        QStringLiteral("x"), 40);
        // Reached only when the search returns normally, so a missing exception fails the test
        // instead of passing unnoticed.
        FAIL() << "a wrong password searched";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed);
    }
    EXPECT_FALSE(client.isConnected());
}

} // namespace imap_search_integration_test
