#include "FakeServer.h"

#include "TestCertificate.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <chrono>

namespace tavix::test {

namespace {

constexpr int waitSliceMs = 50;

// Hands out TLS-capable sockets so a script can start TLS at any point.
class SslListener : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

} // namespace

Script parseScript(const QString &text)
{
    Script script;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString rest = line.mid(3);
        if (line.startsWith(QLatin1String("C: ")))
            script.append({ScriptStep::Kind::Expect, rest.toUtf8()});
        else if (line.startsWith(QLatin1String("C~ ")))
            script.append({ScriptStep::Kind::ExpectMatch, rest.toUtf8()});
        else if (line.startsWith(QLatin1String("S: ")))
            script.append({ScriptStep::Kind::Send, rest.toUtf8() + "\r\n"});
        else if (line.startsWith(QLatin1String("S+ ")))
            script.append({ScriptStep::Kind::Send, rest.toUtf8()});
        else if (line.trimmed() == QLatin1String("starttls"))
            script.append({ScriptStep::Kind::StartTls, {}});
        else if (line.trimmed() == QLatin1String("close"))
            script.append({ScriptStep::Kind::Close, {}});
        else if (line.trimmed() == QLatin1String("silence"))
            script.append({ScriptStep::Kind::Silence, {}});
        else if (line.trimmed() == QLatin1String("pause"))
            script.append({ScriptStep::Kind::Pause, {}});
        else
            throw std::invalid_argument("unknown script line: " + line.toStdString());
    }
    return script;
}

FakeServer::FakeServer(Script script, Options options)
    : FakeServer(QList<Script>{std::move(script)}, options)
{
}

FakeServer::FakeServer(QList<Script> connections, Options options)
    : m_scripts(std::move(connections)), m_options(options)
{
    if (m_options.implicitTls || std::any_of(m_scripts.cbegin(), m_scripts.cend(), [](const Script &s) {
            return std::any_of(s.cbegin(), s.cend(),
                               [](const ScriptStep &step) { return step.kind == ScriptStep::Kind::StartTls; });
        }))
        TestCertificate::shared(); // made here, not while a client waits on the first handshake

    std::promise<quint16> ready;
    auto portFuture = ready.get_future();
    m_thread.reset(QThread::create([this, &ready] { run(ready); }));
    m_thread->start();
    m_port = portFuture.get();
}

FakeServer::~FakeServer()
{
    m_stop = true;
    m_thread->wait();
}

void FakeServer::run(std::promise<quint16> &ready)
{
    SslListener listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        fail(QStringLiteral("could not listen: ") + listener.errorString());
        ready.set_value(0);
        return;
    }
    ready.set_value(listener.serverPort());

    for (const Script &script : std::as_const(m_scripts)) {
        while (!m_stop && !listener.hasPendingConnections())
            listener.waitForNewConnection(waitSliceMs);
        if (m_stop)
            break;
        std::unique_ptr<QSslSocket> socket(static_cast<QSslSocket *>(listener.nextPendingConnection()));
        socket->setParent(nullptr);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setLocalCertificate(TestCertificate::shared().certificate);
        socket->setPrivateKey(TestCertificate::shared().key);
        {
            std::lock_guard lock(m_mutex);
            ++m_accepted;
        }
        play(*socket, script);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(1000);
        std::lock_guard lock(m_mutex);
        ++m_played;
        m_changed.notify_all();
    }
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

void FakeServer::play(QSslSocket &socket, const Script &script)
{
    if (m_options.implicitTls) {
        socket.startServerEncryption();
        if (!socket.waitForEncrypted(10000)) {
            fail(QStringLiteral("TLS handshake failed: ") + socket.errorString());
            return;
        }
    }
    QByteArray buffer;
    for (const ScriptStep &step : script) {
        if (m_stop)
            return;
        switch (step.kind) {
        case ScriptStep::Kind::Expect:
        case ScriptStep::Kind::ExpectMatch: {
            QByteArray line;
            if (!readLine(socket, buffer, line, m_options.expectTimeoutMs)) {
                fail(QStringLiteral("expected \"%1\", but the client %2")
                         .arg(QString::fromUtf8(step.data),
                              socket.state() == QAbstractSocket::ConnectedState
                                  ? QStringLiteral("sent nothing in time")
                                  : QStringLiteral("closed the connection")));
                return;
            }
            const bool matches = step.kind == ScriptStep::Kind::Expect
                ? line == step.data
                : QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(step.data)))
                      .match(QString::fromUtf8(line))
                      .hasMatch();
            if (!matches) {
                fail(QStringLiteral("expected \"%1\", got \"%2\"")
                         .arg(QString::fromUtf8(step.data), QString::fromUtf8(line)));
                return;
            }
            break;
        }
        case ScriptStep::Kind::Send:
            if (!send(socket, step.data))
                return;
            break;
        case ScriptStep::Kind::StartTls:
            if (!buffer.isEmpty()) {
                fail(QStringLiteral("the client sent bytes before the TLS handshake"));
                return;
            }
            socket.startServerEncryption();
            if (!socket.waitForEncrypted(10000)) {
                fail(QStringLiteral("TLS handshake failed: ") + socket.errorString());
                return;
            }
            break;
        case ScriptStep::Kind::Close:
            socket.abort();
            return;
        case ScriptStep::Kind::Pause: {
            std::unique_lock lock(m_mutex);
            const int pause = ++m_pausesReached;
            m_changed.notify_all();
            while (!m_stop && m_resumes < pause)
                m_changed.wait_for(lock, std::chrono::milliseconds(waitSliceMs));
            break;
        }
        case ScriptStep::Kind::Silence:
            // Keep reading (and recording) until the client gives up or the test ends.
            while (!m_stop && socket.state() == QAbstractSocket::ConnectedState) {
                QByteArray line;
                readLine(socket, buffer, line, waitSliceMs);
            }
            return;
        }
    }
}

bool FakeServer::readLine(QSslSocket &socket, QByteArray &buffer, QByteArray &line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const qsizetype end = buffer.indexOf('\n');
        if (end >= 0) {
            line = buffer.left(end);
            if (line.endsWith('\r'))
                line.chop(1);
            buffer.remove(0, end + 1);
            {
                std::lock_guard lock(m_mutex);
                m_received.append(line);
            }
            m_changed.notify_all();
            return true;
        }
        if (m_stop || std::chrono::steady_clock::now() >= deadline)
            return false;
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitSliceMs)
            && socket.state() != QAbstractSocket::ConnectedState)
            return false;
        buffer += socket.readAll();
    }
}

bool FakeServer::send(QSslSocket &socket, const QByteArray &bytes)
{
    const qsizetype chunk = m_options.chunkSize > 0 ? m_options.chunkSize : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        socket.write(bytes.mid(at, chunk));
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(waitSliceMs) && socket.state() != QAbstractSocket::ConnectedState) {
                fail(QStringLiteral("the client closed the connection while the server was sending"));
                return false;
            }
        }
        if (m_options.chunkSize > 0)
            QThread::usleep(500); // let each piece arrive on its own
    }
    return true;
}

void FakeServer::fail(const QString &what)
{
    std::lock_guard lock(m_mutex);
    m_failures.append(what);
}

bool FakeServer::waitUntilPlayed(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_played == m_scripts.size() || m_finished; })
        && m_played == m_scripts.size();
}

bool FakeServer::waitUntilReceived(const QByteArray &line, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.contains(line); });
}

QList<QByteArray> FakeServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QStringList FakeServer::failures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

bool FakeServer::waitUntilPaused(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_pausesReached > m_resumes; });
}

void FakeServer::resume()
{
    std::lock_guard lock(m_mutex);
    ++m_resumes;
    m_changed.notify_all();
}

int FakeServer::connectionsAccepted() const
{
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

} // namespace tavix::test
