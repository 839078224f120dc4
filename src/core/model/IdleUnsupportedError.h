#pragma once

#include <QException>

namespace tavix {

// The server cannot be watched with IDLE: it does not offer it, or it refused the command. The
// watcher's owner leaves the account to the periodic sync. It derives from QException so it
// reaches an awaiting coroutine intact.
class IdleUnsupportedError : public QException {
public:
    const char *what() const noexcept override { return "The mail server does not support IDLE."; }
    IdleUnsupportedError *clone() const override { return new IdleUnsupportedError(*this); }
    void raise() const override { throw *this; }
};

} // namespace tavix
