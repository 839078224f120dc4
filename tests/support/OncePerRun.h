#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace tavix::test {

// A fixture that takes seconds to make (a filled mailbox on the test servers, say), made on first
// use and shared by every later benchmark of the run. A failure is kept as well, so each benchmark
// that needs the fixture skips with the same sentence instead of trying again.
template <typename T>
class OncePerRun {
public:
    explicit OncePerRun(std::function<T()> make) : m_make(std::move(make)) {}

    // The fixture, or nullptr with the sentence of what failed in `why`.
    const T *get(QString &why)
    {
        if (!m_tried) {
            m_tried = true;
            try {
                m_value.emplace(m_make());
            } catch (const std::exception &error) {
                m_failure = QString::fromUtf8(error.what());
            }
        }
        why = m_failure;
        return m_value ? &*m_value : nullptr;
    }

private:
    std::function<T()> m_make;
    bool m_tried = false;
    std::optional<T> m_value;
    QString m_failure;
};

} // namespace tavix::test
