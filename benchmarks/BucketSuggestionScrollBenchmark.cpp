// Reading through 100 unfiled messages with bucket suggestions on: the reading pane shows each
// message in turn, down the list and back up, and every message is redrawn as its copy in the
// store changes. Goal: at most one request to the assistant per message (the fake service counts
// them), however often a message is shown.

#include "../tests/services/ai/AIFeatureSetup.h"

#include "services/store/MailStore.h"
#include "views/reading/MessageDetailPanel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

using namespace tavix;

namespace {

constexpr int messageCount = 100;

QList<MailMessage> unfiledMail()
{
    QList<MailMessage> messages;
    for (int i = 0; i < messageCount; ++i) {
        MailMessage message;
        message.id = QStringLiteral("bench:inbox:") + QString::number(i);
        message.folder = MailFolder::inbox;
        message.fromName = QStringLiteral("Sender ") + QString::number(i);
        message.fromEmail = QStringLiteral("sender") + QString::number(i) + QStringLiteral("@example.org");
        message.subject = QStringLiteral("Message ") + QString::number(i);
        message.bodyText = QStringLiteral("Body of message ") + QString::number(i);
        message.date = Date::now().addingSeconds(-60.0 * i);
        messages.append(message);
    }
    return messages;
}

void BM_BucketSuggestionsWhileScrolling(benchmark::State &state)
{
    test::AIFeatureSetup ai;
    if (!ai.begin()) {
        state.SkipWithError("needs a keyring session");
        return;
    }
    FeatureSettings::setAiAutoBucket(true);
    FeatureSettings::setAiSummariesEnabled(true);
    qsizetype requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MailStore store;
        store.setBucketCategories({BucketCategory::make(
            {.name = QStringLiteral("Work"),
             .subBuckets = QList<BucketSubItem>{{QUuid::createUuid(), QStringLiteral("Clients")}}})});
        store.setMessages(unfiledMail());
        MessageDetailPanel panel(store);
        panel.resize(800, 900);
        const qsizetype before = ai.fake.requests().size();
        for (int i = 0; i < 2 * messageCount; ++i)
            ai.queue(QStringLiteral("0"));
        state.ResumeTiming();

        QList<int> order;
        for (int i = 0; i < messageCount; ++i)
            order.append(i);
        for (int i = messageCount - 1; i >= 0; --i)
            order.append(i);
        for (const int index : std::as_const(order)) {
            const MailMessage message = store.messages()[index];
            panel.setMessage(message);
            // The store's copy changes (read, flags): the pane redraws the same message.
            MailMessage redrawn = message;
            redrawn.unread = !redrawn.unread;
            panel.setMessage(redrawn);
            QCoreApplication::processEvents();
        }
        QElapsedTimer settling;
        settling.start();
        while (ai.fake.requests().size() - before < messageCount && settling.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Anything beyond one a message would arrive now.
        const qint64 until = settling.elapsed() + 300;
        while (settling.elapsed() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        requests = ai.fake.requests().size() - before;
    }
    state.counters["requests"] = double(requests);
    state.counters["requestsPerMessage"] = double(requests) / messageCount;
}
BENCHMARK(BM_BucketSuggestionsWhileScrolling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
