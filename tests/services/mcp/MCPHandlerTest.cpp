// The JSON-RPC layer of the MCP server: envelopes, batches, notifications, errors, and ids echoed
// exactly as the client wrote them.
#include "MCPTestCalls.h"

#include "AppFolderFiles.h"

#include "core/store/MutationQueueStore.h"
#include "services/mcp/MCPRequestIds.h"
#include "services/mcp/MCPTools.h"

#include <gmock/gmock.h>

#include <QTimer>

namespace mcp_handler_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::Optional;

namespace {

// Every store in these tests takes this fixed moment as its clock, so no expected value depends on
// when the tests run.
const Date now = Date::fromReferenceSeconds(800000000);

// GoogleTest builds a new fixture object for each test, so messages set in one store do not reach
// the next test. Files on disk outlive the object, which is why tests that change messages remove
// them at their end.
class MCPHandler : public testing::Test {
protected:
    // An empty optional means that nothing goes back to the client, which is different from a
    // reply with an empty body.
    std::optional<QByteArray> reply(const QByteArray &body) { return handleNow(body, store); }

    MailStore store{nullptr, [] { return now; }};
};

} // namespace

// Replies are compared as whole byte strings, so the order of the members and the absence of
// spaces are pinned along with the values.
TEST_F(MCPHandler, AnswersEachKindOfBodyAsJSONRPCSays)
{
    struct Row {
        QByteArray body;
        std::optional<QByteArray> reply;
    };
    // Text that does not parse gives -32700, while valid JSON that is neither object nor array
    // gives -32600, both with a null id. An element of a batch that is no object is skipped, so
    // [1,2] leaves nothing to answer and gets no reply. An id of null counts as no id. A missing
    // "jsonrpc" member is accepted, and a missing method is reported as an unknown method with an
    // empty name. As a double, 9007199254740993 would come back as 9007199254740992, so ids must
    // be copied as text.
    const QList<Row> rows{
        {"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"[1,]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"42", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {R"( "ping" )", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"[]", std::nullopt},
        {"[1,2]", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"no/such"})", std::nullopt},
        {R"([1,{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"([{"jsonrpc":"2.0","id":1,"result":{}}])"},
        {R"({"id":7})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: "}})"},
        {R"({"id":"a","method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found: resources/list"}})"},
        {R"({"id":3,"method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":3,"result":{}})"},
        {R"({"method":"notifications/initialized"})", std::nullopt},
        // Batches are answered in request order; notifications leave no trace in them.
        {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"},{"id":2,"method":"x"}])",
         R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: x"}}])"},
        // Ids go back byte for byte, past 2^53 and past 64 bits included.
        {R"({"id":9007199254740993,"method":"ping"})", R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
        {R"({"id": 18446744073709551617 ,"method":"ping"})", R"({"jsonrpc":"2.0","id":18446744073709551617,"result":{}})"},
        {R"({"id":1.0,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.0,"result":{}})"},
        {R"({"id":"9007199254740993","method":"ping"})", R"({"jsonrpc":"2.0","id":"9007199254740993","result":{}})"},
        {R"({"\u0069d":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
        {R"([{"method":"ping","params":{"id":5},"id":1e2},{"id":[1],"method":"ping"}])",
         R"([{"jsonrpc":"2.0","id":1e2,"result":{}},{"jsonrpc":"2.0","id":[1],"result":{}}])"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
    // with its request body.
    for (const Row &row : rows)
        EXPECT_EQ(reply(row.body), row.reply) << row.body.toStdString();
}

TEST_F(MCPHandler, InitializeAlwaysOffersItsOwnProtocolVersion)
{
    // The client asks for a version the server does not offer. The answer must name the server's
    // own 2024-11-05 and neither echo the request nor fail.
    const std::optional<QByteArray> answer =
        reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
    // The assertion ends the test here if there is no reply, because the next line dereferences
    // the optional.
    ASSERT_TRUE(answer.has_value());
    const QJsonObject result = QJsonDocument::fromJson(*answer).object().value(QStringLiteral("result")).toObject();
    // QJsonObject::keys() returns the names sorted, so the expected list is alphabetical. A member
    // added to the result fails this check until it is listed here.
    EXPECT_EQ(result.keys(), (QStringList{"capabilities", "instructions", "protocolVersion", "serverInfo"}));
    EXPECT_EQ(result.value(QStringLiteral("protocolVersion")).toString(), QStringLiteral("2024-11-05"));
    EXPECT_EQ(result.value(QStringLiteral("serverInfo")).toObject(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("tavix-mail")}, {QStringLiteral("version"), QStringLiteral("1.0.0")}}));
    EXPECT_EQ(result.value(QStringLiteral("capabilities")).toObject(),
              (QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}));
}

// A tool that fails still gives a JSON-RPC result, with isError set to true and the reason as its
// text. An unknown method, by contrast, gives a JSON-RPC error.
TEST_F(MCPHandler, ToolsListAndCallsWrapTheirOutcome)
{
    const std::optional<QByteArray> listed = reply(R"({"id":1,"method":"tools/list"})");
    ASSERT_TRUE(listed.has_value());
    // The expected list comes from MCPTools::tools() itself, so this checks only how the list is
    // wrapped, not which tools it holds.
    EXPECT_EQ(QJsonDocument::fromJson(*listed).object().value(QStringLiteral("result")).toObject(),
              (QJsonObject{{QStringLiteral("tools"), MCPTools::tools()}}));

    // Arguments that are not an object count as none.
    EXPECT_THAT(reply(R"({"id":2,"method":"tools/call","params":{"name":"mark_read","arguments":["x"]}})"),
                Optional(QByteArray(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Missing id","type":"text"}],"isError":true}})")));
    EXPECT_THAT(reply(R"({"id":3,"method":"tools/call","params":{"name":"nope"}})"),
                Optional(QByteArray(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})")));
    // The text of a successful call is itself JSON, here the empty array of a store without
    // accounts. The \n stays as two characters in the raw literal and is the JSON escape for a
    // line break.
    EXPECT_THAT(reply(R"({"id":4,"method":"tools/call","params":{"name":"list_accounts"}})"),
                Optional(QByteArray(R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"text":"[\n]","type":"text"}],"isError":false}})")));
}

TEST_F(MCPHandler, AToolCallWithoutAnIdStillRuns)
{
    (void)MutationQueueStore::load();
    MailMessage m;
    m.id = QStringLiteral("local-1");
    m.unread = true;
    store.setMessages({m});
    // Without an id the call is a notification: no reply comes back, so only the changed message
    // can show that the tool ran.
    EXPECT_EQ(reply(R"({"method":"tools/call","params":{"name":"mark_read","arguments":{"id":"local-1"}}})"), std::nullopt);
    EXPECT_FALSE(store.message(QStringLiteral("local-1"))->unread);
    removeStoreFile(storePath(QStringLiteral("pending-mutations.json")));
    removeStoreFile(storePath(QStringLiteral("messages.json")));
}

// The functions return the raw text of the id, with the quotes of a string id kept, so that it can
// be put into a reply unchanged.
TEST(MCPRequestIds, FindTheIdTextOfEachMessage)
{
    // The id nested in "a" does not count, the spaces around 12 are dropped, and the brace inside
    // the string "}" does not close the object.
    EXPECT_EQ(MCPRequestIds::objectId(R"( {"a":{"id":1},"id" : 12 , "b":"}"} )"), QByteArray("12"));
    // When a message names its id twice, the last one wins.
    EXPECT_EQ(MCPRequestIds::objectId(R"({"id":1,"id":"two"})"), QByteArray(R"("two")"));
    // The characters "id":3 appear here only inside a string value, so the message has no id.
    EXPECT_EQ(MCPRequestIds::objectId(R"({"x":"\"id\":3"})"), std::nullopt);
    // The list has one entry per element of the batch. The number 2 and the nested array have no
    // id but keep their places, so entry i always belongs to element i.
    EXPECT_THAT(MCPRequestIds::batchIds(R"([ {"id":1}, 2, [{"id":3}], {"b":[1,{"c":"]"}],"id":4} ])"),
                ElementsAre(QByteArray("1"), std::nullopt, std::nullopt, QByteArray("4")));
}

TEST(MCPRequestIds, ReadTheIdFromTheStartOfAMessageThatGoesOn)
{
    struct Row {
        QByteArray prefix;
        std::optional<QByteArray> id;
    };
    // A number counts only once a character after it shows that it has ended: a prefix that stops
    // at "id":12 could go on as 123, so it gives nothing. A string needs its closing quote for the
    // same reason.
    const QList<Row> rows{
        {R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"arguments":{"body":"xxxx)", QByteArray("42")},
        {R"( { "id" : "call-7" , "params":)", QByteArray(R"("call-7")")},
        {R"({"jsonrpc":"2.0","method":"tools/call","id":18446744073709551617,)", QByteArray("18446744073709551617")},
        {R"({"\u0069d":3,)", QByteArray("3")},
        // The id comes after the part that is cut off, or is itself cut off.
        {R"({"jsonrpc":"2.0","params":{"body":"xxxx)", std::nullopt},
        {R"({"method":"x","id":12)", std::nullopt},
        {R"({"id":"unfinish)", std::nullopt},
        // Not an id a reply could carry.
        {R"({"id":null,"method":"x")", std::nullopt},
        {R"({"id":{"a":1},"method":"x")", std::nullopt},
        {R"([{"id":1},)", std::nullopt},
        {"Content-Length: 5", std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(MCPRequestIds::leadingId(row.prefix), row.id) << row.prefix.toStdString();
}

// A message too large to keep is read piece by piece: the top-level id is found wherever it sits,
// after a body of any size or behind nested members named "id", and however the bytes are cut.
TEST(MCPRequestIds, FindTheTopLevelIdAnywhereInAMessageReadInPieces)
{
    // The body is far larger than any piece but the whole message, so the scanner has to carry its
    // state across many calls of feed().
    const QByteArray body(100000, 'b');
    // The flag finished tells whether the scanner needs no more input, either because the message
    // has closed or because its start already rules out a top-level id.
    struct Row {
        QByteArray message;
        std::optional<QByteArray> id;
        bool finished;
    };
    // A later id replaces an earlier one even when it is null: 5 followed by null leaves no id. An
    // id string with idLimit + 1 characters is dropped, not cut short. The two messages without
    // their closing brace stay unfinished, though an id of 3 that was read whole is already
    // reported.
    const QList<Row> rows{
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"body":")" + body + R"("}},"id":"late-9"})",
         QByteArray(R"("late-9")"), true},
        {R"({"params":{"id":"inner","list":[{"id":1},"]}"id":2"]},"id" : 77 })", QByteArray("77"), true},
        {R"({"id":1,"x":")" + body + R"(","id":"two"})", QByteArray(R"("two")"), true},
        {R"({"id":5,"x":")" + body + R"(","id":null})", std::nullopt, true},
        {R"({"x":"\"id\":3 \\","\u0069d":-2.5e3})", QByteArray("-2.5e3"), true},
        {R"({"id":")" + QByteArray(MCPRequestIds::TopLevelIdScanner::idLimit + 1, 'i') + R"("})", std::nullopt, true},
        // Cut off before its end: what was read whole counts.
        {R"({"id":3,"params":{"body":")" + body, QByteArray("3"), false},
        {R"({"params":{"body":")" + body, std::nullopt, false},
        {R"([{"id":1}])", std::nullopt, true},
        {"Content-Length: 5", std::nullopt, true},
    };
    for (const Row &row : rows) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), row.message.size()}) {
            // A scanner keeps what it has read, so each way of cutting the message needs a new
            // one.
            MCPRequestIds::TopLevelIdScanner scanner;
            // The last piece may be shorter, since sliced() must not reach past the end: the 17
            // bytes of "Content-Length: 5" go in as 7, 7 and 3.
            for (qsizetype at = 0; at < row.message.size(); at += piece)
                scanner.feed(QByteArrayView(row.message).sliced(at, std::min(piece, row.message.size() - at)));
            // Only the first 80 bytes are printed, which keeps the 100000-byte bodies out of a
            // failure message.
            EXPECT_EQ(scanner.id(), row.id) << row.message.left(80).toStdString() << " in pieces of " << piece;
            EXPECT_EQ(scanner.finished(), row.finished) << row.message.left(80).toStdString();
        }
    }
}

namespace {

// Builds a batch of equal calls with ids from 1 to calls, so the entry at index i of a full reply
// should carry id i + 1. The tool name and arguments are pasted in unescaped, so arguments must
// already be valid JSON.
QByteArray batchOf(int calls, const QByteArray &tool, const QByteArray &arguments = "{}")
{
    QByteArray batch = "[";
    for (int i = 0; i < calls; ++i)
        batch += (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(i + 1)
               + R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}";
    return batch + "]";
}

// An id that is not a number reads as 0 here, so this fits only batches with numeric ids, such as
// those from batchOf(). An empty error means that the entry had no error message.
struct ReplyEntry {
    int id = 0;
    bool result = false;
    QString error;
};

// A reply that is not a JSON array gives an empty list, which the callers notice by checking the
// size.
QList<ReplyEntry> entriesOf(const QByteArray &reply)
{
    QList<ReplyEntry> entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(reply).array()) {
        const QJsonObject object = value.toObject();
        entries.append({object.value(QStringLiteral("id")).toInt(), object.contains(QStringLiteral("result")),
                        object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString()});
    }
    return entries;
}

} // namespace

// A batch runs at most its limit of calls; every call past it is answered, by its id, and not run.
TEST_F(MCPHandler, CallsPastTheBatchLimitAreAnsweredWithAnErrorAndNotRun)
{
    (void)MutationQueueStore::load();
    MailMessage m;
    m.id = QStringLiteral("local-1");
    m.unread = true;
    store.setMessages({m});
    // These calls use up the whole limit with ids 1 to 100, so whatever is appended next lies past
    // it.
    QByteArray batch = batchOf(int(TavixMailMCPHandler::batchLimit), "list_accounts");
    // Takes off the closing bracket so that two more calls can be added to the same array.
    batch.chop(1);
    // Both extra calls would mark the message as read. The first has an id and must get an error;
    // the second has none and must be dropped in silence.
    batch += R"(,{"jsonrpc":"2.0","id":"late","method":"tools/call","params":{"name":"mark_read","arguments":{"id":"local-1"}}},)"
             R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"mark_read","arguments":{"id":"local-1"}}}])";
    const std::optional<QByteArray> answer = reply(batch);
    ASSERT_TRUE(answer.has_value());
    const QJsonArray replies = QJsonDocument::fromJson(*answer).array();
    // One entry more than the limit: the call "late" is answered, the notification after it is
    // not.
    ASSERT_EQ(replies.size(), TavixMailMCPHandler::batchLimit + 1);
    for (qsizetype i = 0; i < TavixMailMCPHandler::batchLimit; ++i)
        EXPECT_TRUE(replies.at(i).toObject().contains(QStringLiteral("result")));
    const QJsonObject late = replies.last().toObject();
    EXPECT_EQ(late.value(QStringLiteral("id")).toString(), QStringLiteral("late"));
    EXPECT_EQ(late.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(), -32000);
    EXPECT_EQ(late.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
              QStringLiteral("Not run: a batch may hold at most 100 calls."));
    // The message is still unread, so neither of the two extra calls ran.
    EXPECT_TRUE(store.message(QStringLiteral("local-1"))->unread);
    removeStoreFile(storePath(QStringLiteral("pending-mutations.json")));
}

// One reply stays within its size limit: the result that would pass it is replaced by an error with
// its id, and the calls after it are not run.
TEST_F(MCPHandler, ReplyStopsGrowingAtItsLimit)
{
    // One listing holds 100 previews of 2000 characters, about 200,000 bytes, so 60 listings come
    // to some 12 million, past the 8,388,608 bytes of 8 MiB. Sixty calls stay below the batch
    // limit of 100, so only the size limit can stop them.
    QList<MailMessage> messages;
    for (int i = 0; i < 100; ++i) {
        MailMessage message;
        message.id = QStringLiteral("m%1").arg(i);
        message.folder = MailFolder::inbox;
        message.preview = QString(2000, QChar(u'a' + i % 26));
        message.date = Date::fromUnixSeconds(1'700'000'000 + i);
        messages.append(message);
    }
    store.setMessages(messages);
    const std::optional<QByteArray> answer = reply(batchOf(60, "list_messages", R"({"limit":100})"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_LE(answer->size(), TavixMailMCPHandler::replyLimit);
    const QList<ReplyEntry> entries = entriesOf(*answer);
    ASSERT_EQ(entries.size(), 60);
    // Counts the results at the front of the reply, which makes firstError the index of the first
    // entry without one.
    qsizetype firstError = 0;
    while (firstError < entries.size() && entries.at(firstError).result)
        ++firstError;
    // Some results must fit and at least one must not, otherwise the checks below would prove
    // nothing or read past the end.
    ASSERT_GT(firstError, 0);
    ASSERT_LT(firstError, entries.size());
    // Ids start at 1 and indexes at 0, so the entry at index firstError answers the call with the
    // next higher number.
    EXPECT_EQ(entries.at(firstError).id, firstError + 1);
    EXPECT_EQ(entries.at(firstError).error,
              QStringLiteral("The result was left out: it would take the reply past its limit of 8 MiB. Ask for less at a time."));
    // The call that passed the limit did run and lost its result; the ones after it were never
    // started, hence the different message.
    for (qsizetype i = firstError + 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries.at(i).id, i + 1);
        EXPECT_EQ(entries.at(i).error, QStringLiteral("Not run: the reply to this batch reached its limit of 8 MiB."));
    }
}

// A batch of tens of thousands of calls: the "Not run" errors count toward the limit as results do,
// so the reply stays within it, and every call it answers keeps its id and order.
TEST_F(MCPHandler, ErrorsOfAHugeBatchCountTowardTheReplyLimit)
{
    // Ids of a few hundred bytes: the errors alone would come to some 11 MiB.
    const int calls = 34000;
    // The id of call 101 is "101-" followed by 240 letters, 244 bytes in all. With about 106 bytes
    // around it, each error takes some 350 bytes, and 34000 of them pass 8 MiB.
    const auto idOf = [](int call) -> QByteArray { return QByteArray::number(call) + '-' + QByteArray(240, 'i'); };
    QByteArray batch = "[";
    for (int i = 0; i < calls; ++i)
        batch += (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","id":")") + idOf(i + 1)
               + R"(","method":"tools/call","params":{"name":"list_accounts","arguments":{}}})";
    batch += "]";
    const std::optional<QByteArray> answer = reply(batch);
    ASSERT_TRUE(answer.has_value());
    EXPECT_LE(answer->size(), TavixMailMCPHandler::replyLimit);
    const QJsonArray entries = QJsonDocument::fromJson(*answer).array();
    ASSERT_GT(entries.size(), TavixMailMCPHandler::batchLimit);
    // The reply ends before it has answered every call, since even the errors no longer fit.
    ASSERT_LT(entries.size(), calls);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        // Entry i must answer call i + 1, so a skipped or reordered call shows at once.
        EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), QString::fromLatin1(idOf(int(i) + 1)));
        EXPECT_EQ(entry.contains(QStringLiteral("result")), i < TavixMailMCPHandler::batchLimit);
        if (i >= TavixMailMCPHandler::batchLimit) {
            EXPECT_EQ(entry.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
                      QStringLiteral("Not run: a batch may hold at most 100 calls."));
        }
    }
    // It ended where the next error would not have fitted.
    EXPECT_GT(answer->size(), TavixMailMCPHandler::replyLimit - 512);
}

// The main thread serves other work between the calls of a batch.
TEST_F(MCPHandler, BatchGivesTheMainThreadTurnsBetweenItsCalls)
{
    int turnsDuringBatch = 0;
    bool batchDone = false;
    QTimer turns;
    // Turns are counted only until the batch is done, so timer events that come later cannot help
    // the test pass.
    QObject::connect(&turns, &QTimer::timeout, [&] {
        if (!batchDone)
            ++turnsDuringBatch;
    });
    // A timer with interval 0 fires on each pass of the event loop, so its count shows how often
    // the batch gave way.
    turns.start(0);
    const auto outcome = start(TavixMailMCPHandler::handle(batchOf(20, "list_accounts"), store.mcpBridge()));
    // The batch must still be open when start() returns; one that ran straight through would leave
    // no turns to count.
    EXPECT_FALSE(outcome->done());
    // qWaitFor() runs the event loop, which lets both the timer and the batch go on, and gives up
    // after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
    batchDone = true;
    EXPECT_GE(turnsDuringBatch, 10);
    // The outer optional says that the handler returned a value, the inner one that this value
    // holds a reply.
    ASSERT_TRUE(outcome->value && *outcome->value);
    EXPECT_EQ(entriesOf(**outcome->value).size(), 20);
}

// The store going away between two calls ends the batch without touching it again.
TEST(MCPHandlerLifetime, StoreDestroyedBetweenCallsEndsTheBatch)
{
    // The store is held by a pointer, not by the fixture, so that it can be destroyed while the
    // batch is still under way.
    auto store = std::make_unique<MailStore>(nullptr, [] { return now; });
    const auto outcome = start(TavixMailMCPHandler::handle(batchOf(5, "list_accounts"), store->mcpBridge()));
    // The event loop has not run since start(), so the rest of the batch resumes only after the
    // store is gone.
    store.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done(); }, 20000));
    // The batch ends as cancelled, not with a partial reply, and the wait above shows that it does
    // not hang.
    EXPECT_TRUE(outcome->cancelled);
}

} // namespace mcp_handler_test
