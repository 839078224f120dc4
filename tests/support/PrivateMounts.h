#pragma once

// Real filesystems a test makes for itself: a small one that it fills up, one it makes read-only
// and writable again. They are mounted in a mount namespace of the test's own, so that nothing
// else on the machine sees them and nothing is left mounted after a kill: the test runs itself
// again, alone, in a child of this program started under `unshare --mount`, and the child mounts.
//
//   TEST(Suite, Name)
//   {
//       TAVIX_RUN_IN_PRIVATE_MOUNTS();
//       test::ScratchMount folder(path, 1 << 20);
//       ...
//   }

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tavix::test {

inline const char privateMountsVariable[] = "TAVIX_TEST_PRIVATE_MOUNTS";

// Whether this process is the child that runs the test in its own mount namespace.
inline bool inPrivateMounts()
{
    return qEnvironmentVariableIsSet(privateMountsVariable);
}

struct PrivateMountsRun {
    bool available = false; // a mount namespace could be made at all
    bool passed = false;
    QString output;
};

// Runs the current test alone in a child of this program that has a mount namespace of its own.
inline PrivateMountsRun runCurrentTestInPrivateMounts()
{
    PrivateMountsRun run;
    const QStringList namespaceOptions{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                       QStringLiteral("private")};
    QProcess probe;
    probe.start(QStringLiteral("unshare"), namespaceOptions + QStringList{QStringLiteral("true")});
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        run.output = QStringLiteral("no private mount namespace can be made here (needs root and unshare): ")
            + QString::fromLocal8Bit(probe.readAllStandardError());
        return run;
    }
    run.available = true;
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(privateMountsVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), namespaceOptions
                                               + QStringList{QStringLiteral("--"),
                                                             QCoreApplication::applicationFilePath(), filter});
    child.waitForFinished(-1);
    run.output = QString::fromLocal8Bit(child.readAll());
    // A filter that matched nothing passes too: the test must have run and passed.
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
        && run.output.contains(QStringLiteral("[       OK ]"));
    return run;
}

// A tmpfs of a given size mounted over a folder (made when missing), owner-only, for as long as
// this lives. Only in a private mount namespace.
class ScratchMount {
public:
    ScratchMount(QString folder, qint64 bytes) : m_folder(std::move(folder)), m_bytes(bytes)
    {
        QDir().mkpath(m_folder);
        m_mounted = mountWith(0);
    }
    ~ScratchMount()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool isValid() const { return m_mounted; }
    const QString &error() const { return m_error; }

    // Remounts it read-only, or writable again; its files stay as they are.
    bool setReadOnly(bool readOnly) { return mountWith(MS_REMOUNT | (readOnly ? MS_RDONLY : 0)); }

    // Takes every free block with one file, so the next write of a byte fails (ENOSPC).
    bool fill()
    {
        const QByteArray path = QFile::encodeName(fillerPath());
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'x');
        ssize_t written = 0;
        do {
            written = ::write(fd, chunk.constData(), size_t(chunk.size()));
        } while (written > 0 || (written < 0 && errno == EINTR));
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    // Frees what fill() took.
    bool makeRoom() { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/.filler"); }

    bool mountWith(unsigned long flags)
    {
        const QByteArray options = QByteArrayLiteral("mode=0700,size=") + QByteArray::number(m_bytes);
        if (::mount("tavix-test", QFile::encodeName(m_folder).constData(), "tmpfs", flags, options.constData()) == 0)
            return true;
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    QString m_folder;
    qint64 m_bytes = 0;
    bool m_mounted = false;
    QString m_error;
};

} // namespace tavix::test

// Starts the test body: outside the namespace, runs the test in its child and ends with the
// child's outcome (skipped where no namespace can be made); in the child, goes on.
#define TAVIX_RUN_IN_PRIVATE_MOUNTS()                                                                  \
    do {                                                                                                \
        if (!::tavix::test::inPrivateMounts()) {                                                        \
            const ::tavix::test::PrivateMountsRun privateRun = ::tavix::test::runCurrentTestInPrivateMounts(); \
            if (!privateRun.available)                                                                  \
                GTEST_SKIP() << privateRun.output.toStdString();                                        \
            EXPECT_TRUE(privateRun.passed) << privateRun.output.toStdString();                          \
            return;                                                                                     \
        }                                                                                               \
    } while (false)
