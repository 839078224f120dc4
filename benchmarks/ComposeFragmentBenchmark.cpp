// The compose editor's HTML fragment for a long formatted body: making it from the document, and
// one keystroke's whole cost on the typing path (the edit, the plain body, the fragment and the
// draft write). The goal is under 16 ms per edit for 50,000 characters.
#include "services/store/MailStore.h"
#include "views/compose/ComposeFormatController.h"
#include "views/compose/ComposeRichHTML.h"
#include "views/compose/RichComposeTextView.h"

#include <benchmark/benchmark.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

using namespace tavix;

namespace {

// About `characters` of prose in lines of some 70 characters: every sixth line bulleted, every
// seventh numbered, some indented, with bold, italic, underlined and linked words throughout.
void fillMixedBody(QTextDocument &document, int characters)
{
    QTextCursor cursor(&document);
    const QString words[] = {QStringLiteral("meeting"), QStringLiteral("budget"), QStringLiteral("Tom & Jerry"),
                             QStringLiteral("<draft>"), QStringLiteral("schedule"), QStringLiteral("review")};
    int line = 0;
    while (document.characterCount() < characters) {
        if (line > 0)
            cursor.insertBlock();
        QTextBlockFormat block;
        if (line % 9 == 4)
            block.setLeftMargin(24 * (line % 3 + 1));
        cursor.setBlockFormat(block);
        if (line % 6 == 5)
            cursor.insertText(QStringLiteral("\u2022 "));
        else if (line % 7 == 6)
            cursor.insertText(QString::number(line % 12 + 1) + QStringLiteral(". "));
        for (int w = 0; w < 8; ++w) {
            QTextCharFormat format;
            const int pick = (line * 8 + w) % 11;
            if (pick == 1)
                format.setFontWeight(QFont::Bold);
            if (pick == 3)
                format.setFontItalic(true);
            if (pick == 5)
                format.setFontUnderline(true);
            if (pick == 7) {
                format.setAnchor(true);
                format.setAnchorHref(QStringLiteral("https://example.test/page?a=1&b=2"));
            }
            cursor.insertText(words[(line + w) % 6], format);
            cursor.insertText(QStringLiteral(" "), QTextCharFormat());
        }
        ++line;
    }
}

void BM_ComposeFragment(benchmark::State &state)
{
    QTextDocument document;
    fillMixedBody(document, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ComposeRichHTML::fragment(document));
    state.counters["characters"] = document.characterCount();
}
BENCHMARK(BM_ComposeFragment)->Arg(50000)->Unit(benchmark::kMillisecond);

// A character typed through the editor's cursor in the middle of the body, as a keystroke does;
// the draft holds the new body and fragment when the call returns.
void BM_ComposeKeystroke(benchmark::State &state)
{
    QTextDocument formatted;
    fillMixedBody(formatted, int(state.range(0)));
    MailStore store(nullptr);
    ComposeDraft draft;
    draft.body = ComposeRichHTML::plainText(formatted);
    draft.richBodyHTML = ComposeRichHTML::fragment(formatted);
    store.setComposeDraft(draft);
    ComposeFormatController controller;
    RichComposeTextView editor(store, controller);
    editor.resize(700, 500);
    QTextEdit *edit = editor.textEdit();
    QTextCursor cursor(edit->document());
    cursor.setPosition(edit->document()->characterCount() / 2);
    edit->setTextCursor(cursor);
    qsizetype length = store.composeDraft().body.size();
    for (auto _ : state) {
        edit->textCursor().insertText(QStringLiteral("x"));
        if (store.composeDraft().body.size() != ++length)
            state.SkipWithError("the draft missed a keystroke");
    }
}
BENCHMARK(BM_ComposeKeystroke)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace
