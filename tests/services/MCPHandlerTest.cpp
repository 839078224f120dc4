// The JSON-RPC layer of the MCP server: envelopes, batches, notifications, errors, and ids echoed
// exactly as the client wrote them.
#include "MCPTestCalls.h"

#include "AppFolderFiles.h"

#include "core/store/MutationQueueStore.h"
#include "services/MCPRequestIds.h"
#include "services/MCPTools.h"

#include <gmock/gmock.h>

namespace mcp_handler_test {

using namespace tavix;
using namespace tavix::test;
using testing::ElementsAre;
using testing::Optional;

namespace {

// A fixed time injected into the store, so nothing the handler returns depends on when the test
// runs.
const Date now = Date::fromReferenceSeconds(800000000);

class MCPHandler : public testing::Test {
protected:
    // `std::nullopt` means that nothing is to be sent back, which is different from an empty
    // reply.
    std::optional<QByteArray> reply(const QByteArray &body) { return handleNow(body, store); }

    MailStore store{nullptr, [] { return now; }};
};

} // namespace

// Replies are compared as bytes and not as parsed JSON, since parsing would hide a changed id such
// as `1.0` turned into `1`. Unparsable text gives -32700 and a bare scalar -32600, both with a
// null id. An entry of a batch that is not an object is skipped without an error, and a batch with
// nothing to answer gives no reply at all, not `[]`.
TEST_F(MCPHandler, AnswersEachKindOfBodyAsJSONRPCSays)
{
    struct Row {
        QByteArray body;
        std::optional<QByteArray> reply;
    };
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
    for (const Row &row : rows)
        EXPECT_EQ(reply(row.body), row.reply) << row.body.toStdString();
}

// The client asks for 2099-01-01 and still gets 2024-11-05: the requested version is neither
// echoed nor refused.
TEST_F(MCPHandler, InitializeAlwaysOffersItsOwnProtocolVersion)
{
    const std::optional<QByteArray> answer =
        reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})");
    ASSERT_TRUE(answer.has_value());
    const QJsonObject result = QJsonDocument::fromJson(*answer).object().value(QStringLiteral("result")).toObject();
    // `QJsonObject::keys` returns sorted names, so this compares the exact set of members, and an
    // added one fails the test.
    EXPECT_EQ(result.keys(), (QStringList{"capabilities", "instructions", "protocolVersion", "serverInfo"}));
    EXPECT_EQ(result.value(QStringLiteral("protocolVersion")).toString(), QStringLiteral("2024-11-05"));
    EXPECT_EQ(result.value(QStringLiteral("serverInfo")).toObject(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("tavix-mail")}, {QStringLiteral("version"), QStringLiteral("1.0.0")}}));
    EXPECT_EQ(result.value(QStringLiteral("capabilities")).toObject(),
              (QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}));
}

// Failures inside a tool come back as a normal `result` with `isError` true, not as a JSON-RPC
// `error`. This holds for an unknown tool name as well as for a missing argument.
TEST_F(MCPHandler, ToolsListAndCallsWrapTheirOutcome)
{
    const std::optional<QByteArray> listed = reply(R"({"id":1,"method":"tools/list"})");
    ASSERT_TRUE(listed.has_value());
    // The list must pass through unchanged, so it is compared with the tool table itself and needs
    // no edit when a tool is added.
    EXPECT_EQ(QJsonDocument::fromJson(*listed).object().value(QStringLiteral("result")).toObject(),
              (QJsonObject{{QStringLiteral("tools"), MCPTools::tools()}}));

    // Arguments that are not an object count as none.
    EXPECT_THAT(reply(R"({"id":2,"method":"tools/call","params":{"name":"mark_read","arguments":["x"]}})"),
                Optional(QByteArray(R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Missing id","type":"text"}],"isError":true}})")));
    EXPECT_THAT(reply(R"({"id":3,"method":"tools/call","params":{"name":"nope"}})"),
                Optional(QByteArray(R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"text":"Unknown tool: nope","type":"text"}],"isError":true}})")));
    // The store is empty, so the tool's text is an empty array in indented form, a line break
    // between the brackets, escaped as `\n` in the envelope.
    EXPECT_THAT(reply(R"({"id":4,"method":"tools/call","params":{"name":"list_accounts"}})"),
                Optional(QByteArray(R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"text":"[\n]","type":"text"}],"isError":false}})")));
}

// Leaving out the id suppresses the reply but not the work, so the effect has to be read from the
// store.
TEST_F(MCPHandler, AToolCallWithoutAnIdStillRuns)
{
    (void)MutationQueueStore::load();
    MailMessage m;
    m.id = QStringLiteral("local-1");
    m.unread = true;
    store.setMessages({m});
    EXPECT_EQ(reply(R"({"method":"tools/call","params":{"name":"mark_read","arguments":{"id":"local-1"}}})"), std::nullopt);
    // Checked before the two files are removed, so that the test leaves no stored messages or
    // queued changes behind for a later one to load.
    EXPECT_FALSE(store.message(QStringLiteral("local-1"))->unread);
    removeStoreFile(storePath(QStringLiteral("pending-mutations.json")));
    removeStoreFile(storePath(QStringLiteral("messages.json")));
}

// Ids are cut out of the raw text rather than taken from parsed values, which is what keeps their
// spelling. The inputs place braces, brackets and escaped quotes inside strings, where they must
// not count as structure.
TEST(MCPRequestIds, FindTheIdTextOfEachMessage)
{
    // The nested `"id":1` lies one level deeper and is ignored; the blanks around 12 are not part
    // of the id.
    EXPECT_EQ(MCPRequestIds::objectId(R"( {"a":{"id":1},"id" : 12 , "b":"}"} )"), QByteArray("12"));
    // With a repeated key the last one counts, and a string id keeps its quotes.
    EXPECT_EQ(MCPRequestIds::objectId(R"({"id":1,"id":"two"})"), QByteArray(R"("two")"));
    EXPECT_EQ(MCPRequestIds::objectId(R"({"x":"\"id\":3"})"), std::nullopt);
    // The result has one entry per batch element, so positions line up with the parsed batch: the
    // number 2 and the inner array yield empty entries instead of being dropped.
    EXPECT_THAT(MCPRequestIds::batchIds(R"([ {"id":1}, 2, [{"id":3}], {"b":[1,{"c":"]"}],"id":4} ])"),
                ElementsAre(QByteArray("1"), std::nullopt, std::nullopt, QByteArray("4")));
}

} // namespace mcp_handler_test
