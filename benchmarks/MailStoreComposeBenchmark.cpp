// The add-contact sheet asks for suggestions on every keystroke; a frame is 16 ms. The first call
// parses every To text of the mailbox; later calls reuse those parses.

#include "RealisticMailbox.h"

#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

using namespace tavix;

namespace {

void BM_ContactSuggestionsPerKeystroke(benchmark::State &state)
{
    MailStore store;
    store.setMessages(bench::realisticMailbox(10, int(state.range(0) / 10), 400));
    (void)store.contactSuggestions(QString(), 6);
    const QStringList keystrokes{QStringLiteral("s"), QStringLiteral("se"), QStringLiteral("sen"), QStringLiteral("send")};
    qsizetype i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.contactSuggestions(keystrokes[i++ % keystrokes.size()], 6));
}
BENCHMARK(BM_ContactSuggestionsPerKeystroke)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
