// Server search of IMAPClient: widens a local search with matching mail the cache does not hold.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/imap/MailboxRoles.h"
#include "core/base/TextSemantics.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavix {

namespace {

// Inbox, sent, drafts and trash, in that order: a non-Gmail account's archive comes fifth and is
// left out, which bounds a search to four SELECT and four SEARCH commands.
constexpr qsizetype searchedFolderCount = 4;

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Gmail's own search syntax, so the query means what it means in Gmail's web search; elsewhere the
// text in the subject, the sender or the body. Non-ASCII text travels as a literal, which a server
// reads in the declared character set only.
IMAPWire::Command searchCommand(const QString &query, MailProvider provider)
{
    IMAPWire::Command command(u"UID SEARCH");
    if (!isAscii(query))
        command.atom(u"CHARSET UTF-8");
    if (provider == MailProvider::gmail)
        return std::move(command.atom(u"X-GM-RAW").string(query));
    command.atom(u"OR OR SUBJECT").string(query).atom(u"FROM").string(query).atom(u"BODY").string(query);
    return command;
}

QList<MailboxPairing> searchedFolders(const QList<ListedMailbox> &listed, MailProvider provider)
{
    QList<MailboxPairing> folders = MailboxRoles::mapMailboxes(listed, provider);
    if (folders.isEmpty())
        return {{QStringLiteral("INBOX"), MailFolder::inbox}};
    return folders.first(std::min(folders.size(), searchedFolderCount));
}

} // namespace

QList<MailMessage> IMAPClient::searchAccountMail(const MailAccount &account, const MailAuthSession &auth,
                                                 const QString &query, qint64 limit)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(query);
    if (trimmed.isEmpty())
        return {};
    // A line break inside a command would end it early and let the rest pose as a command.
    if (!IMAPWire::isSendable(trimmed))
        throw MailClientError::protocolError(QStringLiteral("Search text can't contain line breaks."));
    const IMAPWire::Command search = searchCommand(trimmed, account.provider);
    limit = std::max<qint64>(limit, 0);

    setActiveAccount(account.provider, activeAuthMethod());
    const QString host = account.resolvedIMAPHost();
    const auto closeConnection = qScopeGuard([this] { tearDownConnection(); });
    QList<ListedMailbox> listed;
    try {
        connect(host, account.imapPort);
        login(account, auth);
        listed = listMailboxes();
    } catch (...) {
        throw MailClientError::mapNetworkError(std::current_exception(), host);
    }

    const QList<MailboxPairing> folders = searchedFolders(listed, account.provider);
    QList<MailMessage> results;
    qsizetype failedFolders = 0;
    for (const MailboxPairing &pairing : folders) {
        try {
            selectMailbox(pairing.mailbox);
            QList<qint64> uids
                = IMAPWire::parseUIDs(commandBinary(search), {.abandoned = &m_connection.abandonedFlag()});
            std::sort(uids.begin(), uids.end());
            const qsizetype newest = std::min<qint64>(limit, uids.size());
            for (qsizetype i = uids.size() - 1; i >= uids.size() - newest && results.size() < limit; --i) {
                if (auto message = fetchMessage(uids[i], account.id, pairing.folder, false))
                    results.append(std::move(*message));
            }
        } catch (const MailClientError &) {
            // A folder the server will not open or search leaves the others to answer.
            ++failedFolders;
        }
        if (results.size() >= limit)
            break;
    }
    if (failedFolders == folders.size())
        throw MailClientError::mapNetworkError(MailClientError::protocolError(QStringLiteral("Server search failed.")),
                                               host);

    std::stable_sort(results.begin(), results.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
    return results;
}

} // namespace tavix
