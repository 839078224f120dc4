// Reading a note's rich text. Goals: a 10 MB hostile RTF file is read in time and memory in
// proportion to its size (under a second, and no more memory than a few times the input), and
// a 1 MB note with 20 images opens in under 50 ms, saving it back in about the same.
#include "core/richtext/NoteRichText.h"
#include "core/richtext/RTFReader.h"

#include "NoteWithImages.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QTextDocument>

using namespace tavix;

namespace {

// Every kind of abuse the reader caps, repeated to the size asked for: groups at the depth cap,
// long control words and numbers, escapes whose fallbacks run across groups, table spam,
// pictures of junk, binary runs and plain junk bytes.
QByteArray hostileRTF(qsizetype size)
{
    QByteArray out = "{\\rtf1\\ansi{\\fonttbl" + QByteArray("\\f7 Spam;").repeated(2'000) + "}";
    QRandomGenerator random(11);
    const QByteArray chunks[] = {
        QByteArray(250, '{') + "deep" + QByteArray(250, '}'),
        "\\" + QByteArray(5'000, 'w') + "99999999999999999999 ",
        "\\uc9999\\u-99999999{\\u55357 abc}\\u8364?" + QByteArray("\\b\\i0\\ul\\strike x").repeated(50),
        "{\\colortbl" + QByteArray("\\red999\\green-5;").repeated(200) + "}",
        "{\\pict\\pngblip " + QByteArray(20'000, 'f') + "}",
        "{\\*\\unknown " + QByteArray(10'000, 'z') + "}",
        "\\bin64 " + QByteArray(64, '\xff') + "text\\par\\'9f\\'",
    };
    while (out.size() < size) {
        out += chunks[random.bounded(int(std::size(chunks)))];
        QByteArray junk(1'000, '\0');
        random.fillRange(reinterpret_cast<quint32 *>(junk.data()), junk.size() / 4);
        // Without braces or backslashes, so no stray brace closes the document before its end.
        out += junk.replace('{', '(').replace('}', ')').replace('\\', '/');
    }
    return out;
}

void BM_ReadHostileRTF(benchmark::State &state)
{
    const QByteArray rtf = hostileRTF(state.range(0) * 1024 * 1024);
    double addedMiB = 0;
    int characters = 0;
    for (auto _ : state) {
        const double baseline = bench::resetPeakMemory();
        QTextDocument document;
        if (RTFReader::read(rtf, {}, document)) {
            state.SkipWithError("the hostile file must be read to its end");
            return;
        }
        characters = document.characterCount();
        addedMiB = bench::statusMiB("VmHWM:") - baseline;
    }
    state.counters["peak_added_MiB"] = addedMiB;
    state.counters["characters_read"] = characters;
    state.SetBytesProcessed(state.iterations() * rtf.size());
}
BENCHMARK(BM_ReadHostileRTF)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_OpenNoteWithImages(benchmark::State &state)
{
    const QByteArray note = bench::noteWithImages();
    for (auto _ : state) {
        QTextDocument document;
        benchmark::DoNotOptimize(NoteRichText::read(note, document));
    }
    state.counters["note_KiB"] = double(note.size()) / 1024;
    state.SetBytesProcessed(state.iterations() * note.size());
}
BENCHMARK(BM_OpenNoteWithImages)->Unit(benchmark::kMillisecond);

void BM_SaveNoteWithImages(benchmark::State &state)
{
    const QByteArray note = bench::noteWithImages();
    QTextDocument document;
    NoteRichText::read(note, document);
    for (auto _ : state)
        benchmark::DoNotOptimize(NoteRichText::write(document));
    state.SetBytesProcessed(state.iterations() * note.size());
}
BENCHMARK(BM_SaveNoteWithImages)->Unit(benchmark::kMillisecond);

} // namespace
