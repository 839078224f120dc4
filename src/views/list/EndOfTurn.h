#pragma once

// Runs an action once at the end of the current turn however often it was asked for during it:
// views read the store after its change is whole, and a burst of announcements costs one read.

#include <QObject>
#include <QTimer>

#include <functional>

namespace tavix {

class EndOfTurn {
public:
    EndOfTurn(QObject *owner, std::function<void()> action) : m_owner(owner), m_action(std::move(action)) {}

    void schedule()
    {
        if (m_queued)
            return;
        m_queued = true;
        QTimer::singleShot(0, m_owner, [this] {
            if (m_queued)
                run();
        });
    }
    // The owner ran the action itself; a queued run is dropped.
    void ran() { m_queued = false; }

private:
    void run()
    {
        m_queued = false;
        m_action();
    }

    QObject *m_owner;
    std::function<void()> m_action;
    bool m_queued = false;
};

} // namespace tavix
