// Submission to the real Postfix, on the implicit-TLS port and on the STARTTLS port, with SASL
// through Dovecot: what arrives in each recipient's Dovecot mailbox is read back and parsed with
// the client's own MIME parser.
#include "core/smtp/SMTPClient.h"

#include "core/text/DisplayText.h"
#include "core/mime/AddressList.h"
#include "core/mime/MIMEParser.h"
#include "core/model/MailClientError.h"

#include "TestMailServers.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <chrono>

namespace smtp_client_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::HasSubstr;
using testing::Not;

namespace {

// Sends mail through the SMTP client to live servers, reads it back from the recipients' mailboxes
// and compares it with what was sent. The parameterized tests run once for each submission port: a
// row holds a pointer to a port member of the server object, senderAccount turns it into an
// account, and deliveredMessage waits for the mail to arrive. The plain tests at the end mix live
// ports with one nothing listens on, to check which port is chosen and which failure sentence the
// user gets.
struct SmtpPortCase {
    const char *name;
    // A pointer to the member and not the number itself, so the table of rows can be built without
    // asking the servers for their ports.
    quint16 TestMailServers::*port;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages.
// Without it the struct would be shown as raw bytes.
void PrintTo(const SmtpPortCase &row, std::ostream *out) { *out << row.name; }

class SMTPClientIntegration : public testing::TestWithParam<SmtpPortCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestMailServers::instance()) << "the test mail servers are not running";
    }
    static const TestMailServers &servers() { return TestMailServers::instance(); }

    // The display name has a letter outside ASCII and a comma. Unquoted and unencoded, the comma
    // would split the From header into two mailboxes.
    MailAccount senderAccount(const TestUser &sender) const
    {
        MailAccount account;
        account.id = QUuid::createUuid();
        account.email = sender.address;
        account.displayName = QStringLiteral("Sénder, Test");
        account.provider = MailProvider::custom;
        account.smtpHost = servers().host;
        // Applies the row's member pointer to the server object, which yields the port this run of
        // the test is for.
        account.smtpPort = servers().*GetParam().port;
        return account;
    }

    // The one message that LMTP delivered into the user's inbox, as Dovecot keeps it.
    static QByteArray deliveredMessage(const TestUser &user)
    {
        // The server accepts a message before it reaches the mailbox, so the inbox is polled every
        // 100 ms for up to 30 seconds. The steady clock keeps that limit right if the system time
        // changes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        QMap<quint32, QString> subjects;
        while ((subjects = servers().subjects(user, QStringLiteral("INBOX"))).isEmpty()
               && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(100);
        // Two or more messages give an empty result just as none does, so a duplicate delivery
        // also fails the caller's check for an empty message.
        if (subjects.size() != 1)
            return {};
        // The map is keyed by UID and holds one entry here, so its first key selects the message.
        QByteArray raw = servers().doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user.address,
                                            QStringLiteral("text"), QStringLiteral("mailbox"), QStringLiteral("INBOX"),
                                            QStringLiteral("uid"), QString::number(subjects.firstKey())});
        // doveadm prints the field's name on a line before the value: "text:" and the line feed
        // make the 6 bytes removed. Left in place, they would stand before the first header.
        if (raw.startsWith("text:\n"))
            raw.remove(0, 6);
        return raw;
    }
};

// Bodies are written with bare line feeds but travel with CR LF, so parsed text is brought back to
// line feeds before it is compared.
QString lf(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The array can
// start uninitialized because the loop writes each byte, with values from 0 to 255.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

} // namespace

TEST_P(SMTPClientIntegration, EveryRecipientReceivesTheSameMessage)
{
    const TestUser sender = servers().createUser();
    const TestUser to1 = servers().createUser();
    const TestUser to2 = servers().createUser();
    const TestUser cc = servers().createUser();
    const TestUser bcc = servers().createUser();

    // 70,001 is 3 × 23,333 + 2, so the base64 form ends in a padded group, and the random bytes
    // include values that are not text.
    const QByteArray binary = randomBytes(70'001);
    const QByteArray text = QByteArray("first line\r\n.dot line\r\n");
    // The fields cover the forms a user may type: a quoted name with a comma, a semicolon between
    // addresses, a named group in Cc, and message ids with and without angle brackets. The HTML
    // has a run of 1,500 letters, longer than the 998 octets a mail line may hold, so it cannot go
    // out as it stands.
    OutgoingMail mail{
        .to = QStringLiteral("\"One, Tó\" <%1>; %2").arg(to1.address, to2.address),
        .cc = QStringLiteral("Team: Cé <%1>;").arg(cc.address),
        .bcc = bcc.address,
        .subject = QStringLiteral("Grüße – round trip ✓"),
        .body = QStringLiteral("Hello,\n.a dot line\n..two dots\n\nBye ✓\n"),
        .htmlBody = QStringLiteral("<p>Hello <b>wörld</b></p>\n<p>") + QString(1500, u'x') + QStringLiteral("</p>"),
        .attachments = {{QUuid::createUuid(), QStringLiteral("data.bin"), QStringLiteral("application/octet-stream"), binary},
                        {QUuid::createUuid(), QStringLiteral("notes.txt"), QStringLiteral("text/plain"), text}},
        .inReplyTo = QStringLiteral("parent@example.test"),
        .references = {QStringLiteral("<root@example.test>"), QStringLiteral("parent@example.test")},
    };
    ASSERT_NO_THROW(SMTPClient::send(senderAccount(sender), MailAuthSession::password(sender.password), mail));

    // Holds the Message-ID of the first copy read; the later copies are compared with it.
    QString messageId;
    for (const TestUser &recipient : {to1, to2, cc, bcc}) {
        // Adds the recipient's address to each failure inside the loop, which would otherwise not
        // tell whose copy was wrong.
        SCOPED_TRACE(recipient.address.toStdString());
        const QByteArray raw = deliveredMessage(recipient);
        ASSERT_FALSE(raw.isEmpty()) << "nothing arrived";
        const auto split = MIMEParser::splitRawMessage(raw);
        ASSERT_TRUE(split);
        // A missing header becomes an empty string, so the comparison fails with a readable
        // message instead of reading an empty optional.
        const auto header = [&](const char *name) {
            return MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString());
        };
        EXPECT_EQ(DisplayText::displayText(header("subject"), DisplayTextRole::header), mail.subject);
        EXPECT_EQ(header("in-reply-to"), QStringLiteral("<parent@example.test>"));
        // One id was given with brackets and one without; both arrive in brackets, in the order
        // given.
        EXPECT_EQ(header("references"), QStringLiteral("<root@example.test> <parent@example.test>"));
        // The names typed go along, encoded as the sender's is.
        const auto named = [&](const char *field) {
            QStringList entries;
            for (const AddressList::Mailbox &mailbox : AddressList::parse(header(field)).mailboxes)
                entries.append(DisplayText::displayText(mailbox.displayName, DisplayTextRole::header) + u'|' + mailbox.address);
            return entries;
        };
        // Each entry is the name, a bar and the address. The second recipient was typed without a
        // name, so that entry starts with the bar.
        EXPECT_EQ(named("to"), QStringList({QStringLiteral("One, T\u00f3|") + to1.address, u'|' + to2.address}));
        // Only the member of the group is listed; the group's name "Team" is not a mailbox.
        EXPECT_EQ(named("cc"), QStringList({QStringLiteral("C\u00e9|") + cc.address}));
        const QList<AddressList::Mailbox> from = AddressList::parse(header("from")).mailboxes;
        ASSERT_EQ(from.size(), 1);
        EXPECT_EQ(DisplayText::displayText(from.first().displayName, DisplayTextRole::header), QStringLiteral("Sénder, Test"));
        EXPECT_EQ(from.first().address, sender.address);
        EXPECT_FALSE(MIMEParser::headerValue(split->headers, u"bcc")) << "a Bcc header went out";
        // The Bcc recipient's own copy is left out, since the delivering server may write that
        // address into its trace headers. In the other copies it must not appear anywhere, body
        // included.
        if (recipient.address != bcc.address) {
            EXPECT_THAT(raw.toStdString(), Not(HasSubstr(bcc.address.toStdString())));
        }
        if (messageId.isEmpty())
            messageId = header("message-id");
        EXPECT_EQ(header("message-id"), messageId) << "every recipient gets the same message";

        const ParsedEmail parsed = MIMEParser::parse(raw);
        // The body has lines starting with one and with two dots, so this also fails if
        // dot-stuffing is missing on the way out or removed twice.
        EXPECT_EQ(lf(parsed.textBody.value_or(QString())), mail.body);
        EXPECT_EQ(lf(parsed.htmlBody.value_or(QString())), *mail.htmlBody);
        ASSERT_EQ(parsed.attachments.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(parsed.attachments[i].filename, mail.attachments[i].filename);
            EXPECT_EQ(parsed.attachments[i].mimeType, mail.attachments[i].mimeType);
            // The data is looked up by the id the parser gave the attachment, not by the one made
            // for sending. No line-end conversion is applied: the text attachment must keep its CR
            // LF exactly.
            EXPECT_EQ(parsed.attachmentData.value(parsed.attachments[i].id), mail.attachments[i].data)
                << "attachment " << i << " changed on the way";
        }
    }
    // An empty inbox for the sender shows that no bounce has come back and that the sender was not
    // added as a recipient.
    EXPECT_THAT(servers().subjects(sender, QStringLiteral("INBOX")), testing::IsEmpty());
}

namespace {

// The words repeated to exactly `octets` octets of UTF-8, ending on a letter or a dot.
QString subjectOf(const QString &words, qsizetype octets)
{
    // The words must not be empty, or this loop would never reach the length asked for. It usually
    // overshoots, and the next loop trims the excess.
    QString subject;
    while (subject.toUtf8().size() < octets)
        subject += words;
    // Length is counted in UTF-8 octets but chop removes one UTF-16 unit, so a step can take off
    // three octets: 1,101 ending in "語" becomes 1,098. Trailing spaces go too, since white space
    // at the end of a header may not survive.
    while (subject.toUtf8().size() > octets || subject.endsWith(u' '))
        subject.chop(1);
    // Fills the gap left by trimming with one-octet dots, so 1,098 octets gain two and the result
    // is exactly 1,100.
    while (subject.toUtf8().size() < octets)
        subject += u'.';
    return subject;
}

} // namespace

// A sender name, subject and file name outside ASCII, a 1,100-octet subject and a References line
// longer than a line may be arrive as written for a reader that follows the standards: ASCII
// headers, no line past 998 octets. Ours reads every value back as sent.
TEST_P(SMTPClientIntegration, NonASCIIAndOverlongHeadersReadBackAsSent)
{
    const TestUser sender = servers().createUser();
    const TestUser recipient = servers().createUser();
    MailAccount account = senderAccount(sender);
    account.displayName = QStringLiteral("Jörg Müller, Vertrieb");
    QStringList references;
    // Ten ids of 32 characters and twenty of 33, with 29 spaces between them, make 1,009
    // characters, just past the 998 allowed on one line.
    for (int i = 0; i < 30; ++i)
        references.append(QStringLiteral("<%1.earlier-message@example.test>").arg(i));
    const QString fileName = QStringLiteral("Übersicht März 2024 – 東京 und die nächsten Schritte.pdf");
    const OutgoingMail mail{
        .to = QStringLiteral("Åsa Öberg <%1>").arg(recipient.address),
        .subject = subjectOf(QStringLiteral("Grüße aus Köln – 日本語の件名 und die nächsten Schritte ✓ "), 1100),
        .body = QStringLiteral("Hallo Åsa,\nanbei die Übersicht ✓\n"),
        .attachments = {{QUuid::createUuid(), fileName, QStringLiteral("application/pdf"), randomBytes(5000)}},
        .references = references};
    // These two checks guard the test's own input: with shorter values the line-length check below
    // would prove nothing.
    ASSERT_EQ(mail.subject.toUtf8().size(), 1100);
    ASSERT_GT(references.join(u' ').size(), 998);
    ASSERT_NO_THROW(SMTPClient::send(account, MailAuthSession::password(sender.password), mail));

    const QByteArray raw = deliveredMessage(recipient);
    ASSERT_FALSE(raw.isEmpty()) << "nothing arrived";
    // Only the 8bit text may hold bytes outside ASCII.
    const QList<QByteArray> textLines = mail.body.toUtf8().split('\n');
    // The line is a copy because a trailing CR is cut from it: the limit of 998 octets does not
    // count the line end.
    for (QByteArray line : raw.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        EXPECT_LE(line.size(), 998) << line.left(60).toStdString();
        // A set top bit marks a byte outside ASCII. Such a line has to equal a whole line of the
        // body, so raw UTF-8 in a header or in the file name is reported.
        if (std::any_of(line.cbegin(), line.cend(), [](char byte) { return byte & 0x80; })) {
            EXPECT_THAT(textLines, testing::Contains(line)) << "raw 8-bit bytes outside the text";
        }
    }
    const auto split = MIMEParser::splitRawMessage(raw);
    ASSERT_TRUE(split);
    const auto header = [&](const char *name) {
        return MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString());
    };
    EXPECT_EQ(DisplayText::displayText(header("subject"), DisplayTextRole::header).toStdString(), mail.subject.toStdString());
    // The header must be folded to keep within the line limit, and unfolding has to give back
    // single spaces between the ids.
    EXPECT_EQ(header("references"), references.join(u' '));
    const QList<AddressList::Mailbox> from = AddressList::parse(header("from")).mailboxes;
    ASSERT_EQ(from.size(), 1);
    EXPECT_EQ(DisplayText::displayText(from.first().displayName, DisplayTextRole::header), account.displayName);
    EXPECT_EQ(from.first().address, sender.address);

    const ParsedEmail parsed = MIMEParser::parse(raw);
    EXPECT_EQ(lf(parsed.textBody.value_or(QString())), mail.body);
    ASSERT_EQ(parsed.attachments.size(), 1);
    EXPECT_EQ(parsed.attachments.first().filename, fileName);
    EXPECT_EQ(parsed.attachmentData.value(parsed.attachments.first().id), mail.attachments.first().data);
}

// A file at the attachment limit goes out in pieces and arrives byte for byte.
TEST_P(SMTPClientIntegration, AFileAtTheLimitArrivesWhole)
{
    const TestUser sender = servers().createUser();
    const TestUser recipient = servers().createUser();
    // 25 × 1024 × 1024 bytes, or 25 MiB before base64 adds about a third.
    const QByteArray file = randomBytes(26'214'400);
    // The body has a line with a single dot. Sent without stuffing, it would end the DATA phase
    // before the attachment.
    const OutgoingMail mail{.to = recipient.address,
                            .subject = QStringLiteral("At the limit"),
                            .body = QStringLiteral("Attached.\n.\n"),
                            .attachments = {{QUuid::createUuid(), QStringLiteral("limit.bin"),
                                             QStringLiteral("application/octet-stream"), file}}};
    ASSERT_NO_THROW(SMTPClient::send(senderAccount(sender), MailAuthSession::password(sender.password), mail));

    const QByteArray raw = deliveredMessage(recipient);
    ASSERT_FALSE(raw.isEmpty()) << "nothing arrived";
    // The part is found by its file name, and its encoding header is looked for after that point,
    // so this relies on the file name coming first in the part's headers.
    const qsizetype part = raw.indexOf("filename=\"limit.bin\"");
    ASSERT_GT(part, 0);
    // The first blank line after the encoding header separates the part's headers from its data.
    // If that header is not found, the search yields -1 and the next assertion stops the test.
    const qsizetype start = raw.indexOf("\n\n", raw.indexOf("Content-Transfer-Encoding: base64", part));
    ASSERT_GT(start, part);
    // Base64 has no hyphen, so the first line that starts with two of them is the boundary after
    // the file. The search begins past the two line feeds of the blank line.
    const qsizetype end = raw.indexOf("\n--", start + 2);
    ASSERT_GT(end, start);
    // Line ends are skipped by the decoder.
    EXPECT_TRUE(QByteArray::fromBase64(raw.sliced(start, end - start)) == file) << "the file changed on the way";
}

TEST_P(SMTPClientIntegration, AWrongPasswordIsRefusedWithTheServersReply)
{
    const TestUser sender = servers().createUser();
    const TestUser recipient = servers().createUser();
    // Two outcomes are accepted, depending on whether the server refused the password itself or
    // could not complete the lookup. An exception of another type fails the test.
    try {
        SMTPClient::send(senderAccount(sender), MailAuthSession::password(QStringLiteral("wrong")),
                         {.to = recipient.address, .subject = QStringLiteral("never"), .body = QStringLiteral("x")});
        ADD_FAILURE() << "the send went through";
    } catch (const MailClientError &error) {
        // Dovecot slows every sign-in from an address after failed ones, and the tests all come
        // from 127.0.0.1: Postfix may then give up on its SASL lookup with a temporary failure,
        // which the client reports as the account's sign-in sentence instead of the server's reply.
        if (error.errorCase() == MailClientError::Case::protocolError)
            EXPECT_THAT(error.errorDescription().toStdString(), HasSubstr("authentication failed"));
        else
            EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed) << error.what();
    }
    // The refusal must come before any mail is handed over, so the recipient's mailbox stays
    // empty.
    EXPECT_THAT(servers().subjects(recipient, QStringLiteral("INBOX")), testing::IsEmpty());
}

TEST_P(SMTPClientIntegration, TheCheckSignsInAndSendsNothing)
{
    const TestUser sender = servers().createUser();
    const MailAccount account = senderAccount(sender);
    const quint16 port = account.smtpPort;
    // The third value chooses TLS from the first byte, which is right for port 465; the submission
    // port starts in plain text and moves to TLS with STARTTLS. An empty result means the sign-in
    // worked.
    EXPECT_EQ(SMTPClient::check({servers().host, port, port == 465}, account, MailAuthSession::password(sender.password)),
              std::nullopt);
    // A wrong password is refused by the outgoing server, named with its port.
    const std::optional<SMTPClient::CheckFailure> refused =
        SMTPClient::check({servers().host, port, port == 465}, account, MailAuthSession::password(QStringLiteral("wrong")));
    ASSERT_TRUE(refused.has_value());
    // The stage shows that the connection was made and that it was the sign-in that failed, not an
    // earlier step.
    EXPECT_EQ(refused->stage, SMTPClient::CheckFailure::Stage::signingIn);
    EXPECT_EQ(refused->sentence, QStringLiteral("The outgoing server ") + servers().host + u':' + QString::number(port)
                                     + QStringLiteral(" refused the sign-in. Check your email address and password."));
    EXPECT_THAT(servers().subjects(sender, QStringLiteral("INBOX")), testing::IsEmpty());
}

// Every TEST_P runs once for each row. The lambda turns the row's name into the test's suffix,
// which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SMTPClient, SMTPClientIntegration,
                         testing::Values(SmtpPortCase{"ImplicitTls465", &TestMailServers::smtps},
                                         SmtpPortCase{"StartTlsSubmission", &TestMailServers::submission}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace smtp_client_integration_test

namespace smtp_client_integration_test {

namespace {

// Serves the plain tests below, which have no fixture to take the servers from.
const TestMailServers &mailServers()
{
    return TestMailServers::instance();
}

// A loopback port nothing listens on: one the test servers leave free.
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one. Once the socket is closed,
    // a connection to that port is refused at once instead of timing out.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The host and port come from the caller, so an account can point at a port where nothing answers.
MailAccount accountOf(const TestUser &user, const QString &host, quint16 port)
{
    MailAccount account;
    account.id = QUuid::createUuid();
    account.email = user.address;
    account.displayName = QStringLiteral("Ada");
    account.provider = MailProvider::custom;
    account.smtpHost = host;
    account.smtpPort = port;
    return account;
}

} // namespace

TEST(SMTPPortCheck, TriesEachPortUntilOneSignsInAndNamesTheFailureThatCameFurthest)
{
    // There is no SetUp here, so each plain test makes this check itself before it uses the
    // servers.
    ASSERT_NO_THROW(mailServers()) << "the test mail servers are not running";
    const TestUser user = mailServers().createUser();
    const QString host = mailServers().host;
    const quint16 closed = closedPort();
    // The account itself holds the closed port. The checks below still succeed on other ports, so
    // the ports tried come from the list passed in and not from the account.
    const MailAccount account = accountOf(user, host, closed);
    const MailAuthSession auth = MailAuthSession::password(user.password);
    const QString refusedSentence =
        QStringLiteral("The outgoing server ") + host + u':' + QString::number(closed) + QStringLiteral(" refused the connection.");

    // Nothing on the first port, implicit TLS on 465: the port that answered.
    const SMTPClient::PortCheck fallback = SMTPClient::checkPorts(host, {closed, mailServers().smtps}, account, auth);
    // The refused connection on the first port must not end the search. The problem text is
    // printed on failure to show why no port was found.
    EXPECT_EQ(fallback.port, std::optional<quint16>(mailServers().smtps)) << fallback.problem.toStdString();
    // The first port that signs in ends the search.
    const SMTPClient::PortCheck first =
        SMTPClient::checkPorts(host, {mailServers().submission, closed}, account, auth);
    EXPECT_EQ(first.port, std::optional<quint16>(mailServers().submission)) << first.problem.toStdString();

    // No port answers: the first one's sentence.
    const SMTPClient::PortCheck none = SMTPClient::checkPorts(host, {closed, closed}, account, auth);
    EXPECT_EQ(none.port, std::nullopt);
    // With no port that signs in, the result has no port and carries a sentence that can be shown
    // to the user as it is.
    EXPECT_EQ(none.problem, refusedSentence);
    // A refused sign-in outweighs a port that was not there, and is not tried elsewhere.
    const SMTPClient::PortCheck wrong =
        SMTPClient::checkPorts(host, {closed, mailServers().smtps}, account, MailAuthSession::password(QStringLiteral("wrong")));
    EXPECT_EQ(wrong.port, std::nullopt);
    // The sentence names port 465, the second in the list, and not the closed first one: the
    // attempt that got as far as signing in decides what is reported.
    EXPECT_EQ(wrong.problem, QStringLiteral("The outgoing server ") + host + QStringLiteral(":465 refused the sign-in. "
                                                                                           "Check your email address and password."));

    // A name that resolves nowhere.
    const std::optional<SMTPClient::CheckFailure> unknown =
        SMTPClient::check({QStringLiteral("smtp.nowhere.invalid"), 587, false}, account, auth);
    // The .invalid domain is reserved and never resolves, so the failure arises at the name
    // lookup, before any port is tried.
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->sentence, QStringLiteral("The outgoing server smtp.nowhere.invalid:587 could not be found. Check "
                                                "the server name and your internet connection."));
}

TEST(SMTPPortCheck, ASendToARefusedPortNamesTheServerAndPort)
{
    ASSERT_NO_THROW(mailServers()) << "the test mail servers are not running";
    const TestUser user = mailServers().createUser();
    const quint16 closed = closedPort();
    // errorOf runs the send and hands back the error it threw; an empty result means nothing was
    // thrown, which the next assertion rejects.
    const auto error = errorOf([&] {
        SMTPClient::send(accountOf(user, mailServers().host, closed), MailAuthSession::password(user.password),
                         {.to = user.address, .subject = QStringLiteral("never"), .body = QStringLiteral("x")});
    });
    ASSERT_TRUE(error.has_value());
    // A real send has to give the same sentence as the port check does for a refused connection,
    // with the port taken from the account.
    EXPECT_EQ(error->errorDescription(), QStringLiteral("The outgoing server ") + mailServers().host + u':'
                                             + QString::number(closed) + QStringLiteral(" refused the connection."));
}

} // namespace smtp_client_integration_test
