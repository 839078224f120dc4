// The inbox cluster over 50,000 cached messages of three accounts, offscreen: switching the
// layout from standard to cluster until the cluster's first paint, with the per-account columns
// already cached by the store (the common switch) and with them to be built (the first switch
// after new mail).
#include "RealisticMailbox.h"

#include "services/store/MailStore.h"
#include "views/cluster/InboxClusterView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QStackedWidget>

namespace {

using namespace tavix;

struct ClusterBench {
    MailStore store;
    QStackedWidget shells;
    QWidget *standard = new QWidget(&shells);
    InboxClusterView *cluster = nullptr;
    QImage canvas{1200, 700, QImage::Format_ARGB32_Premultiplied};

    ClusterBench()
    {
        QList<MailMessage> messages = bench::realisticMailbox(3, 50000 / 3 + 1, 400);
        store.setAccounts(bench::accountsOf(messages));
        store.setMessages(std::move(messages));
        cluster = new InboxClusterView(store, &shells);
        shells.addWidget(standard);
        shells.addWidget(cluster);
        shells.resize(1200, 700);
        shells.show();
        showStandard();
    }

    // The window's shell choice, as the main window makes it on the store's change.
    void showStandard()
    {
        store.chooseLayoutMode(AppLayoutMode::standard);
        shells.setCurrentWidget(standard);
        QCoreApplication::processEvents();
    }

    void switchToClusterAndPaint()
    {
        store.chooseLayoutMode(AppLayoutMode::cluster);
        shells.setCurrentWidget(cluster);
        shells.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    }
};

bool widgetApplication(benchmark::State &state)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("needs a widget application");
    return false;
}

} // namespace

static void BM_ClusterSwitchToFirstPaint(benchmark::State &state)
{
    if (!widgetApplication(state))
        return;
    ClusterBench b;
    b.switchToClusterAndPaint(); // the columns cached once
    for (auto _ : state) {
        state.PauseTiming();
        b.showStandard();
        state.ResumeTiming();
        b.switchToClusterAndPaint();
    }
    state.counters["messages"] = double(b.store.messages().size());
    state.counters["columns"] = double(b.cluster->columns().size());
}
BENCHMARK(BM_ClusterSwitchToFirstPaint)->Unit(benchmark::kMillisecond);

static void BM_ClusterSwitchToFirstPaintBuildingColumns(benchmark::State &state)
{
    if (!widgetApplication(state))
        return;
    ClusterBench b;
    for (auto _ : state) {
        state.PauseTiming();
        b.showStandard();
        // As after new mail: the store builds the columns again on the next read.
        b.store.storeInboxClusterCache({}, QString());
        state.ResumeTiming();
        b.switchToClusterAndPaint();
    }
    state.counters["messages"] = double(b.store.messages().size());
}
BENCHMARK(BM_ClusterSwitchToFirstPaintBuildingColumns)->Unit(benchmark::kMillisecond);
