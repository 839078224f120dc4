#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "FakeServer.h"
#include "IMAPFetchDialogue.h"
#include "PeakHeap.h"
#include "TestCertificate.h"

#include <gmock/gmock.h>

namespace imap_client_fetch_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");
const QUuid accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

QString uidRange(qint64 first, qint64 last)
{
    QStringList uids;
    for (qint64 uid = first; uid <= last; ++uid)
        uids.append(QString::number(uid));
    return uids.join(QLatin1Char(','));
}

QList<qint64> uids(qint64 first, qint64 last)
{
    QList<qint64> list;
    for (qint64 uid = first; uid <= last; ++uid)
        list.append(uid);
    return list;
}

QStringList subjects(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.subject);
    return result;
}

class IMAPClientFetchTest : public testing::Test {
protected:
    void SetUp() override { TestCertificate::trust(); }

    // Connects a client to a server playing the dialogue (signed in when the dialogue does).
    void start(const IMAPFetchDialogue &dialogue)
    {
        server = std::make_unique<FakeServer>(dialogue.script());
        client.connect(localhost, server->port());
    }
    void expectPlayed()
    {
        EXPECT_TRUE(server->waitUntilPlayed());
        EXPECT_THAT(server->failures(), IsEmpty());
    }

    std::unique_ptr<FakeServer> server;
    IMAPClient client;
};

} // namespace

TEST_F(IMAPClientFetchTest, HeaderRecordsGoFiftyUIDsACommandInTheServersOrder)
{
    IMAPFetchDialogue dialogue;
    dialogue.headers(uidRange(1, 50), IMAPFetchDialogue::headerRecord(2, "second") + IMAPFetchDialogue::headerRecord(1, "first"))
        .headers(uidRange(51, 100), {})
        // Records for UIDs outside the batch, asked about in another batch or not at all, are
        // left out; so is one without a UID.
        .headers(uidRange(101, 120), IMAPFetchDialogue::headerRecord(300, "pushed") + IMAPFetchDialogue::headerRecord(3, "early")
                                         + IMAPFetchDialogue::headerRecord(110, "asked")
                                         + "* 5 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] {4}\r\nx\r\n\r\n)\r\n");
    start(dialogue);
    const QList<MailMessage> messages = client.fetchMessageHeaders(uids(1, 120), accountId, MailFolder::inbox);
    EXPECT_THAT(subjects(messages), ElementsAre(QStringLiteral("second"), QStringLiteral("first"), QStringLiteral("asked")));
    EXPECT_EQ(messages[0].id, QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:inbox:2"));
    EXPECT_EQ(messages[0].preview, QStringLiteral("Body of second"));
    EXPECT_THAT(client.fetchMessageHeaders({}, accountId, MailFolder::inbox), IsEmpty());
    expectPlayed();
}

TEST_F(IMAPClientFetchTest, TheHeaderBlockIsTheLiteralOfTheHeaderFieldsItem)
{
    // A file name sent as a literal inside BODYSTRUCTURE is the smallest literal of the record.
    const QByteArray header = "Subject: Quarterly figures\r\nFrom: ada@example.com\r\n\r\n";
    const QByteArray body = "Subject: Quarterly figures\r\n\r\nSee the attachment.\r\n";
    const QByteArray record = "* 1 FETCH (UID 9 FLAGS () BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)"
                              "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 4 NIL (\"attachment\" (\"filename\" {5}\r\nq.pdf)))"
                              " \"mixed\") BODY[HEADER.FIELDS (SUBJECT FROM)] {"
        + QByteArray::number(header.size()) + "}\r\n" + header + " BODY[]<0> {" + QByteArray::number(body.size())
        + "}\r\n" + body + ")\r\n";
    IMAPFetchDialogue dialogue;
    dialogue.headers(QStringLiteral("9"), record);
    start(dialogue);
    const QList<MailMessage> messages = client.fetchMessageHeaders({9}, accountId, MailFolder::inbox);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].subject, QStringLiteral("Quarterly figures"));
    EXPECT_EQ(messages[0].fromEmail, QStringLiteral("ada@example.com"));
    EXPECT_EQ(messages[0].preview, QStringLiteral("See the attachment."));
    EXPECT_TRUE(messages[0].hasAttachments);
    expectPlayed();
}

// A server may answer an existence query with any numbers: only the UIDs of the query itself are
// kept, each once, so the list never outgrows what was asked.
TEST_F(IMAPClientFetchTest, ExistenceRepliesKeepOnlyTheAskedUIDsOnce)
{
    QByteArray flood = "* SEARCH";
    for (qint64 uid = 1000; uid < 6000; ++uid)
        flood += ' ' + QByteArray::number(uid);
    IMAPFetchDialogue dialogue;
    dialogue.exchange(QStringLiteral("UID SEARCH UID ") + uidRange(1, 80), flood + " 80 1 1 81 2\r\n* SEARCH 2 80\r\n")
        .exchange(QStringLiteral("UID SEARCH UID ") + uidRange(81, 100), "* SEARCH 5 81 99 81 100 101\r\n");
    start(dialogue);
    EXPECT_THAT(client.existingUIDs(uids(1, 100)), ElementsAre(80, 1, 2, 81, 99, 100));
    expectPlayed();
}

TEST_F(IMAPClientFetchTest, FlagsGoTwoHundredUIDsACommand)
{
    IMAPFetchDialogue dialogue;
    dialogue.flags(uidRange(1, 200), IMAPFetchDialogue::flagRecord(1, "\\Seen \\Flagged") + IMAPFetchDialogue::flagRecord(2, ""))
        .flags(uidRange(201, 400), IMAPFetchDialogue::flagRecord(250, "\\Seen") + "* 7 FETCH (FLAGS (\\Seen))\r\n")
        .flags(uidRange(401, 450), IMAPFetchDialogue::flagRecord(999, "\\Flagged"));
    start(dialogue);
    const QHash<qint64, MessageFlags> flags = client.fetchFlags(uids(1, 450));
    EXPECT_EQ(flags.size(), 4);
    EXPECT_EQ(flags.value(1), (MessageFlags{true, true}));
    EXPECT_EQ(flags.value(2), (MessageFlags{false, false}));
    EXPECT_EQ(flags.value(250), (MessageFlags{true, false}));
    EXPECT_EQ(flags.value(999), (MessageFlags{false, true})); // unsolicited, still counted
    expectPlayed();
}

// The header and flag commands leave in one write, and a server may then send the data of later
// commands before the first completes (Dovecot does): each record still counts while the command
// that asked for it is open, and none after.
TEST_F(IMAPClientFetchTest, PipelinedCommandsKeepDataSentAheadOfAnEarlierCompletion)
{
    IMAPFetchDialogue dialogue;
    dialogue
        .headers(uidRange(1, 50), IMAPFetchDialogue::headerRecord(1, "one") + IMAPFetchDialogue::headerRecord(55, "fifty-five")
                                      + IMAPFetchDialogue::flagRecord(61, "\\Seen"))
        // 2 was asked by the command that has completed.
        .headers(uidRange(51, 60), IMAPFetchDialogue::headerRecord(2, "late two") + IMAPFetchDialogue::headerRecord(60, "sixty")
                                       + IMAPFetchDialogue::flagRecord(62, "\\Flagged"))
        .flags(QStringLiteral("61,62"), {});
    start(dialogue);
    PendingHeaderRecords headers;
    const QHash<qint64, MessageFlags> flags =
        client.startHeadersAndFlags(uids(1, 60), {61, 62}, accountId, MailFolder::inbox, headers);
    EXPECT_EQ(flags, (QHash<qint64, MessageFlags>{{61, {true, false}}, {62, {false, true}}}));
    EXPECT_THAT(subjects(headers.results()),
                ElementsAre(QStringLiteral("one"), QStringLiteral("fifty-five"), QStringLiteral("sixty")));
    expectPlayed();
}

// A refused command of a pipeline fails the call, but only once the later replies are in: the
// session stays in step, so the next command reads its own reply.
TEST_F(IMAPClientFetchTest, ARefusalInAPipelineFailsOnceEveryReplyIsRead)
{
    IMAPFetchDialogue dialogue;
    dialogue.headers(uidRange(1, 50), IMAPFetchDialogue::headerRecord(1, "one"), "NO [SERVERBUG] try later")
        .headers(QStringLiteral("51"), IMAPFetchDialogue::headerRecord(51, "fifty-one"))
        .flags(QStringLiteral("7"), IMAPFetchDialogue::flagRecord(7, "\\Seen"))
        .flags(QStringLiteral("8"), IMAPFetchDialogue::flagRecord(8, "\\Flagged"));
    start(dialogue);
    PendingHeaderRecords headers;
    try {
        client.startHeadersAndFlags(uids(1, 51), {7}, accountId, MailFolder::inbox, headers);
        ADD_FAILURE() << "the refusal was not reported";
    } catch (const MailClientError &error) {
        EXPECT_THAT(error.sentence().toStdString(), testing::HasSubstr("try later"));
    }
    // What came before the refusal is kept; what came after it is read and dropped.
    EXPECT_THAT(subjects(headers.results()), ElementsAre(QStringLiteral("one")));
    EXPECT_EQ(client.fetchFlags({8}), (QHash<qint64, MessageFlags>{{8, {false, true}}}));
    expectPlayed();
}

namespace {

// A record of a header fetch for `uid`, small enough that tens of thousands fit in one reply.
QByteArray injectedRecord(qint64 uid, const QByteArray &subject, bool withUID = true)
{
    const QByteArray header = "Subject: " + subject + "\r\n\r\n";
    return "* " + QByteArray::number(uid) + " FETCH (" + (withUID ? "UID " + QByteArray::number(uid) + " " : QByteArray())
        + "BODY[HEADER.FIELDS (SUBJECT)] {" + QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n";
}

QByteArray injectedRecords(qint64 from, qsizetype count)
{
    QByteArray records;
    for (qint64 uid = from; uid < from + count; ++uid)
        records += injectedRecord(uid, "injected");
    return records;
}

struct OneRecordCase {
    const char *name;
    QByteArray reply;
    std::optional<QString> subject; // of the message made for UID 5
    bool otherUIDsOnly = false;      // the reply described other messages only
};
void PrintTo(const OneRecordCase &row, std::ostream *out) { *out << row.name; }

class OneHeaderRecord : public IMAPClientFetchTest, public testing::WithParamInterface<OneRecordCase> {};

} // namespace

// The one-UID fetch makes a message only of what the server said about that UID: a record naming
// it, one naming no UID (a server that leaves the UID out), or bare literals when the reply holds
// no record at all; never of a record naming another message, however many of them come first.
TEST_P(OneHeaderRecord, DescribesOnlyTheUIDAsked)
{
    const OneRecordCase &row = GetParam();
    IMAPFetchDialogue dialogue;
    dialogue.exchangeMatching(
        QStringLiteral("UID FETCH 5 \\(FLAGS INTERNALDATE BODYSTRUCTURE BODY\\.PEEK\\[HEADER\\.FIELDS .*"), row.reply);
    start(dialogue);
    bool otherUIDsOnly = !row.otherUIDsOnly;
    const auto message = client.fetchMessageHeader(5, accountId, MailFolder::sent, &otherUIDsOnly);
    EXPECT_EQ(otherUIDsOnly, row.otherUIDsOnly);
    ASSERT_EQ(message.has_value(), row.subject.has_value());
    if (message) {
        EXPECT_EQ(message->subject, *row.subject);
        EXPECT_EQ(message->id, QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D:sent:5"));
    }
    expectPlayed();
}

INSTANTIATE_TEST_SUITE_P(
    IMAPClientFetch, OneHeaderRecord,
    testing::Values(
        OneRecordCase{"Named", IMAPFetchDialogue::headerRecord(5, "five"), QStringLiteral("five")},
        OneRecordCase{"AfterAFlagUpdate", IMAPFetchDialogue::flagRecord(2, "\\Seen") + IMAPFetchDialogue::headerRecord(5, "five"),
                      QStringLiteral("five")},
        OneRecordCase{"AfterAnUnnamedOne", injectedRecord(1, "unnamed", false) + injectedRecord(5, "five"),
                      QStringLiteral("five")},
        OneRecordCase{"UnnamedOnly", injectedRecord(1, "unnamed", false) + injectedRecord(2, "later", false),
                      QStringLiteral("unnamed")},
        OneRecordCase{"BehindTensOfThousandsForOtherUIDs", injectedRecords(6, 49'000) + injectedRecord(5, "five"),
                      QStringLiteral("five")},
        OneRecordCase{"OnlyOtherUIDs", injectedRecords(6, 49'000), std::nullopt, true},
        OneRecordCase{"OnlyAFlagUpdateOfItsOwn", IMAPFetchDialogue::flagRecord(5, "\\Seen"), std::nullopt},
        OneRecordCase{"OnlyAFlagUpdateOfAnother", IMAPFetchDialogue::flagRecord(2, "\\Seen"), std::nullopt},
        // No parenthesised group at all: the literal is found by its marker.
        OneRecordCase{"BareLiterals", "* 5 FETCH BODY[HEADER] {16}\r\nSubject: bare\r\n\r\n\r\n", QStringLiteral("bare")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IMAPClientFetchTest, BodyPrefixBuildsOnlyMessagesThatFitted)
{
    const QByteArray header = "Subject: Fits\r\n\r\n";
    const auto reply = [&](const QByteArray &body) -> QByteArray {
        return "* 1 FETCH (UID 3 FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] {" + QByteArray::number(header.size()) + "}\r\n"
            + header + " BODY[]<0> {" + QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n";
    };
    const QByteArray small = "Subject: Fits\r\n\r\nHello\r\n"; // 24 bytes
    IMAPFetchDialogue dialogue;
    dialogue
        .exchange(QStringLiteral("UID FETCH 3 (FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM TO CC SUBJECT DATE "
                                 "MESSAGE-ID IN-REPLY-TO REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST)] BODY.PEEK[]<0.25>)"),
                  reply(small))
        .exchangeMatching(QStringLiteral("UID FETCH 3 .*<0\\.24>\\)"), reply(small))
        .exchangeMatching(QStringLiteral("UID FETCH 3 .*"), "", "OK no such message");
    start(dialogue);
    const BodyPrefix prefix = client.fetchBodyPrefix(3, accountId, MailFolder::inbox, 25);
    const auto &fitted = prefix.message;
    ASSERT_TRUE(fitted);
    EXPECT_FALSE(prefix.tooLarge);
    EXPECT_EQ(fitted->bodyText, QStringLiteral("Hello\r\n"));
    EXPECT_EQ(fitted->preview, QStringLiteral("Hello"));
    EXPECT_TRUE(fitted->bodyLoaded);
    EXPECT_FALSE(fitted->unread);
    const BodyPrefix exactlyMaxBytes{.message = std::nullopt, .tooLarge = true};
    EXPECT_EQ(client.fetchBodyPrefix(3, accountId, MailFolder::inbox, 24), exactlyMaxBytes);
    EXPECT_EQ(client.fetchBodyPrefix(3, accountId, MailFolder::inbox, 25), BodyPrefix{}); // nothing came
    expectPlayed();
}

} // namespace imap_client_fetch_test

namespace imap_client_fetch_test {

namespace {

constexpr qsizetype swollenSize = 12'000'000;

// About 12 MB of the line, over and over.
QByteArray linesOf(const QByteArray &line)
{
    return line.repeated(swollenSize / line.size());
}

struct SwollenCase {
    const char *name;
    QByteArray reply; // to a header fetch of UID 7
    bool refused;     // with the entry count's sentence; else one message comes of it
};
void PrintTo(const SwollenCase &row, std::ostream *out) { *out << row.name; }

class SwollenReply : public IMAPClientFetchTest, public testing::WithParamInterface<SwollenCase> {
protected:
    // The peak rise of memory while the client reads the reply to a header fetch of UID 7.
    qint64 riseReading(const QByteArray &reply, std::optional<MailClientError> &error, QList<MailMessage> &messages)
    {
        IMAPFetchDialogue dialogue;
        dialogue.headers(QStringLiteral("7"), reply);
        start(dialogue);
        PeakHeap peak;
        try {
            messages = client.fetchMessageHeaders({7}, accountId, MailFolder::inbox);
        } catch (const MailClientError &refused) {
            error = refused;
        }
        const qint64 rise = peak.rise();
        client.tearDownConnection();
        server.reset();
        return rise;
    }
};

} // namespace

// However a reply is made up, reading it costs about what reading any reply of its size costs:
// millions of empty lists once made a header fetch hold thirty times the reply before the entry
// count refused it, and a record repeated a few hundred thousand times was built as often.
TEST_P(SwollenReply, CostsNoMoreMemoryThanAPlainReplyOfItsSize)
{
    const SwollenCase &row = GetParam();
    std::optional<MailClientError> plainError;
    QList<MailMessage> plainMessages;
    const qint64 plainRise = riseReading(linesOf("* OK " + QByteArray(1000, 'x') + "\r\n"), plainError, plainMessages);
    EXPECT_FALSE(plainError);

    std::optional<MailClientError> error;
    QList<MailMessage> messages;
    const qint64 rise = riseReading(row.reply, error, messages);
    EXPECT_LT(rise, plainRise + 2 * IMAPWire::replyCeiling) << "plain reply: " << plainRise;
    if (row.refused) {
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, MailClientError::protocolError(
                              QStringLiteral("The mail server sent far more in one reply than was asked for.")));
    } else {
        EXPECT_FALSE(error);
        EXPECT_THAT(subjects(messages), ElementsAre(QStringLiteral("repeated")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    IMAPClientFetch, SwollenReply,
    testing::Values(
        SwollenCase{"EmptyListsOnOneLine", "* 1 FETCH " + QByteArray("()").repeated(swollenSize / 2) + "\r\n", true},
        SwollenCase{"TwentyEmptyListsALine", linesOf("* 1 FETCH " + QByteArray("()").repeated(20) + "\r\n"), true},
        SwollenCase{"AThousandEmptyListsALine", linesOf("* 1 FETCH " + QByteArray("()").repeated(1000) + "\r\n"), true},
        SwollenCase{"OneRecordRepeated",
                    linesOf("* 7 FETCH (UID 7 BODY[HEADER.FIELDS (SUBJECT)] {21}\r\nSubject: repeated\r\n\r\n)\r\n"),
                    false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace imap_client_fetch_test
