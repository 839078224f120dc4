// Mailbox discovery and selection, and the commands that change a mailbox: flags, moves, removal
// and upload.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"

#include <algorithm>

namespace tavix {

namespace {

const QString uploadRefused = QStringLiteral("Server did not accept the draft upload.");
// A server asks for a message's bytes after a few untagged lines at most.
constexpr qsizetype uploadGoAheadCeiling = 8192;

bool isRefusal(const MailClientError &error)
{
    return error.errorCase() == MailClientError::Case::protocolError;
}

// A system flag ("\Seen") or a keyword: an atom, with a leading backslash for the former. APPEND
// writes flags as they stand, so anything else could reshape the command.
bool isFlagAtom(QStringView flag)
{
    const QStringView atom = flag.startsWith(u'\\') ? flag.sliced(1) : flag;
    static constexpr QStringView atomSpecials = u"(){%*\"\\]";
    return !atom.isEmpty() && std::all_of(atom.begin(), atom.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f && !atomSpecials.contains(c);
    });
}

QString uidCommand(QStringView words, qint64 uid)
{
    return words.toString() + QLatin1Char(' ') + QString::number(uid);
}

} // namespace

QList<ListedMailbox> IMAPClient::listMailboxes()
{
    // Bytes, not text: a name sent as a literal may hold anything, and is read whole.
    return parseListReply(commandBinary(QStringLiteral("LIST \"\" \"*\"")), readLimits());
}

QList<ListedMailbox> IMAPClient::mailboxes(const MailAccount &account)
{
    const auto cached = m_mailboxCache.constFind(account.id);
    if (cached != m_mailboxCache.cend() && !cached->isEmpty())
        return *cached;
    QList<ListedMailbox> listed = listMailboxes();
    // An empty listing is not kept, so the next call asks again.
    if (!listed.isEmpty())
        m_mailboxCache.insert(account.id, listed);
    return listed;
}

SelectedMailbox IMAPClient::selectMailbox(const QString &name, std::optional<quint32> storedValidity, bool condstore)
{
    IMAPWire::Command select(u"SELECT");
    if (name.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0)
        select.atom(u"INBOX");
    else
        select.string(name, IMAPWire::Argument::mailboxName);
    if (condstore)
        select.atom(u"(CONDSTORE)");
    const QString reply = command(select);
    SelectedMailbox selected{IMAPWire::parseUIDValidity(reply), IMAPWire::parseUIDNext(reply)};
    if (condstore)
        selected.highestModSeq = IMAPWire::parseHighestModSeq(reply);
    selected.validityChanged = selected.validity && storedValidity && *selected.validity != *storedValidity;
    return selected;
}

void IMAPClient::appendMessage(const QString &mailbox, const QByteArray &rawMessage, const QStringList &flags,
                               const std::optional<QString> &refused)
{
    const QString refusal = refused.value_or(uploadRefused);
    // Refused rather than dropped: a flag the caller asked for is never silently lost.
    if (!std::all_of(flags.cbegin(), flags.cend(), [](const QString &flag) { return isFlagAtom(flag); }))
        throw MailClientError::protocolError(
            QStringLiteral("The draft has a flag that cannot be sent to the mail server."));
    // The command's own quoting: a name outside ASCII goes as a literal of its own.
    IMAPWire::Command append(u"APPEND");
    append.string(mailbox, IMAPWire::Argument::mailboxName);
    if (!flags.isEmpty())
        append.atom(QString(QLatin1Char('(') + flags.join(QLatin1Char(' ')) + QLatin1Char(')')));
    QList<QByteArray> pieces = append.pieces();
    pieces.last().chop(2);
    pieces.last() += " {" + QByteArray::number(rawMessage.size()) + "}\r\n";
    pieces.append(rawMessage + "\r\n");

    const QString tag = m_session.nextTag();
    try {
        // A refusal instead of a go-ahead leaves the message unsent: the server reads no literal
        // after a tagged NO.
        const Reply reply = m_session.exchange(tag, pieces, IMAPReplyWait{uploadGoAheadCeiling, refusal});
        throwIfCommandFailed(reply.bytes, tag);
    } catch (const MailClientError &error) {
        // The server's reason (quota, missing mailbox) follows the refusal; sign-in and connection
        // failures keep their own sentences.
        if (!isRefusal(error) || error.sentence() == refusal)
            throw;
        throw MailClientError::protocolError(refusal + QStringLiteral(" Server said: ") + error.sentence());
    }
}

void IMAPClient::storeFlag(qint64 uid, QStringView flag, bool set)
{
    storeFlags({uid}, flag, set);
}

void IMAPClient::storeFlags(const QList<qint64> &uids, QStringView flag, bool set)
{
    if (uids.isEmpty())
        return;
    command(QStringLiteral("UID STORE ") + IMAPWire::uidList(uids) + QLatin1Char(' ')
            + QLatin1Char(set ? '+' : '-') + QStringLiteral("FLAGS (") + flag + QLatin1Char(')'));
}

std::optional<qint64> IMAPClient::moveMessage(qint64 uid, const QString &mailbox)
{
    const auto to = [&](QStringView words) {
        return IMAPWire::Command(uidCommand(words, uid)).string(mailbox, IMAPWire::Argument::mailboxName);
    };
    try {
        return IMAPWire::parseCopyUIDDestination(command(to(u"UID MOVE")));
    } catch (const MailClientError &error) {
        if (!isRefusal(error))
            throw;
    }
    // A server without MOVE: copy, then remove the original alone. Without UID EXPUNGE the
    // original just stays marked deleted, and the move has still happened.
    const auto destination = IMAPWire::parseCopyUIDDestination(command(to(u"UID COPY")));
    storeFlag(uid, u"\\Deleted", true);
    try {
        command(uidCommand(u"UID EXPUNGE", uid));
    } catch (const MailClientError &error) {
        if (!isRefusal(error))
            throw;
    }
    return destination;
}

void IMAPClient::deleteMessage(qint64 uid)
{
    storeFlag(uid, u"\\Deleted", true);
    // Only UID EXPUNGE: the plain EXPUNGE would also remove whatever else stands marked deleted.
    command(uidCommand(u"UID EXPUNGE", uid));
}

} // namespace tavix
