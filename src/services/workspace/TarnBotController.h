#pragma once

#include <QObject>

namespace tavix {

// The review pane's shared controller, as the reading pane observes it: whether the review panel
// is open. Main thread only.
class TarnBotController : public QObject {
    Q_OBJECT
public:
    explicit TarnBotController(QObject *parent = nullptr);
    // Made on first use and kept until the process ends.
    static TarnBotController &shared();

    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);

Q_SIGNALS:
    void presentedChanged(bool presented);

private:
    bool m_presented = false;
};

} // namespace tavix
