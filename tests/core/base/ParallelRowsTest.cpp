/*
 * Checks that filtering rows in parallel gives what a serial filter gives, that a range cut into
 * pieces is covered without gaps or overlaps, and that the work ends even when the pool has no
 * thread to spare.
 */
#include "core/base/ParallelRows.h"

#include <gtest/gtest.h>

#include <QSemaphore>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <vector>

namespace parallel_rows_test {

using namespace tavix;

namespace {

QList<qsizetype> upTo(qsizetype count)
{
    QList<qsizetype> rows(count);
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    return rows;
}

class ParallelRowsKeep : public testing::TestWithParam<qsizetype> {};

// Around the length where the work starts to be shared, and long enough for many pieces with a
// short last one.
TEST_P(ParallelRowsKeep, KeepsWhatASerialFilterKeepsInOrder)
{
    // Descending rows, so an answer put together out of order shows.
    QList<qsizetype> rows = upTo(GetParam());
    std::reverse(rows.begin(), rows.end());
    const auto test = [](qsizetype row) { return row % 3 == 0 || row % 7 == 1; };
    QList<qsizetype> expected;
    std::copy_if(rows.cbegin(), rows.cend(), std::back_inserter(expected), test);
    EXPECT_EQ(ParallelRows::keep(rows, test), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ParallelRowsKeep,
                         testing::Values(0, 1, ParallelRows::kSerialBelow - 1, ParallelRows::kSerialBelow, 50'001));

TEST(ParallelRowsPieces, EachIndexIsWorkedExactlyOnce)
{
    const qsizetype count = 10'007;
    // Atomic because pieces may run on several threads at once. A count of 0 would show a gap, 2
    // an overlap.
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
    ParallelRows::forEachPiece(count, 100, [&](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i)
            visits[std::size_t(i)].fetch_add(1);
    });
    EXPECT_TRUE(std::all_of(visits.cbegin(), visits.cend(), [](const std::atomic<int> &v) { return v.load() == 1; }));
}

TEST(ParallelRowsPieces, FinishOnTheCallingThreadWhileEveryHelperIsBusy)
{
    QThreadPool &pool = ParallelRows::pool();
    QSemaphore release;
    QSemaphore started;
    const int helpers = pool.maxThreadCount();
    for (int i = 0; i < helpers; ++i) {
        pool.start([&] {
            started.release();
            release.acquire();
        });
    }
    // Waits until every helper is inside its task, as one still free could take over part of the
    // filtering. The helpers are let go only after keep() returns, so a keep() that waited for one
    // would hang.
    started.acquire(helpers);
    const QList<qsizetype> kept = ParallelRows::keep(upTo(20'000), [](qsizetype row) { return row % 2 == 0; });
    release.release(helpers);
    // The tasks use both semaphores by reference, so they must end before the function does; the
    // ASSERT, which may return early, comes after this.
    pool.waitForDone();
    ASSERT_EQ(kept.size(), 10'000);
    EXPECT_EQ(kept.back(), 19'998);
}

} // namespace

} // namespace parallel_rows_test
