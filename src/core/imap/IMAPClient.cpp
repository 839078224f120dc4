/*
 * Runs the connection's life cycle and the tagged command exchange over one IMAPSession. A session
 * is opened by connecting and then signing in, and teardown undoes both. The text and Command
 * overloads all funnel into one commandBinary, which draws a tag, exchanges the pieces and throws
 * on a refused status; pipelined commands get the same check per tag.
 */
#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"

#include <QScopeGuard>

namespace tavix {

IMAPClient::IMAPClient(MailConnection::Options options) : m_session(std::move(options)) {}

IMAPClient::~IMAPClient() = default;

void IMAPClient::openSession(const MailAccount &account, const MailAuthSession &auth)
{
    // Set before connecting, so a failure on the way already has this account's provider; the
    // sign-in method keeps its earlier value here.
    setActiveAccount(account.provider, activeAuthMethod());
    const QString host = account.resolvedIMAPHost();
    try {
        connect(host, account.imapPort);
        login(account, auth);
    } catch (...) {
        tearDownConnection();
        throw MailClientError::mapNetworkError(std::current_exception(), host);
    }
}

void IMAPClient::connect(const QString &host, quint16 port)
{
    m_session.connect(host, port);
}

void IMAPClient::testConnection(const MailAccount &account, const MailAuthSession &auth)
{
    // Armed before opening, so a refused SELECT closes the connection just as success does.
    const auto close = qScopeGuard([this] { tearDownConnection(); });
    openSession(account, auth);
    command(QStringLiteral("SELECT INBOX"));
}

QString IMAPClient::command(const QString &text)
{
    return QString::fromUtf8(commandBinary(text));
}

QString IMAPClient::command(const IMAPWire::Command &command)
{
    return QString::fromUtf8(commandBinary(command));
}

QByteArray IMAPClient::commandBinary(const QString &text)
{
    return commandBinary(IMAPWire::Command(text));
}

QByteArray IMAPClient::commandBinary(const IMAPWire::Command &command)
{
    const QString tag = m_session.nextTag();
    IMAPSession::Reply reply = m_session.exchange(tag, command.pieces());
    throwIfCommandFailed(reply.bytes, tag);
    // A member of a local is not moved implicitly; without std::move the whole reply would be
    // copied.
    return std::move(reply.bytes);
}

void IMAPClient::commandsPipelined(const QList<QString> &commands,
                                   const std::function<void(qsizetype, QByteArrayView)> &onResponses)
{
    QList<QString> tags;
    QList<QByteArray> lines;
    for (const QString &text : commands) {
        // Words alone make one line: no literal waits for a go-ahead that a pipeline cannot give.
        lines.append(IMAPWire::Command(text).pieces().first());
        // Tags and lines share positions: the reply at index 1 is checked against tags[1].
        tags.append(m_session.nextTag());
    }
    m_session.pipeline(tags, lines, onResponses,
                       [&](qsizetype index, Reply &&reply) { throwIfCommandFailed(reply.bytes, tags[index]); });
}

void IMAPClient::tearDownConnection()
{
    m_session.close();
    // Otherwise hasCapability() would go on answering from the closed session.
    m_capabilities.reset();
}

bool IMAPClient::hasCapability(QStringView name) const
{
    return m_capabilities && m_capabilities->contains(name.toString());
}

void IMAPClient::abandon()
{
    m_session.abandon();
}

void IMAPClient::setActiveAccount(MailProvider provider, MailAuthMethod authMethod)
{
    m_activeProvider = provider;
    m_activeAuthMethod = authMethod;
}

} // namespace tavix
