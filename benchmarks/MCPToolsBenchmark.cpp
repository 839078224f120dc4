// The local MCP server's read tools as a client calls them, through the JSON-RPC handler, over
// 10,000 and 50,000 cached messages: list_messages (the inbox, default limit), search_mail with a
// query of the search language and with one that sets no criterion (the plain text test), each
// with the search corpus ready and before it is, and unread_summary. Goal: under 20 ms per call at
// 50,000. Bodies average 2 KB so that 50,000 messages fit in memory.

#include "RealisticMailbox.h"

#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCPHandler.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

using namespace tavix;

namespace {

QList<MailMessage> mailbox(qint64 count)
{
    QList<MailMessage> messages = bench::realisticMailbox(10, int(count / 10), 2000);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        MailMessage &m = messages[i];
        if (i % 20 == 1)
            m.folder = MailFolder::archive;
        else if (i % 20 == 3)
            m.folder = MailFolder::sent;
        else if (i % 20 == 5)
            m.folder = MailFolder::trash;
        m.starred = i % 17 == 0;
    }
    return messages;
}

QList<MailAccount> accounts()
{
    QList<MailAccount> list;
    for (int account = 0; account < 10; ++account)
        list.append(MailAccount::make({.id = QUuid(account + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                       .email = QStringLiteral("me%1@example.com").arg(account)}));
    return list;
}

std::unique_ptr<MailStore> loadedStore(qint64 count, bool withCorpus)
{
    auto store = std::make_unique<MailStore>();
    store->setAccounts(accounts());
    store->setMessages(mailbox(count));
    if (withCorpus) {
        QElapsedTimer waited;
        waited.start();
        while (!store->searchCorpusReady() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return store;
}

QCoro::Task<void> handleInto(QByteArray body, MailStore *store, std::optional<QByteArray> *reply, bool *done)
{
    *reply = co_await TavixMailMCPHandler::handle(body, store->mcpBridge());
    *done = true;
}

qsizetype call(MailStore &store, const QByteArray &body)
{
    std::optional<QByteArray> reply;
    bool done = false;
    handleInto(body, &store, &reply, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return reply ? reply->size() : 0;
}

QByteArray toolCall(const char *name, const char *arguments)
{
    return QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") + name
        + R"(","arguments":)" + arguments + "}}";
}

void runCalls(benchmark::State &state, MailStore &store, const QByteArray &body)
{
    qsizetype bytes = 0;
    for (auto _ : state)
        bytes = call(store, body);
    state.counters["reply_bytes"] = double(bytes);
}

void BM_MCPListMessages(benchmark::State &state)
{
    auto store = loadedStore(state.range(0), false);
    runCalls(state, *store, toolCall("list_messages", "{}"));
}
BENCHMARK(BM_MCPListMessages)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

enum class Query { language, plainText };

void BM_MCPSearchMail(benchmark::State &state)
{
    const bool withCorpus = state.range(0) != 0;
    auto store = loadedStore(state.range(2), withCorpus);
    const Query query = Query(state.range(1));
    // A before: with no date in it is dropped, leaving no criterion: the plain text test runs, and
    // as it matches nothing it reads every field of every message.
    runCalls(state, *store,
             toolCall("search_mail", query == Query::language ? R"({"query":"invoice is:unread","limit":100})"
                                                              : R"({"query":"before:someday","limit":100})"));
    if (withCorpus != store->searchCorpusReady())
        state.SkipWithError("the corpus was not in the state measured");
}
BENCHMARK(BM_MCPSearchMail)
    ->ArgNames({"corpus", "plain", "messages"})
    ->ArgsProduct({{1, 0}, {int(Query::language), int(Query::plainText)}, {10000, 50000}})
    ->Unit(benchmark::kMillisecond);

void BM_MCPUnreadSummary(benchmark::State &state)
{
    auto store = loadedStore(state.range(0), false);
    runCalls(state, *store, toolCall("unread_summary", "{}"));
}
BENCHMARK(BM_MCPUnreadSummary)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
