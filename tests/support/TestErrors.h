#pragma once

// What tests share to look at outcomes: the error an action threw, and QStrings printed readably
// in failure messages.

#include <QString>

#include <functional>
#include <optional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tavix {
class MailClientError;
}

namespace tavix::test {

// The error of type Error the action threw; nothing when it returned. Other exceptions pass.
template <typename Error = MailClientError>
std::optional<Error> errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace tavix::test
