// Draft upload of IMAPClient: one APPEND of a whole message on a connection of its own.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/imap/MailboxRoles.h"

#include <QScopeGuard>

namespace tavix {

namespace {

const QString uploadRefused = QStringLiteral("Server did not accept the draft upload.");

// A refusal of the upload reads as such, with the server's reason (quota, missing mailbox) after
// it; sign-in and connection failures keep their own sentences.
MailClientError refusal(const MailClientError &error)
{
    if (error.errorCase() != MailClientError::Case::protocolError || error.sentence() == uploadRefused)
        return error;
    return MailClientError::protocolError(uploadRefused + QStringLiteral(" Server said: ") + error.sentence());
}

} // namespace

void IMAPClient::appendMessage(const MailAccount &account, const MailAuthSession &auth, MailFolder folder,
                               const QByteArray &rawMessage, const QStringList &flags)
{
    setActiveAccount(account.provider, activeAuthMethod());
    const QString host = account.resolvedIMAPHost();
    const auto closeConnection = qScopeGuard([this] { tearDownConnection(); });

    try {
        connect(host, account.imapPort);
        login(account, auth);
    } catch (...) {
        throw MailClientError::mapNetworkError(std::current_exception(), host);
    }
    const auto mailbox = MailboxRoles::mailboxName(folder, account.provider, mailboxes(account));
    if (!mailbox)
        throw MailClientError::protocolError(QStringLiteral("No ") + rawValue(folder)
                                             + QStringLiteral(" mailbox is available on the server."));

    // The command's own quoting: a name outside ASCII goes as a literal of its own, and a name or
    // flag with a line break is refused before anything is sent.
    IMAPWire::Command append(u"APPEND");
    append.string(*mailbox, IMAPWire::Argument::mailboxName);
    if (!flags.isEmpty())
        append.atom(QString(QLatin1Char('(') + flags.join(QLatin1Char(' ')) + QLatin1Char(')')));
    QList<QByteArray> pieces = append.pieces();
    pieces.last().chop(2);
    pieces.last() += " {" + QByteArray::number(rawMessage.size()) + "}\r\n";

    const QString tag = nextTag();
    try {
        send(tag + QLatin1Char(' ') + QString::fromUtf8(pieces.first()));
        for (qsizetype i = 1; i < pieces.size(); ++i) {
            waitForContinuation();
            send(QString::fromUtf8(pieces[i]));
        }
        // A refusal here leaves the message unsent: the server reads no literal after a tagged NO.
        waitForContinuation();
        sendData(rawMessage);
        send(QStringLiteral("\r\n"));
        throwIfCommandFailed(readUntilTagComplete(tag), tag);
    } catch (const MailClientError &error) {
        throw refusal(error);
    }
}

} // namespace tavix
