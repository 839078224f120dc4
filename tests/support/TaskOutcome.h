#pragma once

// A coroutine a test starts and leaves to run on the event loop, and how it ended: its value, or
// the MailClientError it threw. Any other exception fails the test, since the sentence is lost.

#include "core/model/MailClientError.h"
#include "core/model/OperationCancelledError.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>
#include <variant>

namespace tavix {
inline void PrintTo(const MailClientError &error, std::ostream *out)
{
    *out << '"' << error.errorDescription().toStdString() << '"';
}
} // namespace tavix

namespace tavix::test {

// `deliveries` counts how often the task ended: more than once means it was resumed twice.
struct Finished {
    int deliveries = 0;
    std::optional<MailClientError> error;
    bool cancelled = false; // it threw OperationCancelledError
    bool done() const { return deliveries > 0; }
};

template <typename T>
struct Outcome : Finished {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (const MailClientError &error) {
        outcome->error = error;
    } catch (const OperationCancelledError &) {
        outcome->cancelled = true;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not a MailClientError: " << error.what();
    }
    ++outcome->deliveries;
}

// Starts the task now; it runs on as the test processes events.
template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    collect(std::move(task), outcome);
    return outcome;
}

} // namespace tavix::test
