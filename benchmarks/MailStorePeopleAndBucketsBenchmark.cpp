// The store's reads recomputed on every redraw of the sidebar, the People pane, the menu-bar extra
// and the attachments browser, at 10,000 and 50,000 cached messages over 10 accounts: the count of
// one sub-bucket (once per visible row), the menu-bar list, a person's mail and every attachment.
// None is cached, so each is a full pass; a frame is 16 ms.

#include "RealisticMailbox.h"

#include "services/store/MailStore.h"

#include <benchmark/benchmark.h>

using namespace tavix;

namespace {

const QUuid filedSub = QUuid::fromString(QStringLiteral("0C1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

std::unique_ptr<MailStore> storeWith(qint64 count)
{
    QList<MailMessage> messages = bench::realisticMailbox(10, int(count / 10), 2000);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i % 11 == 0)
            messages[i].bucketSubId = filedSub;
        if (i % 7 == 0) {
            messages[i].hasAttachments = true;
            messages[i].attachments = {MailAttachment{.id = QStringLiteral("1"), .filename = QStringLiteral("a.pdf")},
                                       MailAttachment{.id = QStringLiteral("2"), .filename = QStringLiteral("b.png")}};
        }
    }
    auto store = std::make_unique<MailStore>();
    store->setVipSenders({QStringLiteral("sender3@example.org")});
    store->setMessages(std::move(messages));
    return store;
}

void BM_BucketMessageCount(benchmark::State &state)
{
    const auto store = storeWith(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->bucketMessageCount(filedSub));
}
BENCHMARK(BM_BucketMessageCount)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_MenuBarMessages(benchmark::State &state)
{
    const auto store = storeWith(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->menuBarMessages());
}
BENCHMARK(BM_MenuBarMessages)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_MessagesForSelectedPerson(benchmark::State &state)
{
    const auto store = storeWith(state.range(0));
    store->setSelectedPersonEmail(QStringLiteral("sender5@example.org"));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->messagesForSelectedPerson());
}
BENCHMARK(BM_MessagesForSelectedPerson)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_AllAttachments(benchmark::State &state)
{
    const auto store = storeWith(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(store->allAttachments());
}
BENCHMARK(BM_AllAttachments)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

} // namespace
