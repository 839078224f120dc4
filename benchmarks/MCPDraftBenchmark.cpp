// draft_email as an MCP client calls it, through the JSON-RPC handler, with a 1 MB body: one call
// after none and after 99 earlier calls, in a store whose compose window holds what the earlier
// call filled in, or what a person typed before the calls began. Goal: the same time per call
// whatever came before, and a file of kept drafts that does not grow with the calls (counter
// kept_bytes: at most the one draft a person typed).

#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCPHandler.h"
#include "services/sending/SendEngine.h"
#include "services/store/MailStore.h"

#include "platform/AppSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

using namespace tavix;

namespace {

const QUuid accountId(0x7a1b2c3d, 0x4e5f, 0x4a7b, 0x8c, 0x9d, 0x0e, 0x1f, 0x2a, 0x3b, 0x4c, 0x5d);

QString keptDraftsFile()
{
    return AppSupport::filePath(QStringLiteral("unsaved-drafts.json"));
}

QCoro::Task<void> handleInto(QByteArray body, MailStore *store, bool *done)
{
    (void)co_await TavixMailMCPHandler::handle(std::move(body), store->mcpBridge());
    *done = true;
}

void call(MailStore &store, const QByteArray &body)
{
    bool done = false;
    handleInto(body, &store, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

QByteArray draftCall(int serial)
{
    const QByteArray body(1024 * 1024, char('a' + serial % 26));
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(serial)
         + R"(,"method":"tools/call","params":{"name":"draft_email","arguments":{"to":"bob@example.com",)"
           R"("subject":"Draft )" + QByteArray::number(serial) + R"(","body":")" + body + R"("}}})";
}

std::unique_ptr<MailStore> storeWithAccount(bool personTyped)
{
    QFile::remove(keptDraftsFile());
    auto store = std::make_unique<MailStore>();
    store->setAccounts({MailAccount::make({.id = accountId, .email = QStringLiteral("me@example.com")})});
    if (personTyped) {
        store->sendEngine().openCompose();
        ComposeDraft typed = store->composeDraft();
        typed.to = QStringLiteral("carol@example.com");
        typed.body = QString(1024 * 1024, u'T');
        store->setComposeDraft(typed);
    }
    return store;
}

// Arguments: the calls made before the one measured; whether a person typed into compose first.
void BM_MCPDraftEmailAfterEarlierCalls(benchmark::State &state)
{
    const int earlier = int(state.range(0));
    const bool personTyped = state.range(1) != 0;
    const QByteArray measured = draftCall(earlier + 1);
    std::vector<QByteArray> before;
    for (int i = 0; i < earlier; ++i)
        before.push_back(draftCall(i + 1));
    qint64 keptBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<MailStore> store = storeWithAccount(personTyped);
        for (const QByteArray &body : before)
            call(*store, body);
        state.ResumeTiming();
        call(*store, measured);
        state.PauseTiming();
        if (!store->showCompose() || store->composeDraft().subject != QStringLiteral("Draft %1").arg(earlier + 1)) {
            state.SkipWithError("draft_email did not open its draft");
            break;
        }
        keptBytes = QFileInfo(keptDraftsFile()).size();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["kept_bytes"] = double(keptBytes);
}
BENCHMARK(BM_MCPDraftEmailAfterEarlierCalls)
    ->ArgsProduct({{0, 99}, {0, 1}})
    ->ArgNames({"earlier", "typed"})
    ->Unit(benchmark::kMillisecond);

} // namespace
