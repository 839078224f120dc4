#pragma once

// One process owns a profile, the application folder with its journal, caches and settings: two
// copies writing the same files would each overwrite what the other saved. The owner holds an
// exclusive lock on a file in that folder (flock, which the system drops with the process, however
// it ends, so a crash never leaves the profile held) and listens on a local socket, private to the
// user and named after the folder, through which a later start asks it to come to the front.
//
// A process started from the owner does not inherit the lock: its descriptor closes on exec.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace tavix {

class ProfileOwnership : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        owned,      // this process owns the profile now
        handedOver, // another process owns it and was asked to come to the front
        inUse,      // another process owns it and did not answer
    };

    // How long a start waits for the owner's answer: the owner may be starting itself, and its
    // window takes a moment before it answers.
    static constexpr std::chrono::milliseconds handOverPatience{10000};
    // The lock file in the application folder.
    static constexpr char lockFileName[] = "tavixmail.lock";

    explicit ProfileOwnership(QString folder, QObject *parent = nullptr);
    // Gives the profile up, when owned.
    ~ProfileOwnership() override;
    ProfileOwnership(const ProfileOwnership &) = delete;
    ProfileOwnership &operator=(const ProfileOwnership &) = delete;

    // Takes the profile, or hands over to its owner; blocks for at most `patience`. When the lock
    // cannot be made at all (a read-only folder, a file system without locks) the profile is owned
    // unlocked, as nothing better can be done, and unlockedProblem() says why.
    Claim claim(std::chrono::milliseconds patience = handOverPatience);
    bool owns() const { return m_owned; }
    const QString &unlockedProblem() const { return m_unlockedProblem; }
    // Why the last claim ended in inUse.
    const QString &problem() const { return m_problem; }

    // The owner's local socket: in the user's private runtime folder, named after the profile.
    static QString channelPath(const QString &folder);

Q_SIGNALS:
    // A later start on this profile asked the owner to come to the front.
    void activationRequested();

private:
    enum class Lock { taken, held, unavailable };
    Lock tryLock();
    bool askOwner(std::chrono::steady_clock::time_point deadline);
    void listen();
    void answer();

    QString m_folder;
    int m_lockFd = -1;
    bool m_owned = false;
    QString m_unlockedProblem;
    QString m_problem;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace tavix
