#pragma once

// The signals a desktop or a terminal sends to end a program (SIGTERM at logout or from a service
// manager, SIGINT from Ctrl-C, SIGHUP when the terminal goes) turned into a Qt signal on the main
// thread, so that the program ends the way it does when its last window closes, with everything
// pending written, instead of dying where it stands. The handler only writes a byte into a pipe
// that a socket notifier watches; nothing else happens in signal context.
//
// One object at a time per process; while it lives, the three signals are caught. Further
// signals after the first are taken in too: the orderly end is under way.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tavix {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    // Gives the three signals back their default actions.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // False when the pipe or the handlers could not be set up; the signals then act as by default.
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // Once, for the first of the signals to arrive.
    void quitRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_requested = false;
};

} // namespace tavix
