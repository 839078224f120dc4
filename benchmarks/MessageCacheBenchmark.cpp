// messages.json at its realistic size: 10 accounts of 500 messages with bodies of about 20 KB.
// Saving and loading are compared with the bare JSON parse of the same file, and each reports the
// peak resident memory it reached (the peak is reset before each run through clear_refs).

#include "core/MessageCache.h"
#include "platform/AppSupport.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fstream>
#include <string>

using namespace tavix;

namespace {

const QStringList words{"meeting", "invoice", "schedule", "project", "review", "quarterly", "please", "thanks",
                        "attached", "update", "customer", "deadline", "Tuesday", "budget", "draft", "team",
                        u"Grüße"_qs, "follow-up", "report", "shipping", "order", "confirmation", "regards"};

QString prose(QRandomGenerator &random, qsizetype length)
{
    QString text;
    text.reserve(length + 16);
    while (text.size() < length) {
        text += words[random.bounded(words.size())];
        text += random.bounded(12) == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

QList<MailMessage> realisticMailbox()
{
    QRandomGenerator random(42);
    QList<MailMessage> messages;
    for (int account = 0; account < 10; ++account) {
        const QUuid accountId(account + 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        for (int i = 0; i < 500; ++i) {
            // Bodies between 5 and 35 KB, about 20 KB on average, split into HTML and text.
            const qsizetype bodyLength = 5000 + random.bounded(30000);
            const QString text = prose(random, bodyLength / 3);
            messages.append(MailMessage{
                .id = QStringLiteral("%1:inbox:%2").arg(accountId.toString(QUuid::WithoutBraces).toUpper()).arg(i),
                .accountId = accountId,
                .fromName = QStringLiteral("Sender %1").arg(i % 37),
                .fromEmail = QStringLiteral("sender%1@example.org").arg(i % 37),
                .to = QStringLiteral("me@example.com"),
                .subject = QStringLiteral("Re: ") + prose(random, 40),
                .preview = prose(random, 200),
                .bodyHTML = QStringLiteral("<div><p>") + prose(random, bodyLength * 2 / 3) + QStringLiteral("</p></div>"),
                .bodyText = text,
                .date = Date::fromReferenceSeconds(700000000 + i * 60.0),
                .unread = i % 3 == 0,
                .internetMessageId = QStringLiteral("<m%1.%2@example.org>").arg(account).arg(i),
                .bodyLoaded = true});
        }
    }
    return messages;
}

// The application folder and the defaults go to a scratch folder, never the user's own.
struct Scratch {
    QTemporaryDir directory;
    QList<MailMessage> messages;
    QString file;

    Scratch()
    {
        qputenv("XDG_DATA_HOME", directory.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", directory.filePath("config").toUtf8());
        messages = realisticMailbox();
        MessageCache::save(messages);
        file = AppSupport::rootDirectory() + QStringLiteral("/messages.json");
        MessageCache::loadState(); // settles the text-normalisation version, so loads never rewrite
    }
};

Scratch &scratch()
{
    static Scratch instance;
    return instance;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void reportFile(benchmark::State &state, double peak)
{
    state.counters["fileMiB"] = QFile(scratch().file).size() / (1024.0 * 1024.0);
    state.counters["peakMiB"] = peak;
}

void BM_MessageCacheSave(benchmark::State &state)
{
    Scratch &s = scratch();
    resetPeakMemory();
    for (auto _ : state)
        MessageCache::save(s.messages);
    reportFile(state, peakMemoryMiB());
}
BENCHMARK(BM_MessageCacheSave)->Unit(benchmark::kMillisecond);

void BM_MessageCacheLoad(benchmark::State &state)
{
    scratch();
    resetPeakMemory();
    for (auto _ : state) {
        MessageCacheLoad load = MessageCache::loadState();
        benchmark::DoNotOptimize(load);
    }
    reportFile(state, peakMemoryMiB());
}
BENCHMARK(BM_MessageCacheLoad)->Unit(benchmark::kMillisecond);

// The yardstick: reading the same file and parsing it as JSON, with no records built.
void BM_MessageCacheBareJsonParse(benchmark::State &state)
{
    Scratch &s = scratch();
    resetPeakMemory();
    for (auto _ : state) {
        QFile file(s.file);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("messages.json cannot be read");
            return;
        }
        QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        benchmark::DoNotOptimize(document);
    }
    reportFile(state, peakMemoryMiB());
}
BENCHMARK(BM_MessageCacheBareJsonParse)->Unit(benchmark::kMillisecond);

} // namespace
