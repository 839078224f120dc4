#pragma once

// One long-lived bash in a pseudo-terminal that runs the 1Password tool's commands one after
// another, so that every command of a session is a child of the same terminal session (the tool's
// app unlock is granted per terminal session). Requests are framed arguments ending in 0x00 bytes;
// replies are four lines: the exit status, standard output and standard error in Base64, and
// "__DONE__". The calls block: run them on a worker thread, never the main thread.

#include "services/vault/OnePasswordTypes.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace tavix {

class OnePasswordCLISession {
public:
    struct Result {
        int status = 0;
        QByteArray stdoutBytes;
        QByteArray stderrBytes;
    };

    // Launches the shell and waits (5 s at most) until it is ready. Throws OnePasswordError.
    static std::shared_ptr<OnePasswordCLISession> start();
    ~OnePasswordCLISession();
    OnePasswordCLISession(const OnePasswordCLISession &) = delete;
    OnePasswordCLISession &operator=(const OnePasswordCLISession &) = delete;

    // Runs the program at command[0] with the rest as its arguments and returns its reply within
    // `timeoutSeconds` of the request being written. An argument holding a control character is
    // refused before anything is written. Any failure on the wire stops the session for good.
    Result execute(const QStringList &command, double timeoutSeconds);
    // Ends the session from any thread without waiting for a running command, which then fails.
    void stop();
    // Waits for a running command.
    bool isAlive();

    // Tests: the shell's process id.
    pid_t processId() const { return m_pid; }
    // The bytes the loop takes as frame markers, and controls in general, never reach it.
    static bool isAcceptableArgument(const QString &argument);

private:
    OnePasswordCLISession(pid_t pid, int terminalFD);
    void waitUntilReady();
    void writeCommand(const QStringList &command);
    void writeAll(const QByteArray &bytes);
    Result readResult(std::chrono::steady_clock::time_point deadline);
    QString readLine(std::chrono::steady_clock::time_point deadline);
    void stopLocked();
    bool runningLocked();
    void killShell(int signalNumber);

    pid_t m_pid;
    // The terminal's master side: requests are written to it and replies read from it.
    int m_terminalFD;
    std::mutex m_lock;
    bool m_stopped = false;
    bool m_reaped = false;
    QByteArray m_pending;
};

} // namespace tavix
