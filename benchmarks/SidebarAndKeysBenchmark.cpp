// The main window's two hot paths at 50,000 cached messages over 10 accounts.
//
// The sidebar after one message changes (its read flag and its sub-bucket): the store's change
// hook, the sidebar's refresh of every row and one count per sub-bucket row, with 18 and with 60
// sub-buckets (goal: under 2 ms; the counts are kept by the change hook, not recounted per row);
// with none, the hook and the refresh alone.
// The Down arrow from the key press to the store's new selection, with the message list on
// screen (goal: under 16 ms, one frame).

#include "StoreWithMailbox.h"

#include "app/MailWindowKeyHandler.h"
#include "services/store/MailStore.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/sidebar/SidebarView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>

using namespace tavix;

namespace {


// `subCount` sub-buckets in categories of six, with every fifth message filed in one of them.
QList<QUuid> fileIntoSubBuckets(MailStore &store, int subCount)
{
    QList<BucketCategory> categories;
    QList<QUuid> subs;
    for (int n = 0; n < subCount; ++n) {
        if (n % 6 == 0)
            categories.append(BucketCategory::make({.id = QUuid::createUuid(),
                                                    .name = QStringLiteral("Category %1").arg(n / 6),
                                                    .subBuckets = QList<BucketSubItem>{}}));
        const BucketSubItem sub{QUuid::createUuid(), QStringLiteral("Sub %1").arg(n)};
        categories.last().subBuckets.append(sub);
        subs.append(sub.id);
    }
    store.setBucketCategories(categories);
    if (subs.isEmpty())
        return subs;
    QList<qsizetype> filed;
    for (qsizetype i = 0; i < store.messages().size(); i += 5)
        filed.append(i);
    qsizetype next = 0;
    store.updateMessages(filed, [&](MailMessage &m) { m.bucketSubId = subs[next++ % subs.size()]; });
    return subs;
}

void waitUntil(const std::function<bool()> &done, qint64 milliseconds = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_SidebarRefreshAfterOneChange(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(50000);
    const QList<QUuid> subs = fileIntoSubBuckets(*store, int(state.range(0)));
    SidebarView sidebar(*store);
    sidebar.resize(260, 900);
    sidebar.show();
    QCoreApplication::processEvents();
    const qsizetype position = 10;
    qint64 round = 0;
    for (auto _ : state) {
        ++round;
        // One message is read or unread and moves to another sub-bucket; the hook runs, the
        // sidebar refreshes on the store's signal, and each bucket row reads its count.
        store->updateMessage(position, [&](MailMessage &m) {
            m.unread = !m.unread;
            if (!subs.isEmpty())
                m.bucketSubId = subs[round % subs.size()];
        });
        qint64 total = 0;
        for (const QUuid &sub : subs)
            total += store->bucketMessageCount(sub);
        benchmark::DoNotOptimize(total);
    }
    state.counters["subBuckets"] = double(subs.size());
}
BENCHMARK(BM_SidebarRefreshAfterOneChange)->Arg(0)->Arg(18)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_DownArrowToSelection(benchmark::State &state)
{
    auto store = bench::storeWithMailbox(50000);
    store->selectFolder(MailFolder::inbox);
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *list = new MessageListView(*store, &window);
    row->addWidget(list);
    // The same four actions the main window hands its key handler.
    new MailWindowKeyHandler(&window, {[] { return false; }, [] {}, [&] { store->selectPreviousMessage(); },
                                       [&] { store->selectNextMessage(); }, [] {}});
    window.resize(520, 900);
    window.show();
    window.activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == &window; });
    waitUntil([&] { return list->model().messageCount() > 0; });
    const QStringList first = [&] {
        QStringList ids;
        for (int i = 0; i < 200 && i < list->model().messageCount(); ++i)
            ids.append(list->model().message(i)->id);
        return ids;
    }();
    store->selectMessage(first.first());
    list->setFocus();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QApplication::sendEvent(target, &press);
        state.PauseTiming();
        ++step;
        if (store->selectedMessageId() != first.value(step))
            state.SkipWithError("the Down arrow did not select the next row");
        // Let the list paint the move, as the next frame would, outside the measured part.
        QCoreApplication::processEvents();
        if (step + 1 >= first.size()) {
            store->selectMessage(first.first());
            step = 0;
            QCoreApplication::processEvents();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DownArrowToSelection)->Unit(benchmark::kMicrosecond);

} // namespace
