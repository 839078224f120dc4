// The list search's inner loop: one parsed query tested against every cached message, with the
// prepared lower-case documents and, as before the corpus is ready, against the messages alone.
#include "core/mail/MailSearchPredicate.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {

constexpr int kMessages = 50'000;

const QStringList kWords = {
    QStringLiteral("meeting"), QStringLiteral("Budget"),  QStringLiteral("report"),   QStringLiteral("quarterly"),
    QStringLiteral("invoice"), QStringLiteral("Review"),  QStringLiteral("schedule"), QStringLiteral("team"),
    QStringLiteral("launch"),  QStringLiteral("Draft"),   QStringLiteral("numbers"),  QStringLiteral("customer"),
    QStringLiteral("travel"),  QStringLiteral("project"), QStringLiteral("update"),   QStringLiteral("Friday"),
};

QString words(QRandomGenerator &random, int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += kWords[random.bounded(kWords.size())];
    }
    return text;
}

struct Corpus {
    QList<tavix::MailMessage> messages;
    QList<tavix::MailSearchDocument> documents;
};

const Corpus &corpus()
{
    static const Corpus built = [] {
        QRandomGenerator random(20240501);
        Corpus c;
        c.messages.reserve(kMessages);
        c.documents.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            tavix::MailMessage message{.id = QString::number(i),
                                       .fromName = QStringLiteral("Sender %1").arg(i % 700),
                                       .fromEmail = QStringLiteral("sender%1@example.com").arg(i % 700),
                                       .to = QStringLiteral("Me <me@example.com>"),
                                       .subject = words(random, 6),
                                       .preview = words(random, 20),
                                       .bodyText = words(random, 120),
                                       .date = tavix::Date::fromReferenceSeconds(7e8 + i * 600.0),
                                       .unread = i % 3 == 0};
            c.documents.append(tavix::MailSearchDocument::make(tavix::MailSearchSource::of(message)));
            c.messages.append(std::move(message));
        }
        return c;
    }();
    return built;
}

const tavix::MailSearchPredicate &query()
{
    static const tavix::MailSearchPredicate parsed =
        tavix::MailSearchPredicate::parse(QStringLiteral("quarterly budget review"));
    return parsed;
}

// Seconds per 1,000 messages tested.
void reportPerThousand(benchmark::State &state)
{
    state.counters["per_1000_messages"] = benchmark::Counter(double(state.iterations()) * kMessages / 1000.0,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SearchMatchWithDocument(benchmark::State &state)
{
    const Corpus &c = corpus();
    const tavix::MailSearchPredicate &predicate = query();
    for (auto _ : state) {
        int hits = 0;
        for (int i = 0; i < kMessages; ++i)
            hits += predicate.matches(c.messages[i], c.documents[i]) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    reportPerThousand(state);
}
BENCHMARK(BM_SearchMatchWithDocument)->Unit(benchmark::kMillisecond);

void BM_SearchMatchWithoutDocument(benchmark::State &state)
{
    const Corpus &c = corpus();
    const tavix::MailSearchPredicate &predicate = query();
    for (auto _ : state) {
        int hits = 0;
        for (int i = 0; i < kMessages; ++i)
            hits += predicate.matches(c.messages[i]) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    reportPerThousand(state);
}
BENCHMARK(BM_SearchMatchWithoutDocument)->Unit(benchmark::kMillisecond);

} // namespace
