#include "core/base/ParallelRows.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace tavix::ParallelRows {

namespace {

// What the calling thread and its helpers share. A helper may start after the work is over; it
// holds this alive and, finding no piece left, touches nothing else.
struct Pieces {
    qsizetype count = 0;
    qsizetype pieceSize = 1;
    qsizetype total = 0;
    const std::function<void(qsizetype, qsizetype)> *work = nullptr;
    std::atomic<qsizetype> next{0};
    std::atomic<int> working{0};
    QMutex mutex;
    QWaitCondition finished;

    // Takes pieces until none is left.
    void drain()
    {
        for (qsizetype piece = next.fetch_add(1); piece < total; piece = next.fetch_add(1)) {
            const qsizetype first = piece * pieceSize;
            (*work)(first, std::min(count, first + pieceSize));
        }
    }
};

} // namespace

QThreadPool &pool()
{
    static QThreadPool *const threads = [] {
        auto *created = new QThreadPool;
        // The calling thread works too, so one fewer than the processor can run side by side.
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        created->setExpiryTimeout(30'000);
        return created;
    }();
    return *threads;
}

void forEachPiece(qsizetype count, qsizetype pieceSize, const std::function<void(qsizetype, qsizetype)> &work)
{
    if (count <= 0)
        return;
    if (count < kSerialBelow) {
        work(0, count);
        return;
    }
    auto pieces = std::make_shared<Pieces>();
    pieces->count = count;
    pieces->pieceSize = std::max<qsizetype>(1, pieceSize);
    pieces->total = (count + pieces->pieceSize - 1) / pieces->pieceSize;
    pieces->work = &work;
    // Helpers are only started where a thread is free now; the calling thread never waits for
    // one to start. A helper counts itself working before it takes a piece, so once every piece
    // is taken, a count of zero means every piece is done.
    const qsizetype helpers = std::min<qsizetype>(pool().maxThreadCount(), pieces->total - 1);
    for (qsizetype i = 0; i < helpers; ++i) {
        const bool started = pool().tryStart([pieces] {
            pieces->working.fetch_add(1);
            pieces->drain();
            if (pieces->working.fetch_sub(1) == 1) {
                const QMutexLocker lock(&pieces->mutex);
                pieces->finished.wakeAll();
            }
        });
        if (!started)
            break;
    }
    pieces->drain();
    const QMutexLocker lock(&pieces->mutex);
    while (pieces->working.load() != 0)
        pieces->finished.wait(&pieces->mutex);
}

} // namespace tavix::ParallelRows
