// Two settings editors under load.
//
// A keystroke in the templates editor's body field, with 200 templates of about 10 KB on the
// Composing page and 10 drawn (image) signatures stored for the account, from the key press to
// the painted frame (goal: under 16 ms). The list is stored a moment after typing pauses, so the
// keystroke itself writes nothing; the store after the pause is measured on its own.
// "Run now" of 50 active rules over 20,000 inbox messages, pressed on the Rules page: the store
// forgets what the rules examined, matches every rule, applies the changes and queues them
// (goal: under 200 ms of main-thread time).

#include "StoreWithMailbox.h"

#include "core/store/RuleStore.h"
#include "platform/Clock.h"
#include "services/features/FeatureEngine.h"
#include "services/workspace/SignatureStore.h"
#include "services/workspace/TemplateStore.h"
#include "views/settings/AppSettingsSheet.h"
#include "views/settings/RulesEditorView.h"
#include "views/settings/TemplatesEditorView.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>

#include <ctime>

using namespace tavix;

namespace {

QString templateText(QRandomGenerator &random, qsizetype length)
{
    QString text;
    while (text.size() < length) {
        text += bench::words[random.bounded(int(bench::words.size()))];
        text += random.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return text;
}

// A drawn signature's stored form: a 1560 × 600 PNG of a few strokes.
QByteArray signatureImage(int seed)
{
    QImage image(1560, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 8));
    QRandomGenerator random(seed);
    QPointF last(100, 300);
    for (int i = 0; i < 60; ++i) {
        const QPointF next(100 + i * 22, 150 + random.bounded(300));
        painter.drawLine(last, next);
        last = next;
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void seedComposingPage(MailStore &store)
{
    QRandomGenerator random(7);
    QList<MailTemplate> templates;
    for (int i = 0; i < 200; ++i)
        templates.append(MailTemplate{QUuid::createUuid(), QStringLiteral("Template %1").arg(i),
                                      QStringLiteral("Subject %1").arg(i), templateText(random, 10 * 1024)});
    TemplateStore::save(templates);
    const QUuid account = store.accounts().first().id;
    for (int i = 0; i < 10; ++i) {
        NamedSignature signature = SignatureStore::addSignature(QStringLiteral("Drawn %1").arg(i), QString(), account);
        signature.imageData = signatureImage(i);
        SignatureStore::updateSignature(signature, account);
    }
}

void BM_TemplatesEditorKeystroke(benchmark::State &state)
{
    TestClock clock;
    Clock::setShared(&clock);
    auto store = bench::storeWithMailbox(1000);
    seedComposingPage(*store);
    AppSettingsSheet sheet(*store);
    sheet.resize(620, 900);
    sheet.show();
    sheet.pageButton(SettingsPage::composing)->click();
    QCoreApplication::processEvents();
    auto *editor = sheet.findChild<TemplatesEditorView *>();
    if (!editor || editor->cards().size() != 200) {
        state.SkipWithError("the Composing page did not show the 200 templates");
        Clock::setShared(nullptr);
        return;
    }
    auto *body = editor->cards()[100]->findChild<QPlainTextEdit *>(QStringLiteral("templateBody"));
    body->setFocus();
    body->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(body, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(body, &release);
        // The frame the keystroke asks for.
        QCoreApplication::processEvents();
        body->window()->repaint();
    }
    state.counters["pendingSave"] = editor->hasPendingSave() ? 1 : 0;
    Clock::setShared(nullptr);
}
BENCHMARK(BM_TemplatesEditorKeystroke)->Unit(benchmark::kMillisecond);

void BM_TemplatesEditorSaveAfterPause(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(1000);
    seedComposingPage(*store);
    TemplatesEditorView editor;
    for (auto _ : state)
        editor.persist();
}
BENCHMARK(BM_TemplatesEditorSaveAfterPause)->Unit(benchmark::kMillisecond);

// CPU time of the calling (main) thread; other threads, the cache writer among them, and waits
// for a loaded machine are not counted.
double mainThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Argument 0: every inbox message matches some rule (37 rules name one of the mailbox's 37
// senders), the heaviest case. Argument 1: rules for a few senders among many, so about one
// message in twenty matches, as rules for newsletters and receipts do.
void BM_RunRulesNow(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(20000);
    QList<MailMessage> inbox = store->messages();
    if (state.range(0) == 1) {
        // 740 senders: the mailbox's 37 each split into twenty addresses.
        for (qsizetype i = 0; i < inbox.size(); ++i)
            inbox[i].fromEmail = QStringLiteral("sender%1.%2@example.org").arg(i % 37).arg(i % 20);
    }
    QList<MailRule> rules;
    for (int i = 0; i < 50; ++i) {
        MailRule rule = RulesEditorView::newRule();
        rule.name = QStringLiteral("Rule %1").arg(i);
        if (state.range(0) == 0)
            rule.value = i < 37 ? QStringLiteral("sender%1@").arg(i) : QStringLiteral("nobody%1@").arg(i);
        else
            rule.value = i < 37 ? QStringLiteral("sender%1.0@").arg(i) : QStringLiteral("nobody%1@").arg(i);
        rule.markRead = i % 2 == 0;
        rule.star = i % 3 == 0;
        rule.archive = i % 7 == 0;
        rules.append(rule);
    }
    store->setMessages(inbox);
    store->setMailRules(rules);
    AppSettingsSheet sheet(*store);
    sheet.show();
    sheet.pageButton(SettingsPage::rules)->click();
    QCoreApplication::processEvents();
    auto *editor = sheet.findChild<RulesEditorView *>();
    if (!editor || editor->cards().size() != 50) {
        state.SkipWithError("the Rules page did not show the 50 rules");
        return;
    }
    for (auto _ : state) {
        store->setMessages(inbox);
        QCoreApplication::processEvents();
        const double start = mainThreadSeconds();
        editor->runNowButton()->click();
        // Over a mailbox this large the pass is made on a worker: the main thread's work until
        // it is applied counts, its waits do not.
        if (store->featureEngine().rulesRunPending()) {
            QEventLoop applied;
            QObject::connect(&store->featureEngine(), &FeatureEngine::rulesRunFinished, &applied, &QEventLoop::quit);
            applied.exec();
        }
        state.SetIterationTime(mainThreadSeconds() - start);
    }
}
BENCHMARK(BM_RunRulesNow)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
