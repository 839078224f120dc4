#pragma once

// Keeps a coroutine from running on over an owner destroyed while it waited. Every wait of the
// coroutine goes through the guard, `co_await alive(fetch())`: it resumes as usual while the owner
// lives and throws OwnerGoneError otherwise, whatever the wait itself ended with. So neither the
// coroutine nor a coroutine of the same owner awaiting it touches the freed owner again, and the
// job at the top of the chain ends with the error, which nobody reads. A catch-all that may have
// swallowed it calls check() before it touches the owner again.

#include "core/model/OperationCancelledError.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include <optional>
#include <type_traits>
#include <utility>

namespace tavix {

// A cancellation: the operation's owner, and so whoever wanted its result, went away.
class OwnerGoneError : public OperationCancelledError {
public:
    const char *what() const noexcept override { return "The operation's owner was destroyed."; }
    OwnerGoneError *clone() const override { return new OwnerGoneError(*this); }
    void raise() const override { throw *this; }
};

class OwnerGuard {
public:
    explicit OwnerGuard(const QObject *owner) : m_owner(owner) {}

    explicit operator bool() const { return !m_owner.isNull(); }
    void check() const { throwIfGone(m_owner); }

    template <typename T>
    QCoro::Task<T> operator()(QCoro::Task<T> task) const
    {
        return awaitThenCheck<T>(m_owner, std::move(task));
    }
    template <typename T>
    QCoro::Task<T> operator()(QFuture<T> future) const
    {
        return awaitThenCheck<T>(m_owner, std::move(future));
    }

private:
    static void throwIfGone(const QPointer<const QObject> &owner)
    {
        if (owner.isNull())
            throw OwnerGoneError();
    }
    // Takes its owner by value, as every coroutine takes its parameters.
    // A failure of an owner that has gone is for nobody: the handlers above it would touch the owner.
    template <typename T, typename Awaitable>
    static QCoro::Task<T> awaitThenCheck(QPointer<const QObject> owner, Awaitable awaitable)
    {
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(awaitable);
            } catch (...) {
                throwIfGone(owner);
                throw;
            }
            throwIfGone(owner);
        } else {
            std::optional<T> value;
            try {
                value.emplace(co_await std::move(awaitable));
            } catch (...) {
                throwIfGone(owner);
                throw;
            }
            throwIfGone(owner);
            co_return std::move(*value);
        }
    }

    QPointer<const QObject> m_owner;
};

} // namespace tavix
