#pragma once

// Processes other than the test's own, for the checks that trust a file or a lock only while the
// process it names still runs.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavix::test {

// The id of a program that has just run and ended; 0 when it could not be started.
inline qint64 endedProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"));
    if (!ended.waitForStarted(10000))
        return 0;
    const qint64 pid = ended.processId();
    ended.waitForFinished(10000);
    return pid;
}

// Another program, running for as long as this object lives.
class RunningProgram {
public:
    RunningProgram()
    {
        m_process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        m_process.waitForStarted(10000);
    }
    ~RunningProgram()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    RunningProgram(const RunningProgram &) = delete;
    RunningProgram &operator=(const RunningProgram &) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

} // namespace tavix::test
