#pragma once

// Runs a coroutine to its end on the event loop and hands back its value, or throws what it
// threw. (Waiting with QCoro::waitFor never returns when the task throws.)

#include <QCoroTask>
#include <QTest>

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavix::test {

template <typename T>
T settle(QCoro::Task<T> task, int timeoutMs = 60000)
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [](QCoro::Task<T> task, std::optional<Value> &value, std::exception_ptr &failure,
                     bool &done) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                value.emplace();
            } else {
                value.emplace(co_await task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto running = runner(std::move(task), value, failure, done);
    if (!QTest::qWaitFor([&] { return done; }, timeoutMs))
        throw std::runtime_error("the task did not end");
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace tavix::test
