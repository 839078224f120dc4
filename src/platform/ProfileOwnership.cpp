#include "platform/ProfileOwnership.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavix {

namespace {

Q_LOGGING_CATEGORY(profileLog, "tavixmail.profile")

const QByteArray raiseRequest = QByteArrayLiteral("raise\n");
const QByteArray raiseAnswer = QByteArrayLiteral("ok\n");
constexpr std::chrono::milliseconds retryPause{100};
constexpr std::chrono::milliseconds answerWindow{5000};

// Only the user's own processes ask or answer: another user's socket is nothing to trust.
bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return descriptor >= 0 && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && credentials.uid == ::geteuid();
}

int remainingMilliseconds(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<qint64>(0, left.count()));
}

} // namespace

ProfileOwnership::ProfileOwnership(QString folder, QObject *parent) : QObject(parent), m_folder(std::move(folder)) {}

ProfileOwnership::~ProfileOwnership()
{
    m_server.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // the lock goes with the descriptor
}

QString ProfileOwnership::channelPath(const QString &folder)
{
    // Qt makes the runtime folder the user's own (0700) when it has to create it.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString canonical = QDir(folder).canonicalPath().isEmpty() ? QDir::cleanPath(folder) : QDir(folder).canonicalPath();
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256).toHex().left(24);
    return (runtime.isEmpty() ? QDir::tempPath() : runtime) + QStringLiteral("/tavixmail-") + QString::number(::geteuid())
         + u'-' + QString::fromLatin1(digest) + QStringLiteral(".sock");
}

ProfileOwnership::Lock ProfileOwnership::tryLock()
{
    if (m_lockFd < 0) {
        const QByteArray path = QFile::encodeName(m_folder + u'/' + QLatin1String(lockFileName));
        m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // flock needs no write access: a folder that became read-only still has its lock file.
        if (m_lockFd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            m_lockFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_lockFd < 0) {
            m_unlockedProblem = QString::fromLocal8Bit(std::strerror(errno));
            return Lock::unavailable;
        }
    }
    int result = 0;
    do {
        result = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        // For the one looking into the folder: who holds it.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(m_lockFd, 0) == 0)
            (void)!::pwrite(m_lockFd, pid.constData(), size_t(pid.size()), 0);
        return Lock::taken;
    }
    if (errno == EWOULDBLOCK)
        return Lock::held;
    m_unlockedProblem = QString::fromLocal8Bit(std::strerror(errno));
    return Lock::unavailable;
}

ProfileOwnership::Claim ProfileOwnership::claim(std::chrono::milliseconds patience)
{
    if (m_owned)
        return Claim::owned;
    m_problem.clear();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        switch (tryLock()) {
        case Lock::taken:
            m_owned = true;
            listen();
            return Claim::owned;
        case Lock::unavailable:
            qCWarning(profileLog).noquote() << "the profile could not be locked, so it is used unlocked:" << m_unlockedProblem;
            m_owned = true;
            return Claim::owned;
        case Lock::held:
            break;
        }
        // The owner may have just taken the lock and not be listening yet, or be ending: ask again
        // until it answers, ends (the lock is then free) or the patience runs out.
        if (askOwner(deadline))
            return Claim::handedOver;
        if (std::chrono::steady_clock::now() >= deadline)
            return Claim::inUse;
        QThread::msleep(ulong(std::min<qint64>(retryPause.count(), remainingMilliseconds(deadline))));
    }
}

bool ProfileOwnership::askOwner(std::chrono::steady_clock::time_point deadline)
{
    QLocalSocket socket;
    socket.connectToServer(channelPath(m_folder));
    if (!socket.waitForConnected(std::max(1, remainingMilliseconds(deadline)))) {
        m_problem = socket.errorString();
        return false;
    }
    if (!peerIsThisUser(socket.socketDescriptor())) {
        m_problem = QStringLiteral("the profile's socket belongs to another user");
        return false;
    }
    socket.write(raiseRequest);
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(std::max(1, remainingMilliseconds(deadline)))) {
            m_problem = socket.errorString();
            return false;
        }
        answer += socket.readAll();
    }
    return answer == raiseAnswer;
}

void ProfileOwnership::listen()
{
    const QString path = channelPath(m_folder);
    // Only the owner listens, so a socket found there was left by an owner that died.
    QLocalServer::removeServer(path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qCWarning(profileLog).noquote() << "a later start cannot reach this one:" << m_server->errorString();
        m_server.reset();
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &ProfileOwnership::answer);
}

void ProfileOwnership::answer()
{
    while (QLocalSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        auto buffer = std::make_shared<QByteArray>();
        const auto read = [this, guarded, buffer] {
            if (!guarded)
                return;
            *buffer += guarded->read(raiseRequest.size() - buffer->size());
            if (buffer->size() < raiseRequest.size() && !buffer->contains('\n'))
                return;
            if (*buffer == raiseRequest) {
                guarded->write(raiseAnswer);
                Q_EMIT activationRequested();
            }
            guarded->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller that never finishes asking is not kept.
        QTimer::singleShot(answerWindow, socket, [guarded] {
            if (guarded)
                guarded->abort();
        });
        if (socket->bytesAvailable() > 0)
            read();
    }
}

} // namespace tavix
