// The Subscriptions sheet's redraw over 50,000 cached messages (goal under 16 ms, one frame): the
// store's cached sender lists, the search filter, the choice of the message each frequent sender's
// unsubscribe acts on, and the rows handed to the list. Two shapes of mailbox: 370 senders, and
// 5,000 senders (each a frequent sender, most with an unsubscribe offer).

#include "RealisticMailbox.h"

#include "services/store/MailStore.h"
#include "views/windows/SubscriptionsView.h"

#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QPushButton>

using namespace tavix;

namespace {

QList<MailMessage> mailbox(int senders)
{
    QList<MailMessage> made = bench::realisticMailbox(5, 10000, 400);
    for (qsizetype i = 0; i < made.size(); ++i) {
        MailMessage &message = made[i];
        message.fromEmail = QStringLiteral("Sender%1@Example.org").arg(i % senders);
        message.fromName = QStringLiteral("Sender Number %1").arg(i % senders);
        if (i % 5 != 4) {
            message.listUnsubscribe = QStringLiteral("<https://lists.example.org/u?id=%1>").arg(i % senders);
            message.listUnsubscribeOneClick = true;
        }
        if (i % 4 == 0)
            message.folder = MailFolder::archive;
    }
    return made;
}

void redraw(benchmark::State &state, SubscriptionsView::Mode mode, const QString &query)
{
    MailStore store;
    store.setMessages(mailbox(int(state.range(0))));
    SubscriptionsView view(store);
    view.modeButton(mode)->click();
    view.searchField()->setText(query);
    view.redraw();
    for (auto _ : state)
        view.redraw();
    state.counters["rows"] = double(view.rows().size());
}

void BM_SubscriptionsViewRedrawUnsubscribe(benchmark::State &state)
{
    redraw(state, SubscriptionsView::Mode::unsubscribe, QString());
}
BENCHMARK(BM_SubscriptionsViewRedrawUnsubscribe)->Arg(370)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SubscriptionsViewRedrawFrequent(benchmark::State &state)
{
    redraw(state, SubscriptionsView::Mode::frequent, QString());
}
BENCHMARK(BM_SubscriptionsViewRedrawFrequent)->Arg(370)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_SubscriptionsViewRedrawSearching(benchmark::State &state)
{
    redraw(state, SubscriptionsView::Mode::frequent, QStringLiteral("number 12"));
}
BENCHMARK(BM_SubscriptionsViewRedrawSearching)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
