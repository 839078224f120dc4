#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

class QThread;
class QSslSocket;

namespace tavix::test {

struct ScriptStep {
    enum class Kind {
        Expect,      // the client's next line, exactly (without CR LF)
        ExpectMatch, // the client's next line, matched whole by a regular expression
        Send,        // bytes to send as they stand
        StartTls,    // begin the server side of TLS on the open connection
        Close,       // drop the connection
        Silence,     // say nothing more until the client gives up
        Pause,       // wait, saying nothing, until the test calls resume()
    };
    Kind kind;
    QByteArray data;
};
using Script = QList<ScriptStep>;

// A transcript in text form, one step a line:
//   "C: a1 LOGIN x y"   the client sends this line
//   "C~ a1 LOGIN .*"    the client sends a line matching this pattern
//   "S: * OK ready"     the server sends this line and CR LF
//   "S+ {5}"            the server sends these bytes without CR LF
//   "starttls", "close", "silence", "pause"
// Empty lines and lines starting with "#" are skipped.
Script parseScript(const QString &text);

struct FakeServerOptions {
    bool implicitTls = false;
    // Send replies in pieces of this many bytes, each flushed on its own; 0 sends whole steps.
    qsizetype chunkSize = 0;
    int expectTimeoutMs = 10000;
};

// A scripted peer for protocol clients: a loopback listener on port 0 playing one script per
// accepted connection on a thread of its own, so the test thread may block in the client.
class FakeServer {
public:
    using Options = FakeServerOptions;

    explicit FakeServer(Script script, Options options = {});
    FakeServer(QList<Script> connections, Options options);
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    quint16 port() const { return m_port; }

    // True once every connection's script has been played to its end.
    bool waitUntilPlayed(int timeoutMs = 10000);

    // Every line the client sent, without CR LF, over all connections in order.
    QList<QByteArray> received() const;
    // True once the client has sent this line.
    bool waitUntilReceived(const QByteArray &line, int timeoutMs = 10000);
    // What went wrong: unexpected lines, time-outs, early disconnects. Empty when the client kept to
    // the script.
    QStringList failures() const;
    int connectionsAccepted() const;

    // True once the script has reached a pause step that resume() has not yet ended.
    bool waitUntilPaused(int timeoutMs = 10000);
    // Ends the current (or the next) pause step.
    void resume();

private:
    void run(std::promise<quint16> &ready);
    void play(QSslSocket &socket, const Script &script);
    bool readLine(QSslSocket &socket, QByteArray &buffer, QByteArray &line, int timeoutMs);
    bool send(QSslSocket &socket, const QByteArray &bytes);
    void fail(const QString &what);

    QList<Script> m_scripts;
    Options m_options;
    quint16 m_port = 0;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QByteArray> m_received;
    QStringList m_failures;
    int m_accepted = 0;
    int m_played = 0;
    int m_pausesReached = 0;
    int m_resumes = 0;
    bool m_finished = false;
};

} // namespace tavix::test
