#pragma once

// Runs a job on a worker whose result is taken over whole by the coroutine that awaits it. A
// future keeps the value it was given until its last copy goes, and that copy often goes on the
// main thread, where freeing a large result (an index of every cached message) stalls the window.
// Here the future holds only a box, and the awaiting side moves the result out of it with
// takeBoxed, so what the future frees is empty.

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <type_traits>
#include <utility>

namespace tavix {

template <typename Work>
auto runBoxedOnWorker(Work work) -> QFuture<std::shared_ptr<std::invoke_result_t<Work>>>
{
    using Result = std::invoke_result_t<Work>;
    return QtConcurrent::run([work = std::move(work)]() mutable { return std::make_shared<Result>(work()); });
}

template <typename Result>
Result takeBoxed(const std::shared_ptr<Result> &box)
{
    return std::move(*box);
}

} // namespace tavix
