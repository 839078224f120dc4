/*
 * Plays scripted POP3 conversations over TLS on loopback and checks the commands the client sends,
 * the messages it returns and the errors it throws. In a script, a C: line is what the client has
 * to send and an S: line is what the server answers, so an unexpected command shows up among the
 * server's failures. Such a test builds the script, starts the server, calls the client with the
 * server's port, and waits for the script to be played before it reads the failures. The parser
 * and message-building tests need no connection and pass literal bytes to static functions.
 */
#include "core/pop3/POP3Client.h"

#include "core/model/AttachmentLimits.h"
#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"

#include "core/store/AttachmentStore.h"
#include "platform/AppSupport.h"

#include "FakeServer.h"
#include "ManyPartsMessage.h"
#include "LoopbackTokenHosts.h"
#include "TestCertificate.h"
#include "TestErrors.h"

#include <gmock/gmock.h>

namespace pop3_client_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

// The host has a space at both ends, so every download also checks that the client trims it before
// connecting. The id is constant, which lets a test compute the message ids it expects. The
// incoming server is described by the imap fields even though the protocol is POP3.
MailAccount pop3Account(quint16 port)
{
    MailAccount account;
    account.id = QUuid::fromString(QStringLiteral("{0F0E0D0C-0B0A-0908-0706-050403020100}"));
    account.email = QStringLiteral("me@example.com");
    account.imapHost = QStringLiteral(" 127.0.0.1 ");
    account.imapPort = port;
    account.incomingProtocol = MailIncomingProtocol::pop3;
    return account;
}

// One complete RETR exchange. The number goes into both places marked %1, the command and the
// body, because arg replaces every occurrence of the lowest marker; the subject then fills %2. The
// lone dot ends the reply.
QString messageScript(int number, const char *subject)
{
    return QStringLiteral("C: RETR %1\nS: +OK\nS: Subject: %2\nS: From: Ann <Ann@X.com>\nS: \nS: body %1\nS: .\n")
        .arg(number)
        .arg(QString::fromLatin1(subject));
}

// The password in this script has to match the fixture's session, or the server sees a PASS line
// it does not expect.
const QString signIn = QStringLiteral("S: +OK POP3 ready\nC: USER me@example.com\nS: +OK\nC: PASS pw\nS: +OK logged in\n");
// Three messages, numbered from oldest to newest. The ids are unlike the numbers, so a test can
// tell which of the two a message id was made from.
const QString listing =
    QStringLiteral("C: UIDL\nS: +OK\nS: 1 uid-one\nS: 2 uid-two\nS: 3 uid-three\nS: .\n");

QStringList subjects(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.subject);
    return result;
}

// The fake servers speak TLS from the first byte, so their certificate has to be trusted before a
// client connects; otherwise the handshake would fail ahead of the greeting.
class POP3ClientTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }
    const MailAuthSession password = MailAuthSession::password(QStringLiteral("pw"));
};

} // namespace

// The empty string shows the rule: the 32-bit starting value 2166136261 less its top bit,
// 2147483648, is 18652613. "a" hashes to 3826002220 and loses the same bit to give 1678518572,
// while the hash of "abc" has that bit clear and stays as it is. Stored message ids are built from
// these numbers, so a change would make known messages look new.
TEST(POP3ClientParsers, StableUIDIsTheTopBitClearedFnv1a)
{
    EXPECT_EQ(POP3Client::stableUID(QString()), 18652613);
    EXPECT_EQ(POP3Client::stableUID(QStringLiteral("abc")), 440920331);
    EXPECT_EQ(POP3Client::stableUID(QStringLiteral("a")), 1678518572);
}

TEST(POP3ClientParsers, ListingLines)
{
    // Lines may end in CRLF, LF or a lone CR, which is why "nope y" is a line of its own after the
    // -4. Outer spaces are dropped and inner ones stay in the id, and a sign is accepted. Lines
    // without a number or without an id are skipped, not reported. The 7 is followed by a tab,
    // which does not separate number from id, so that line gives no entry.
    EXPECT_THAT(POP3Client::parseUIDL("1 abc\r\n  2 def  \r\n+3 g h\r\n-4 x\rnope y\nz\n5\n6 \n\n7\t t\n"),
                ElementsAre(POP3Client::ListingEntry{1, QStringLiteral("abc")},
                            POP3Client::ListingEntry{2, QStringLiteral("def")},
                            POP3Client::ListingEntry{3, QStringLiteral("g h")},
                            POP3Client::ListingEntry{-4, QStringLiteral("x")}));
    EXPECT_THAT(POP3Client::parseUIDL(""), IsEmpty());
}

TEST(POP3ClientParsers, Addresses)
{
    using Address = std::pair<QString, QString>;
    // The result is the name, then the address in lower case. Double or single quotes around the
    // name are removed, and so are spaces inside the brackets. Brackets in the wrong order are not
    // treated as brackets, so the whole text becomes the address. A name can also come from a
    // trailing comment in parentheses, and empty brackets leave a name with no address.
    EXPECT_EQ(POP3Client::parseAddress(u" \"Ann Lee\" <Ann@X.com> "), Address(QStringLiteral("Ann Lee"), QStringLiteral("ann@x.com")));
    EXPECT_EQ(POP3Client::parseAddress(u"'Bo' < bo@y.com >"), Address(QStringLiteral("Bo"), QStringLiteral("bo@y.com")));
    EXPECT_EQ(POP3Client::parseAddress(u"Cy@Z.org"), Address(QString(), QStringLiteral("cy@z.org")));
    EXPECT_EQ(POP3Client::parseAddress(u"odd > order <"), Address(QString(), QStringLiteral("odd > order <")));
    EXPECT_EQ(POP3Client::parseAddress(u"Cy@Z.org (Cy Young)"), Address(QStringLiteral("Cy Young"), QStringLiteral("cy@z.org")));
    EXPECT_EQ(POP3Client::parseAddress(u"Mail Delivery System <>"), Address(QStringLiteral("Mail Delivery System"), QString()));
}

// Newest first, a refused RETR skipped, nothing deleted: the script holds every line the client may
// send, and DELE is not among them.
TEST_F(POP3ClientTest, DownloadsTheNewestUnderStableIds)
{
    // The script asks for 3, 2 and 1 in that order. The refusal of 2 must neither end the download
    // nor leave a gap in the result, so two messages come back for three requests.
    FakeServer server(parseScript(signIn + listing + messageScript(3, "third") + QStringLiteral("C: RETR 2\nS: -ERR gone\n")
                                  + messageScript(1, "first") + QStringLiteral("C: QUIT\nS: +OK bye\n")),
                      {.implicitTls = true});
    const MailAccount account = pop3Account(server.port());
    const QList<MailMessage> messages = POP3Client::fetchAccountMail(account, password, 3);
    EXPECT_THAT(subjects(messages), ElementsAre(QStringLiteral("third"), QStringLiteral("first")));
    ASSERT_EQ(messages.size(), 2);
    // The id comes from the server's unique id and not from the message number, which can change
    // between sessions. The same message therefore gets the same id on the next download.
    EXPECT_EQ(messages[0].id, StoredMessageRef::makeId(account.id, MailFolder::inbox,
                                                        POP3Client::stableUID(QStringLiteral("uid-three"))));
    EXPECT_EQ(messages[0].fromName, QStringLiteral("Ann"));
    EXPECT_EQ(messages[0].fromEmail, QStringLiteral("ann@x.com"));
    EXPECT_TRUE(messages[0].bodyLoaded);
    EXPECT_TRUE(messages[0].unread);
    // The failures are read after the whole script has run, since the server may still be at work
    // when the client returns.
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// A message past the download cap is parsed from what the cap keeps and noted; the rest of its
// reply is read and dropped, so the next RETR is answered in step.
TEST_F(POP3ClientTest, AMessageOverTheDownloadCapIsCutAndNotedAndTheNextFollows)
{
    constexpr qsizetype cap = AttachmentLimits::messageDownloadCap;
    // Exactly at the cap, one byte over, and far over. One byte over finds an off-by-one in the
    // cut, and the extra three megabytes make the client drain a long remainder.
    for (const qsizetype size : {cap, cap + 1, cap + 3 * 1024 * 1024}) {
        SCOPED_TRACE(size);
        // A plain-text body whose last byte is the only "Z": it survives only when nothing is cut.
        QByteArray raw = "Subject: Large\r\nFrom: Ann <ann@x.com>\r\n\r\n";
        const QByteArray line = QByteArray(76, 'a') + "\r\n";
        // Full lines are added while they leave room for at least one more byte. That leaves 1 to
        // 78 bytes, so the padding below is 0 to 77 long and not negative, and the final Z lands
        // exactly on the wanted size.
        while (raw.size() + line.size() < size)
            raw += line;
        raw += QByteArray(size - raw.size() - 1, 'a') + 'Z';
        ASSERT_EQ(raw.size(), size);

        Script script = parseScript(signIn + QStringLiteral("C: UIDL\nS: +OK\nS: 1 small\nS: 2 large\nS: .\n"
                                                            "C: RETR 2\nS: +OK\n"));
        // Appended as raw bytes instead of script text, because the exact size matters. The CRLF
        // before the dot ends the last line and belongs to the protocol, so it must not push a
        // message of exactly the cap over it.
        script.append({ScriptStep::Kind::Send, raw + "\r\n.\r\n"});
        // If part of the large reply were left unread, the client would take it for the answer to
        // this RETR and the small message would be wrong.
        script += parseScript(messageScript(1, "small") + QStringLiteral("C: QUIT\nS: +OK\n"));
        FakeServer server(script, {.implicitTls = true});
        const QList<MailMessage> messages = POP3Client::fetchAccountMail(pop3Account(server.port()), password, 2);
        ASSERT_TRUE(server.waitUntilPlayed());
        EXPECT_THAT(server.failures(), IsEmpty());
        ASSERT_THAT(subjects(messages), ElementsAre(QStringLiteral("Large"), QStringLiteral("small")));

        const std::string body = messages[0].bodyText.value_or(QString()).toStdString();
        // The Z is the last byte of the message, so finding it shows that nothing was cut at the
        // cap itself. One byte over, the cut removes just the Z, and the note follows the last
        // kept "a" directly.
        if (size == cap) {
            EXPECT_THAT(body, EndsWith("aZ"));
        } else {
            EXPECT_THAT(body, EndsWith("aa" + AttachmentLimits::downloadCapNote().toStdString()));
            EXPECT_THAT(body, Not(HasSubstr("Z")));
            // The preview is made from the message's own text, so the note must not show up in the
            // message list.
            EXPECT_THAT(messages[0].preview.toStdString(), Not(HasSubstr("Message exceeded")));
        }
        // The note belongs to the message that was cut and must not carry over to the next one.
        EXPECT_THAT(messages[1].bodyText.value_or(QString()).toStdString(), Not(HasSubstr("Message exceeded")));
    }
}

// Parsed messages are held until the download ends: once they hold the budget's worth of text, the
// download ends with QUIT and the older messages are not retrieved.
TEST_F(POP3ClientTest, ADownloadEndsOnceItsMessagesHoldTheTextBudget)
{
    // 1,048,576 bytes. A message holds about 624,000 bytes of text once it is UTF-16, so the first
    // stays under the budget and the second brings the total to about 1,248,000, which ends the
    // download.
    constexpr qsizetype budget = 1024 * 1024;
    const auto textMessage = [](int number) -> QByteArray {
        QByteArray raw = "Subject: Text " + QByteArray::number(number) + "\r\nFrom: Ann <ann@x.com>\r\n\r\n";
        for (int line = 0; line < 4000; ++line)
            raw += QByteArray(76, 'a') + "\r\n"; // 312,000 bytes of text, twice that as UTF-16
        // The last line already ends in CRLF, so the dot can follow at once.
        return raw + ".\r\n";
    };
    Script script = parseScript(signIn + QStringLiteral("C: UIDL\nS: +OK\nS: 1 a\nS: 2 b\nS: 3 c\nS: 4 d\nS: .\n"));
    // Four messages are listed and four are allowed, but the script has just the two newest. A
    // RETR for message 2 would meet QUIT in the script and be recorded as a failure.
    for (const int number : {4, 3}) {
        script += parseScript(QStringLiteral("C: RETR %1\nS: +OK\n").arg(number));
        script.append({ScriptStep::Kind::Send, textMessage(number)});
    }
    script += parseScript(QStringLiteral("C: QUIT\nS: +OK\n"));
    FakeServer server(script, {.implicitTls = true});

    const QList<MailMessage> messages = POP3Client::fetchAccountMail(pop3Account(server.port()), password, 4, {}, {}, budget);
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
    ASSERT_THAT(subjects(messages), ElementsAre(QStringLiteral("Text 4"), QStringLiteral("Text 3")));
    // Under the budget before the last message, so over it by one message at most.
    EXPECT_LT(POP3Client::heldTextBytes(messages[0]), budget);
    // Together with the check above, this shows that the stop came with the second message and not
    // earlier. The size is asked of the client's own counting function, so the test follows the
    // way the budget is measured.
    EXPECT_GE(POP3Client::heldTextBytes(messages[0]) + POP3Client::heldTextBytes(messages[1]), budget);
}

// A limit of 0 is raised to 1 instead of meaning none or all, and the one message fetched is the
// newest.
TEST_F(POP3ClientTest, ALimitBelowOneStillDownloadsOne)
{
    FakeServer server(parseScript(signIn + listing + messageScript(3, "third") + QStringLiteral("C: QUIT\nS: +OK\n")),
                      {.implicitTls = true});
    EXPECT_THAT(subjects(POP3Client::fetchAccountMail(pop3Account(server.port()), password, 0)),
                ElementsAre(QStringLiteral("third")));
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// The stop is looked at before a message is requested, not before connecting, so sign-in and
// listing still take place. The session is then closed properly with QUIT, and the caller gets an
// empty list instead of an error.
TEST_F(POP3ClientTest, AStopRequestedBeforeTheFirstRetrEndsWithQuit)
{
    FakeServer server(parseScript(signIn + listing + QStringLiteral("C: QUIT\nS: +OK\n")), {.implicitTls = true});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THAT(POP3Client::fetchAccountMail(pop3Account(server.port()), password, 5, stop.get_token()), IsEmpty());
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

namespace {
// One conversation that must end in an error. The script stops at the point where the client has
// to give up, so whatever it sends after that counts as a failure.
struct RefusalCase {
    const char *name;
    QString script;
    MailAuthSession auth;
    MailClientError expected;
    // Last and with a default, so that just the row that needs a real provider has to name one.
    MailProvider provider = MailProvider::custom;
};
void PrintTo(const RefusalCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class POP3ClientRefusal : public POP3ClientTest, public testing::WithParamInterface<RefusalCase> {};

// The whole error is compared, with its case and its text. A refusal raises an error here, unlike
// a refused RETR, which skips one message.
TEST_P(POP3ClientRefusal, EndsTheDownloadWithTheSentence)
{
    const LoopbackTokenHosts tokenHosts;
    FakeServer server(parseScript(GetParam().script), {.implicitTls = true});
    MailAccount account = pop3Account(server.port());
    account.provider = GetParam().provider;
    EXPECT_EQ(errorOf([&] { POP3Client::fetchAccountMail(account, GetParam().auth, 5); }), GetParam().expected);
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// In the rows whose script is just a greeting, the client must refuse before it sends a
// credential: a password with a line break would put a second command on the wire, and a token may
// go to its own provider's servers alone. The literal in the XOAUTH2 row is split before "auth"
// because the hex escape would otherwise take in the letter a. A refused UIDL is a failed
// connection, whereas a connection closed within a message is a network error, and the unfinished
// message is not returned.
INSTANTIATE_TEST_SUITE_P(
    POP3Client, POP3ClientRefusal,
    testing::Values(
        RefusalCase{"WrongPassword",
                    QStringLiteral("S: +OK\nC: USER me@example.com\nS: +OK\nC: PASS pw\nS: -ERR [AUTH] failed\n"),
                    MailAuthSession::password(QStringLiteral("pw")),
                    MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword)},
        RefusalCase{"PasswordWithALineBreakIsNeverSent", QStringLiteral("S: +OK\n"),
                    MailAuthSession::password(QStringLiteral("pw\r\nDELE 1")),
                    MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword)},
        // The continuation carries the error and is never answered.
        RefusalCase{"XOAuth2Continuation",
                    QStringLiteral("S: +OK\nC: AUTH XOAUTH2 ")
                        + QString::fromLatin1(QByteArray("user=me@example.com\x01" "auth=Bearer tok\x01\x01").toBase64())
                        + QStringLiteral("\nS: + eyJzdGF0dXMiOiI0MDEifQ==\n"),
                    MailAuthSession::oauth(QStringLiteral("tok")),
                    MailClientError::authenticationFailed(MailProvider::gmail, MailAuthMethod::oauth), MailProvider::gmail},
        // Only Google and Microsoft issue tokens; no other server is ever sent one.
        RefusalCase{"XOAuth2OfAnotherProviderIsNeverSent", QStringLiteral("S: +OK\n"),
                    MailAuthSession::oauth(QStringLiteral("tok")),
                    MailClientError::protocolError(QStringLiteral(
                        "This account's sign-in can only be sent to its provider's own mail servers, not to "
                        "127.0.0.1. Check the account's server settings."))},
        RefusalCase{"UidlRefused", signIn + QStringLiteral("C: UIDL\nS: -ERR not supported\n"),
                    MailAuthSession::password(QStringLiteral("pw")), MailClientError::connectionFailed()},
        RefusalCase{"DroppedDuringAMessage",
                    signIn + listing + QStringLiteral("C: RETR 3\nS: +OK\nS: Subject: cut\nclose\n"),
                    MailAuthSession::password(QStringLiteral("pw")),
                    MailClientError::networkUnavailable(QStringLiteral("POP3 connection closed."))}),
    [](const auto &info) { return std::string(info.param.name); });

// The client signs in although the greeting starts with -ERR, as the replies to USER and PASS
// decide the outcome. The server closes without answering QUIT, which must not turn a successful
// sign-in into an error. There is no UIDL in the script, so the test must not list the mailbox.
TEST_F(POP3ClientTest, ConnectionTestSignsInAndQuits)
{
    FakeServer server(parseScript(QStringLiteral("S: -ERR odd greeting\nC: USER me@example.com\nS: +OK\nC: PASS pw\n"
                                                 "S: +OK\nC: QUIT\nclose\n")),
                      {.implicitTls = true});
    EXPECT_EQ(errorOf([&] { POP3Client::testConnection(pop3Account(server.port()), password); }), std::nullopt);
    ASSERT_TRUE(server.waitUntilPlayed());
    EXPECT_THAT(server.failures(), IsEmpty());
}

// A downloaded message of more parts than are kept lists and stores the first ones, says in its
// body that the rest were dropped, and looks through its folder for abandoned writes once.
TEST(POP3ClientParts, KeepsTheFirstPartsUpToTheCapAndSavesThemInOnePassOverTheFolder)
{
    const qsizetype cap = AttachmentLimits::partsKeptCap;
    // The counter belongs to the whole process and other tests may have raised it, so the
    // difference is what counts.
    const qint64 scansBefore = AppSupport::abandonedWriteScans();
    // One part more than the cap is the smallest message that loses one. The port is not used,
    // since no connection is made.
    const MailMessage message =
        POP3Client::buildMessage(manyPartsMessage(int(cap) + 1), QStringLiteral("many"), pop3Account(995));
    // A scan for each saved part would make 500 passes over the same folder; the parts are saved
    // together so that one is enough.
    EXPECT_EQ(AppSupport::abandonedWriteScans() - scansBefore, 1);
    ASSERT_EQ(message.attachments.size(), cap);
    EXPECT_THAT(message.bodyText.value_or(QString()).toStdString(),
                EndsWith("\n\n[Message exceeded 500 attachment limit — only the first 500 attachments were kept.]"));
    // The preview is taken from the text without the note about dropped parts.
    EXPECT_EQ(message.preview, QStringLiteral("See the parts."));
    // Loads the last kept part, which shows that saving went all the way to the cap and that the
    // listed id leads to the stored bytes.
    EXPECT_EQ(AttachmentStore::load(message.id, message.attachments.last().id), QByteArray("x"));
}

namespace {
// A raw message and the checks that belong to it. The checks are a function because each row looks
// at different fields.
struct BuildCase {
    const char *name;
    QByteArray raw;
    std::function<void(const MailMessage &)> check;
};
void PrintTo(const BuildCase &row, std::ostream *out) { *out << row.name; }
} // namespace

class POP3ClientBuild : public testing::TestWithParam<BuildCase> {};

// The id and the folder hold for every row, so they are checked here. The row's own check runs
// last, so an ASSERT that returns early from it skips nothing else.
TEST_P(POP3ClientBuild, FillsTheMessage)
{
    MailAccount account = pop3Account(995);
    const MailMessage message = POP3Client::buildMessage(GetParam().raw, QStringLiteral("u1"), account);
    EXPECT_EQ(message.id, StoredMessageRef::makeId(account.id, MailFolder::inbox, POP3Client::stableUID(QStringLiteral("u1"))));
    EXPECT_EQ(message.folder, MailFolder::inbox);
    GetParam().check(message);
}

// A missing date becomes the current time, hence the 60 second tolerance. For the dated row,
// 14:03:09 at +0100 is 13:03:09 UTC, which is 1709643789. A sender without a name shows the
// address instead, a folded subject is joined with one space, and message ids lose their brackets
// but keep their case. An inline image is listed but does not count as an attachment. The
// one-click flag needs the List-Unsubscribe field to be present, even if blank: a blank one gives
// no address but still sets the flag, and a missing one does not.
INSTANTIATE_TEST_SUITE_P(
    POP3Client, POP3ClientBuild,
    testing::Values(
        BuildCase{"NoFromNoSubjectNoDate", "X-A: b\r\n\r\nhello\r\n",
                  [](const MailMessage &message) {
                      EXPECT_EQ(message.fromName, QString());
                      EXPECT_EQ(message.fromEmail, QString());
                      EXPECT_EQ(message.subject, QStringLiteral("(No subject)"));
                      EXPECT_LT(std::abs(message.date.secondsSince(Date::now())), 60);
                      EXPECT_THAT(message.bodyText.value_or(QString()).toStdString(), testing::HasSubstr("hello"));
                  }},
        BuildCase{"AddressOnlyFromFoldedSubjectThreading",
                  // Of repeated fields the last counts, as on the IMAP paths.
                  "From: Cy@Z.org\r\nSubject: earlier\r\nSubject: one\r\n two\r\nDate: Tue, 05 Mar 2024 14:03:09 +0100\r\n"
                  "Message-ID: <ID@X.com>\r\nIn-Reply-To: <Parent@x.com>\r\nReferences: <a@x> <b@x>\r\n\r\nbody",
                  [](const MailMessage &message) {
                      EXPECT_EQ(message.fromName, QStringLiteral("cy@z.org"));
                      EXPECT_EQ(message.subject, QStringLiteral("one two"));
                      EXPECT_EQ(message.date.unixSeconds(), 1709643789);
                      EXPECT_EQ(message.internetMessageId, QStringLiteral("ID@X.com"));
                      EXPECT_EQ(message.inReplyTo, QStringLiteral("Parent@x.com"));
                      EXPECT_THAT(message.references, ElementsAre(QStringLiteral("a@x"), QStringLiteral("b@x")));
                      EXPECT_EQ(message.preview, QStringLiteral("body"));
                  }},
        BuildCase{"HtmlOnly",
                  "Subject: h\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hello <b>there</b></p>",
                  [](const MailMessage &message) {
                      EXPECT_EQ(message.bodyHTML, QStringLiteral("<p>Hello <b>there</b></p>"));
                      EXPECT_THAT(message.bodyText.value_or(QString()).toStdString(), testing::HasSubstr("Hello there"));
                      EXPECT_THAT(message.preview.toStdString(), testing::HasSubstr("Hello there"));
                  }},
        BuildCase{"OnlyAnInlineAttachment",
                  "Subject: i\r\nContent-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                  "<img src=cid:c1>\r\n--b\r\nContent-Type: image/png\r\nContent-ID: <c1>\r\nContent-Disposition: inline\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--b--\r\n",
                  [](const MailMessage &message) {
                      EXPECT_FALSE(message.hasAttachments);
                      ASSERT_EQ(message.attachments.size(), 1);
                      EXPECT_TRUE(message.attachments[0].isInline);
                  }},
        BuildCase{"OneClickUnsubscribe",
                  "List-Unsubscribe:  <https://x.com/u>  \r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nb",
                  [](const MailMessage &message) {
                      EXPECT_EQ(message.listUnsubscribe, QStringLiteral("<https://x.com/u>"));
                      EXPECT_TRUE(message.listUnsubscribeOneClick);
                  }},
        BuildCase{"BlankUnsubscribeStillOneClick",
                  "List-Unsubscribe: \r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nb",
                  [](const MailMessage &message) {
                      EXPECT_EQ(message.listUnsubscribe, std::nullopt);
                      EXPECT_TRUE(message.listUnsubscribeOneClick);
                  }},
        BuildCase{"PostWithoutUnsubscribe", "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\nb",
                  [](const MailMessage &message) { EXPECT_FALSE(message.listUnsubscribeOneClick); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace pop3_client_test
