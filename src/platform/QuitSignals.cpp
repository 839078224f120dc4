#include "platform/QuitSignals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavix {

namespace {

Q_LOGGING_CATEGORY(signalLog, "tavixmail.signals")

constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

// Written from the handler, read on the main thread; both ends never block.
int pipeEnds[2] = {-1, -1};

void onQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    (void)!::write(pipeEnds[1], &byte, 1); // a full pipe already holds a request
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(signalLog) << "quit signals are not caught: the pipe could not be made";
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : quitSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : quitSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::drain()
{
    std::array<char, 64> bytes{};
    ssize_t count = 0;
    int first = 0;
    while ((count = ::read(pipeEnds[0], bytes.data(), bytes.size())) > 0) {
        if (first == 0)
            first = bytes[0];
    }
    if (first == 0 || m_requested)
        return;
    m_requested = true;
    qCInfo(signalLog) << "quitting on signal" << first;
    Q_EMIT quitRequested(first);
}

} // namespace tavix
