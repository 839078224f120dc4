// Removing one account on the main thread: 10 accounts sharing 5,000 or 50,000 cached messages,
// one of them removed with its mail, Davivov copies, journal entries and secrets (goal: under
// 16 ms at 5,000). The message-cache rewrite and attachment removal run on the cache queue and
// are waited for outside the timing.

#include "FakeAccountSecrets.h"
#include "RealisticMailbox.h"

#include "core/store/AccountStore.h"
#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace tavix;

namespace {

void BM_DeleteAccount(benchmark::State &state)
{
    test::FakeAccountSecrets secrets;
    AccountStore::resetForTests(&secrets);
    const QList<MailMessage> messages = bench::realisticMailbox(10, int(state.range(0) / 10), 2000);
    QList<MailAccount> accounts;
    for (int i = 1; i <= 10; ++i) {
        accounts.append(MailAccount::make({.id = QUuid(i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                           .email = QStringLiteral("user%1@example.org").arg(i)}));
    }
    std::unique_ptr<MailStore> store;
    for (auto _ : state) {
        state.PauseTiming();
        store.reset(); // its queued cache work ends with it, outside the timing
        store = std::make_unique<MailStore>(nullptr);
        store->setAccounts(accounts);
        store->setMessages(messages);
        state.ResumeTiming();
        store->deleteAccount(accounts[4].id);
    }
    store.reset();
    AccountStore::resetForTests(nullptr);
}

} // namespace

BENCHMARK(BM_DeleteAccount)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(10);
