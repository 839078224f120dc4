#pragma once

// Resumes on a later turn of the calling thread's event loop, after what is already queued there
// (drawing included). Follow-up work that must not hold up the current turn awaits it first.

#include <QCoroTask>

namespace tavix {

QCoro::Task<void> nextTurn();

} // namespace tavix
