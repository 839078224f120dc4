#pragma once

// Hands the last reference to a large value to a worker, so that freeing it (a pass over every
// element) is not done on the main thread. Only for values whose parts may be released from any
// thread: implicitly shared Qt containers and records made of them.

#include <QThreadPool>

#include <utility>

namespace tavix {

template <typename T>
void releaseOnWorker(T value)
{
    QThreadPool::globalInstance()->start([held = std::move(value)] { Q_UNUSED(held); });
}

} // namespace tavix
