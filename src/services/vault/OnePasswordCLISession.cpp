#include "services/vault/OnePasswordCLISession.h"

#include <QProcessEnvironment>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <optional>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavix {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr qsizetype maximumLine = 32'000'000;
constexpr qsizetype readChunk = 16'384;

// The serving loop. mktemp needs a template of X's here; the file is owner-only and goes with the
// shell.
const char loopText[] = R"(set -o pipefail
/bin/stty -echo raw
printf '__READY__\n'
err=$(/usr/bin/mktemp -t tavixoperr.XXXXXXXX)
/bin/chmod 600 "$err"
trap 'rm -f "$err"' EXIT
while true; do
  args=()
  IFS= read -r -d '' arg || exit 0
  if [ "$arg" = $'\002' ]; then exit 0; fi
  args+=("$arg")
  while IFS= read -r -d '' arg; do
    if [ "$arg" = $'\001' ]; then break; fi
    args+=("$arg")
  done
  : > "$err"
  b64=$("${args[@]}" </dev/null 2>"$err" | /usr/bin/base64 | /usr/bin/tr -d '\n')
  st=$?
  printf '%s\n' "$st"
  printf '%s\n' "$b64"
  eb64=$(/usr/bin/base64 < "$err" | /usr/bin/tr -d '\n')
  printf '%s\n' "$eb64"
  printf '__DONE__\n'
done
)";

OnePasswordError couldNotStart()
{
    return OnePasswordError::message(QStringLiteral("Could not start the 1Password sign-in session."));
}

OnePasswordError closed()
{
    return OnePasswordError::message(QStringLiteral("1Password closed the sign-in session. Try again."));
}

OnePasswordError unreadable()
{
    return OnePasswordError::message(QStringLiteral("1Password returned something Tavix Mail could not read."));
}

std::optional<QByteArray> decodeBase64(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    return *decoded;
}

std::optional<int> parseStatus(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype start = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = (text[0] == QLatin1Char('+') ? text.mid(1) : text).toLongLong(&ok);
    if (!ok || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

// Every descriptor above the three standard ones is closed in the child, so no socket or file of
// the client outlives it in the tool.
void closeFrom(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, unsigned(first), ~0U, 0) == 0)
        return;
#endif
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        close(int(fd));
}

} // namespace

bool OnePasswordCLISession::isAcceptableArgument(const QString &argument)
{
    for (const QChar c : argument) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0)
            || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

OnePasswordCLISession::OnePasswordCLISession(pid_t pid, int terminalFD)
    : m_pid(pid), m_terminalFD(terminalFD)
{
}

OnePasswordCLISession::~OnePasswordCLISession()
{
    stop();
    std::lock_guard guard(m_lock);
    if (m_terminalFD >= 0)
        close(m_terminalFD);
}

std::shared_ptr<OnePasswordCLISession> OnePasswordCLISession::start()
{
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        throw couldNotStart();
    char slaveName[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        close(master);
        throw couldNotStart();
    }
    const int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int errorPipe[2];
    if (slave < 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        if (slave >= 0)
            close(slave);
        close(master);
        throw couldNotStart();
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the tool unlock through the 1Password app instead of asking for a password.
    const QString appUnlock = QStringLiteral("OP_BIOMETRIC_UNLOCK_ENABLED");
    environment.insert(appUnlock, QStringLiteral("true"));
    std::vector<QByteArray> environmentBytes;
    for (const QString &entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char *argv[] = {"/bin/bash", "--noprofile", "--norc", "-c", loopText, nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        closeFrom(3);
        // A worker thread may have signals blocked or ignored; the shell starts with none.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execve(argv[0], const_cast<char *const *>(argv), envp.data());
        _exit(127);
    }
    close(slave);
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        close(master);
        throw couldNotStart();
    }
    // The shell's own messages are read to the end and dropped, so that its pipe never fills.
    std::thread([fd = errorPipe[0]] {
        char sink[4096];
        for (;;) {
            const ssize_t n = read(fd, sink, sizeof sink);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
        close(fd);
    }).detach();

    std::shared_ptr<OnePasswordCLISession> session(new OnePasswordCLISession(pid, master));
    try {
        session->waitUntilReady();
    } catch (...) {
        session->stop();
        throw;
    }
    return session;
}

void OnePasswordCLISession::waitUntilReady()
{
    std::lock_guard guard(m_lock);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (readLine(deadline) != QLatin1String("__READY__")) {
    }
}

OnePasswordCLISession::Result OnePasswordCLISession::execute(const QStringList &command, double timeoutSeconds)
{
    std::lock_guard guard(m_lock);
    if (m_stopped || !runningLocked())
        throw closed();
    for (const QString &argument : command) {
        if (!isAcceptableArgument(argument))
            throw OnePasswordError::message(QStringLiteral("1Password could not complete that request."));
    }
    try {
        writeCommand(command);
        const auto deadline = SteadyClock::now()
                              + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timeoutSeconds));
        return readResult(deadline);
    } catch (...) {
        stopLocked();
        throw;
    }
}

void OnePasswordCLISession::writeCommand(const QStringList &command)
{
    QByteArray frame;
    for (const QString &argument : command) {
        frame += argument.toUtf8();
        frame += '\0';
    }
    frame += '\x01';
    frame += '\0';
    writeAll(frame);
}

void OnePasswordCLISession::writeAll(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(m_terminalFD, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw closed();
        }
        written += n;
    }
}

OnePasswordCLISession::Result OnePasswordCLISession::readResult(SteadyClock::time_point deadline)
{
    const QString statusLine = readLine(deadline);
    const QString outputLine = readLine(deadline);
    const QString errorLine = readLine(deadline);
    if (readLine(deadline) != QLatin1String("__DONE__"))
        throw unreadable();
    const std::optional<int> status = parseStatus(statusLine);
    if (!status)
        throw unreadable();
    std::optional<QByteArray> output = decodeBase64(outputLine);
    std::optional<QByteArray> error = output ? decodeBase64(errorLine) : std::nullopt;
    if (!output || !error)
        throw unreadable();
    return Result{*status, std::move(*output), std::move(*error)};
}

QString OnePasswordCLISession::readLine(SteadyClock::time_point deadline)
{
    for (;;) {
        if (const qsizetype end = m_pending.indexOf('\n'); end >= 0) {
            const QByteArray bytes = m_pending.left(end);
            m_pending.remove(0, end + 1);
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString line = decoder.decode(bytes);
            if (decoder.hasError() || line.size() > maximumLine)
                throw unreadable();
            // The terminal may add carriage returns before raw mode takes effect.
            line.remove(QLatin1Char('\r'));
            return line;
        }
        if (m_pending.size() > maximumLine)
            throw unreadable();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (deadline <= SteadyClock::now())
            throw OnePasswordError::timedOut();
        pollfd entry{m_terminalFD, POLLIN, 0};
        const int ready = poll(&entry, 1, int(std::clamp<qint64>(left.count(), 1, 250)));
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw closed();
        }
        char chunk[readChunk];
        const ssize_t n = read(m_terminalFD, chunk, sizeof chunk);
        if (n > 0) {
            m_pending.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // End of file, or EIO once the terminal's other side has no process left.
        throw closed();
    }
}

// The shell leads its own process group, which the tool it runs shares: a tool that hangs with
// the terminal open goes with the shell, so the terminal closes and a waiting read ends at once.
void OnePasswordCLISession::killShell(int signalNumber)
{
    if (kill(-m_pid, signalNumber) != 0)
        kill(m_pid, signalNumber);
}

bool OnePasswordCLISession::runningLocked()
{
    if (m_reaped)
        return false;
    int status = 0;
    const pid_t result = waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid || (result < 0 && errno == ECHILD)) {
        m_reaped = true;
        return false;
    }
    return true;
}

void OnePasswordCLISession::stopLocked()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (runningLocked()) {
        try {
            writeAll(QByteArray("\x02\0", 2));
        } catch (const OnePasswordError &) {
        }
        killShell(SIGTERM);
        killShell(SIGKILL);
    }
    if (m_terminalFD >= 0) {
        close(m_terminalFD);
        m_terminalFD = -1;
    }
    if (!m_reaped) {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
}

void OnePasswordCLISession::stop()
{
    std::unique_lock guard(m_lock, std::try_to_lock);
    if (guard.owns_lock()) {
        stopLocked();
        return;
    }
    // A command holds the lock: the kill ends its read, and its own failure finishes the stop. The
    // pid is not reaped until then, so it cannot name another process yet.
    killShell(SIGKILL);
}

bool OnePasswordCLISession::isAlive()
{
    std::lock_guard guard(m_lock);
    return !m_stopped && runningLocked();
}

} // namespace tavix
