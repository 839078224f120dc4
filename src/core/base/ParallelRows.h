#pragma once

// Testing every row of a long list against a pure test, on several threads at once. Used where a
// search must read tens of megabytes of text within one frame: one thread waits on memory most of
// the time, several keep the memory busy. The calling thread does its share and only waits for
// pieces already under way, so a pool busy elsewhere slows the work down but never stalls it.

#include <QList>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavix::ParallelRows {

// The threads that help; separate from the global pool, which runs long jobs (cache writes,
// corpus builds) that would otherwise hold the helpers back.
QThreadPool &pool();

// Counts below this are worked on the calling thread alone: handing pieces out costs more than
// it saves.
inline constexpr qsizetype kSerialBelow = 4096;

// Runs `work(first, end)` over consecutive pieces of [0, count), several at once; returns once
// every piece is done. Each piece is given to exactly one thread; `work` must not throw.
void forEachPiece(qsizetype count, qsizetype pieceSize, const std::function<void(qsizetype, qsizetype)> &work);

// The rows for which `test(row)` holds, in their order. `test` is called from several threads at
// once and must not change anything shared.
template <typename Row, typename Test>
QList<Row> keep(const QList<Row> &rows, const Test &test)
{
    QList<Row> kept;
    if (rows.size() < kSerialBelow) {
        for (const Row &row : rows) {
            if (test(row))
                kept.append(row);
        }
        return kept;
    }
    std::vector<std::uint8_t> passes(std::size_t(rows.size()), 0);
    forEachPiece(rows.size(), 1024, [&](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i)
            passes[std::size_t(i)] = test(rows.at(i)) ? 1 : 0;
    });
    kept.reserve(qsizetype(std::count(passes.cbegin(), passes.cend(), std::uint8_t(1))));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (passes[std::size_t(i)])
            kept.append(rows.at(i));
    }
    return kept;
}

} // namespace tavix::ParallelRows
