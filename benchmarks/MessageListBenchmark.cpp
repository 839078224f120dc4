// The message list pane over 50,000 cached messages, offscreen: switching folders (the model reset
// and the first paint of the viewport) and scrolling one page (the paint after the scroll).
#include "RealisticMailbox.h"

#include "services/store/MailStore.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

namespace {

using namespace tavix;

struct ListBench {
    MailStore store;
    std::unique_ptr<MessageListView> pane;
    QImage canvas{460, 900, QImage::Format_ARGB32_Premultiplied};

    ListBench()
    {
        // Half of each account's mail in the inbox, half archived: two folders of 25,000.
        QList<MailMessage> messages = bench::realisticMailbox(2, 25000, 400);
        for (qsizetype i = 0; i < messages.size(); i += 2)
            messages[i].folder = MailFolder::archive;
        store.setAccounts(bench::accountsOf(messages));
        store.setMessages(std::move(messages));
        pane = std::make_unique<MessageListView>(store);
        pane->resize(460, 900);
        pane->show();
    }

    void paintViewport()
    {
        QWidget *viewport = pane->list()->viewport();
        viewport->render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    }
};

} // namespace

static void BM_MessageListSwitchFolder(benchmark::State &state)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("needs a widget application");
        return;
    }
    ListBench b;
    bool toArchive = true;
    for (auto _ : state) {
        b.store.selectFolder(toArchive ? MailFolder::archive : MailFolder::inbox);
        b.pane->model().refresh();
        b.pane->refresh();
        b.paintViewport();
        toArchive = !toArchive;
    }
    state.counters["rows"] = double(b.pane->model().messageCount());
}
BENCHMARK(BM_MessageListSwitchFolder)->Unit(benchmark::kMillisecond);

static void BM_MessageListScrollPage(benchmark::State &state)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("needs a widget application");
        return;
    }
    ListBench b;
    b.store.selectFolder(MailFolder::inbox);
    b.pane->model().refresh();
    QScrollBar *bar = b.pane->list()->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        b.paintViewport();
    }
    state.counters["rows"] = double(b.pane->model().messageCount());
}
BENCHMARK(BM_MessageListScrollPage)->Unit(benchmark::kMillisecond);
