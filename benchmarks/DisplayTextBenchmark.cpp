/*
 * Times displayText on a rotating set of short header values, a rotating set of short body
 * excerpts, one long HTML body and one clean subject. The two sets and the long body are
 * function-local statics, built on the first call and shared by the benchmarks that run later.
 * Each benchmark obtains its input before its timing loop starts, so building or decoding that
 * input is not part of the result. Both sets go through one shared loop in both roles, which lets
 * the roles be compared on the same text.
 */
#include "core/text/DisplayText.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <vector>

// displayText per call on damaged text of the kinds real mail brings: mojibake, interleaved
// bytes, encoded words, entities, invisible characters, stray quoted-printable and long bodies.
namespace {

using tavix::DisplayTextRole;
using tavix::DisplayText::displayText;

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

const std::vector<QString> &headerCorpus()
{
    static const std::vector<QString> corpus{
        u8("=?UTF-8?B?VGhlIHF1aWNrIGJyb3duIGZveCDwn6aK?= =?UTF-8?Q?jumps_=C3=BCber?= the dog"),
        u8("Re: =?ISO-8859-1?Q?R=E9union_d=27=E9quipe?=\r\n =?ISO-8859-1?Q?_demain?="),
        u8("\"Ren\u00C3\u00A9e Fran\u00C3\u00A7ois\""),
        u8("It\u00E2\u20AC\u2122s your last chance \u00E2\u20AC\u201D 50% off"),
        u8("It\u00E22\u00800\u00999s here"),
        u8("Invoice 2024\u00E22\u00800\"315 attached"),
        u8("\u2018Quarterly report\u2019 &amp; notes&nbsp;&#8203;"),
        u8("Caf=C3=A9 opening at 09:00"),
        u8("Hello 0World and Paris,C 0France"),
        u8("\u200B\u200E\u202AOrder #12345 \u2060confirmed\uFEFF"),
        u8("'\"Newsletter\"'"),
        u8("Weekly digest \u00C3\u00BCber alles \u00C3\u00B6ffentlich"),
    };
    return corpus;
}

const std::vector<QString> &bodyCorpus()
{
    // The numeric entities cover edge cases: 128512 lies above U+FFFF and needs a surrogate pair,
    // 55357 (0xD83D) is a lone high surrogate, and 99999999999 does not fit in 32 bits. The
    // closing &am is an entity cut short.
    static const std::vector<QString> corpus{
        u8("Don\u00E2\u20AC\u2122t miss out&zwnj;&nbsp;&zwnj;&nbsp;&zwnj;&nbsp;&#847;&zwnj;&nbsp;&#847; on our sale"),
        u8("<div style=\"display:none\">&#8203;&#8203;&#8203;</div><p>Hi Ann,</p><p>Your order #5521 has "
           "shipped.</p><p>Track it here: https://example.com/t?id=5521&amp;k=9</p>"),
        u8("Dear customer,\r\n\r\nYour statement for March is ready =E2=80=94 log in to view it.=\r\n"
           "Thanks,\r\nThe team"),
        u8("\u00C3\u00A9t\u00C3\u00A9 \u00C3\u00A0 Paris \u00E2\u20AC\u201C r\u00C3\u00A9sum\u00C3\u00A9 attached"),
        u8("Hi team \\&amp; friends \\#42 &eacute;t&eacute; &#128512; &#55357; &#99999999999; Tom &am"),
        u8("<table><tr><td>Price</td><td>10\u00A0USD</td></tr></table><!-- tracking --><img src=x>"),
        u8("Preview text\u200C\u200C\u200C\u200C\u200C\u200C\u200C\u200C \u034F\u034F\u034F\u034F\u034F padding"),
        u8("Meeting moved to 2024\u201303/15 \u2014 see the thread from 2023\u00E22\u00800\"1201."),
    };
    return corpus;
}

// A newsletter of about 150 KB: markup, entities, mojibake and invisible padding throughout.
const QString &longBody()
{
    // The explicit return type turns the final concatenation into a QString while html still
    // exists, even in a build where operator+ yields a lazy QStringBuilder.
    static const QString body = []() -> QString {
        QString html = u8("<html><head><style>p{margin:0}</style></head><body>");
        const QString paragraph = u8(
            "<p>It\u00E2\u20AC\u2122s the season&nbsp;&mdash; save&nbsp;20% on caf\u00C3\u00A9 gear&#8203; "
            "at https://shop.example.com/?a=1&amp;b=2 \u200B\u200Ctoday.</p>\n<div>R\u00C3\u00A9sum\u00C3\u00A9 "
            "&amp; notes &lt;draft&gt;</div>\n");
        // size() counts UTF-16 units, so the loop stops at 153,600 or up to one paragraph beyond.
        while (html.size() < 150 * 1024)
            html += paragraph;
        return html + u8("</body></html>");
    }();
    return body;
}

void runCorpus(benchmark::State &state, const std::vector<QString> &corpus, DisplayTextRole role)
{
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(displayText(corpus[next], role));
        // One string per iteration, wrapping from the last to the first, so the reported time is
        // an average over the corpus. The corpus must not be empty.
        next = (next + 1) % corpus.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DisplayTextHeader(benchmark::State &state)
{
    runCorpus(state, headerCorpus(), DisplayTextRole::header);
}
BENCHMARK(BM_DisplayTextHeader);

void BM_DisplayTextBody(benchmark::State &state)
{
    runCorpus(state, bodyCorpus(), DisplayTextRole::body);
}
BENCHMARK(BM_DisplayTextBody);

// Header values through the body role and previews through the header role: both roles on both kinds.
void BM_DisplayTextHeaderCorpusAsBody(benchmark::State &state)
{
    runCorpus(state, headerCorpus(), DisplayTextRole::body);
}
BENCHMARK(BM_DisplayTextHeaderCorpusAsBody);

void BM_DisplayTextBodyCorpusAsHeader(benchmark::State &state)
{
    runCorpus(state, bodyCorpus(), DisplayTextRole::header);
}
BENCHMARK(BM_DisplayTextBodyCorpusAsHeader);

void BM_DisplayTextLongBody(benchmark::State &state)
{
    const QString &body = longBody();
    const auto role = state.range(0) == 0 ? DisplayTextRole::header : DisplayTextRole::body;
    for (auto _ : state)
        benchmark::DoNotOptimize(displayText(body, role));
    state.SetItemsProcessed(state.iterations());
    // Counts the UTF-16 storage at two bytes per unit, so the byte rate is about twice what the
    // character count suggests.
    state.SetBytesProcessed(state.iterations() * body.size() * qsizetype(sizeof(QChar)));
    state.SetLabel(role == DisplayTextRole::header ? "header role" : "body role");
}
BENCHMARK(BM_DisplayTextLongBody)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: a clean, short subject that every step leaves alone.
void BM_DisplayTextCleanHeader(benchmark::State &state)
{
    const QString subject = u8("Lunch on Friday?");
    for (auto _ : state)
        benchmark::DoNotOptimize(displayText(subject, DisplayTextRole::header));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisplayTextCleanHeader);

} // namespace
