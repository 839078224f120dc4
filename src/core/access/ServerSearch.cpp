#include "core/access/ServerSearch.h"

#include "core/base/TextSemantics.h"
#include "core/imap/MailboxRoles.h"
#include "core/model/MailClientError.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavix::ServerSearch {

namespace {

// Inbox, sent, drafts and trash, in that order: a non-Gmail account's archive comes fifth and is
// left out, which bounds a search to four SELECT and four SEARCH commands.
constexpr qsizetype searchedFolderCount = 4;

QList<MailboxPairing> searchedFolders(const QList<ListedMailbox> &listed, MailProvider provider)
{
    QList<MailboxPairing> folders = MailboxRoles::mapMailboxes(listed, provider);
    if (folders.isEmpty())
        return {{QStringLiteral("INBOX"), MailFolder::inbox}};
    return folders.first(std::min(folders.size(), searchedFolderCount));
}

} // namespace

QList<MailMessage> searchAccountMail(IMAPClient &client, const MailAccount &account, const MailAuthSession &auth,
                                     const QString &query, qint64 limit)
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(query);
    if (trimmed.isEmpty())
        return {};
    // A line break inside a command would end it early and let the rest pose as a command.
    if (!IMAPWire::isSendable(trimmed))
        throw MailClientError::protocolError(QStringLiteral("Search text can't contain line breaks."));
    limit = std::max<qint64>(limit, 0);

    const auto close = qScopeGuard([&client] { client.tearDownConnection(); });
    client.openSession(account, auth);
    const QList<ListedMailbox> listed = client.listMailboxes();

    const QList<MailboxPairing> folders = searchedFolders(listed, account.provider);
    QList<MailMessage> results;
    qsizetype failedFolders = 0;
    for (const MailboxPairing &pairing : folders) {
        try {
            client.selectMailbox(pairing.mailbox);
            // Gmail's own syntax, so the query means what it means in Gmail's web search.
            QList<qint64> uids =
                account.provider == MailProvider::gmail ? client.searchGmail(trimmed) : client.searchText(trimmed);
            std::sort(uids.begin(), uids.end());
            const qsizetype newest = std::min<qint64>(limit, uids.size());
            for (qsizetype i = uids.size() - 1; i >= uids.size() - newest && results.size() < limit; --i) {
                if (auto message = client.fetchMessage(uids[i], account.id, pairing.folder, false))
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
        throw MailClientError::protocolError(QStringLiteral("Server search failed."));

    std::stable_sort(results.begin(), results.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
    return results;
}

} // namespace tavix::ServerSearch
