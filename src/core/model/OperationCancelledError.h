#pragma once

#include <QException>

namespace tavix {

// The caller of an operation lost interest and said so: its result, if any, is not wanted and
// nothing about it is to be shown. Derives from QException so it reaches an awaiting coroutine
// intact.
class OperationCancelledError : public QException {
public:
    const char *what() const noexcept override { return "The operation was cancelled."; }
    OperationCancelledError *clone() const override { return new OperationCancelledError(*this); }
    void raise() const override { throw *this; }
};

} // namespace tavix
