// The merge of one account's inbox fetch into the whole cached list, and the thread-index build,
// at 2,500, 10,000 and 50,000 messages: both should grow linearly.

#include "core/mail/MailMerge.h"
#include "core/mail/MailThreadIndex.h"
#include "core/model/StoredMessageRef.h"

#include <benchmark/benchmark.h>

using namespace tavix;

namespace {

constexpr int accounts = 10;

QUuid accountId(int account)
{
    // The + 1 keeps account 0 from getting an all-zero id, which Qt treats as a null QUuid.
    return QUuid(account + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Messages spread over ten accounts and four folders, every fifth a reply to an earlier one.
QList<MailMessage> cachedList(int count)
{
    const MailFolder folders[] = {MailFolder::inbox, MailFolder::archive, MailFolder::sent, MailFolder::trash};
    QList<MailMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int account = i % accounts;
        // Ten messages in a row, one per account, share a folder before the next folder is taken.
        // Account 0 therefore has inbox mail at i = 0, 40, 80 and so on, one in forty of the list.
        const MailFolder folder = folders[(i / accounts) % 4];
        MailMessage message{.id = StoredMessageRef::makeId(accountId(account), folder, i),
                            .accountId = accountId(account),
                            .folder = folder,
                            .subject = QStringLiteral("Topic %1").arg(i / 5),
                            .date = Date::fromReferenceSeconds(i),
                            .unread = i % 2 == 0,
                            .internetMessageId = QStringLiteral("<m%1@example.org>").arg(i),
                            .bodyLoaded = i % 3 == 0};
        if (i % 5 != 0) {
            // Messages 11 to 14 all answer message 10, already in the list and with the same
            // subject, since i / 5 is 2 for all five.
            message.inReplyTo = QStringLiteral("<m%1@example.org>").arg(i - i % 5);
            message.references = {*message.inReplyTo};
        }
        messages.append(message);
    }
    return messages;
}

void BM_MergeInboxFetch(benchmark::State &state)
{
    const QList<MailMessage> current = cachedList(int(state.range(0)));
    MailMerge::ScopedFetch fetch{.current = current, .accountId = accountId(0), .scopeFolders = {MailFolder::inbox}};
    for (const MailMessage &message : current) {
        if (message.accountId == fetch.accountId && message.folder == MailFolder::inbox) {
            MailMessage fetched = message;
            // The fetched copy differs from the cached one in its read flag and has no body, so
            // the merge meets a change in each message.
            fetched.unread = !message.unread;
            fetched.bodyLoaded = false;
            fetch.fetched.append(fetched);
            // The cap matters from 10,000 messages up: account 0's inbox holds 63 messages at
            // 2,500, but 250 at 10,000 and 1,250 at 50,000.
            if (fetch.pending.size() < 100)
                fetch.pending.append(MailMutation{.id = QUuid::createUuid(), .accountId = fetch.accountId,
                                                  .messageId = message.id, .kind = MailMutationKind::Seen{true}});
        }
    }
    for (auto _ : state) {
        QList<MailMessage> merged = MailMerge::applyScoped(fetch);
        benchmark::DoNotOptimize(merged);
    }
    // N is the whole cached list, not the fetch. The fetch grows in step with it, so a linear fit
    // still applies.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeInboxFetch)->Arg(2500)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ThreadIndexBuild(benchmark::State &state)
{
    const QList<MailMessage> messages = cachedList(int(state.range(0)));
    for (auto _ : state) {
        // Each iteration builds and destroys a whole index, so both are timed.
        MailThreadIndex index = MailThreadIndex::build(messages);
        benchmark::DoNotOptimize(index);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ThreadIndexBuild)->Arg(2500)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

} // namespace
