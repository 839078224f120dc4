// Preparing the document of an HTML body: the reading side's clean-up, quote cutting and link
// wrapping, the sanitiser and the template, as the body view runs them before a web view shows
// anything. The goal is under 10 ms for a 200 KB newsletter.
#include "core/text/MailMarkupSanitizer.h"
#include "views/reading/MessageBodyPreparation.h"

#include "Newsletter.h"

#include <benchmark/benchmark.h>

using namespace tavix;
using tavix::bench::newsletter;

namespace {

void BM_PrepareMailDocument(benchmark::State &state)
{
    MailMessage message;
    message.id = QStringLiteral("bench");
    message.bodyHTML = newsletter(state.range(0) * 1024);
    message.bodyLoaded = true;
    // As the reading pane asks for it: quoted content kept, remote content not blocked.
    for (auto _ : state)
        benchmark::DoNotOptimize(MessageBodyPreparation::prepareDocument(message, true, false, true));
    state.SetBytesProcessed(state.iterations() * message.bodyHTML.size() * 2);
}
BENCHMARK(BM_PrepareMailDocument)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SanitizeMarkup(benchmark::State &state)
{
    const QString html = newsletter(state.range(0) * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(MailMarkupSanitizer::sanitized(html));
    state.SetBytesProcessed(state.iterations() * html.size() * 2);
}
BENCHMARK(BM_SanitizeMarkup)->Arg(200)->Arg(5 * 1024)->Unit(benchmark::kMillisecond);

} // namespace
