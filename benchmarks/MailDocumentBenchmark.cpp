// Preparing the document of an HTML body: the reading side's clean-up, quote cutting and link
// wrapping, the sanitiser and the template, as the body view runs them before a web view shows
// anything. The goal is under 10 ms for a 200 KB newsletter.
#include "core/text/HTMLText.h"
#include "core/text/MailDocument.h"
#include "core/text/MailMarkupSanitizer.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

using namespace tavix;

namespace {

// A newsletter as senders write them: nested tables, inline styles, images, links, a style sheet.
QString newsletter(qsizetype size)
{
    QRandomGenerator random(25);
    QString html = QStringLiteral(
        "<html><head><style>.btn{background:#1a73e8;color:#fff} td{font-family:Arial}</style></head><body>"
        "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"margin:0 auto\">");
    int row = 0;
    while (html.size() < size) {
        ++row;
        html += QStringLiteral("<tr><td style=\"padding:12px 24px;color:#333333;font-size:15px\" bgcolor=\"#ffffff\">"
                               "<img src=\"https://img.example.com/hero-%1.png\" width=\"552\" height=\"200\" "
                               "alt=\"Story %1\"><h2 style=\"margin:8px 0\">Story number %1</h2><p>")
                    .arg(row);
        for (int w = 0; w < 60; ++w)
            html += QStringLiteral("word%1 ").arg(random.bounded(1000));
        html += QStringLiteral("Read more at https://news.example.com/story/%1 today.</p>"
                               "<a class=\"btn\" href=\"https://news.example.com/s/%1?utm_source=mail&amp;id=%2\" "
                               "style=\"display:inline-block;padding:10px 18px;border-radius:6px\">Read</a>"
                               "</td></tr>")
                    .arg(row)
                    .arg(random.bounded(100000));
    }
    html += QStringLiteral("</table></body></html>");
    return html;
}

void BM_PrepareMailDocument(benchmark::State &state)
{
    MailMessage message;
    message.id = QStringLiteral("bench");
    message.bodyHTML = newsletter(state.range(0) * 1024);
    message.bodyLoaded = true;
    for (auto _ : state) {
        const std::optional<QString> markup = HTMLText::displayHTMLBody(message, false);
        benchmark::DoNotOptimize(MailDocument::renderedHTML(*markup, true));
    }
    state.SetBytesProcessed(state.iterations() * message.bodyHTML->size() * 2);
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
