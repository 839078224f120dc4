// The expunge check of IMAPClient: which cached UIDs a server no longer holds, asked folder by
// folder without listing whole mailboxes.

#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/imap/MailboxRoles.h"
#include "core/store/MailboxValidityStore.h"
#include "core/base/TextSemantics.h"

#include <QScopeGuard>

#include <algorithm>

namespace tavix {

namespace {

// UIDs per existence query: an explicit list, never a range, keeps each command line short.
constexpr qsizetype existenceBatch = 80;

// The UIDs of the list that the selected mailbox still holds, batch after batch in reply order.
QList<qint64> existingUIDs(IMAPClient &client, const QList<qint64> &uids)
{
    QList<qint64> asked = uids;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());

    QList<qint64> found;
    for (qsizetype start = 0; start < asked.size(); start += existenceBatch) {
        QStringList batch;
        for (const qint64 uid : asked.mid(start, existenceBatch))
            batch.append(QString::number(uid));
        const QByteArray reply = client.commandBinary(QStringLiteral("UID SEARCH UID ") + batch.join(QLatin1Char(',')));
        // A reply without its SEARCH line says nothing about which UIDs exist.
        if (!text::uppercased(QString::fromUtf8(reply)).contains(QLatin1String("* SEARCH")))
            throw MailClientError::protocolError(QStringLiteral("Could not read mailbox search."));
        found.append(IMAPWire::parseUIDs(reply));
    }
    return found;
}

} // namespace

QMap<MailFolder, QSet<qint64>> IMAPClient::expungedCachedUIDs(const MailAccount &account, const MailAuthSession &auth,
                                                              const QMap<MailFolder, QList<qint64>> &cachedUIDs)
{
    setActiveAccount(account.provider, activeAuthMethod());
    const auto tearDown = qScopeGuard([this] { tearDownConnection(); });
    connect(account.resolvedIMAPHost(), account.imapPort);
    login(account, auth);
    const QList<ListedMailbox> listed = mailboxes(account);

    // A folder that cannot be checked keeps all its cached mail: nothing is reported gone on a
    // failure, and after a lost connection every later folder fails its select the same way.
    QMap<MailFolder, QSet<qint64>> gone;
    for (auto entry = cachedUIDs.cbegin(); entry != cachedUIDs.cend(); ++entry) {
        const MailFolder folder = entry.key();
        if (entry->isEmpty())
            continue;
        const std::optional<QString> mailbox = MailboxRoles::mailboxName(folder, account.provider, listed);
        if (!mailbox)
            continue;
        try {
            const QString selected = selectMailbox(*mailbox);
            // Under a new UIDVALIDITY the cached UIDs name other messages, or none; the account
            // fetch deals with the reset.
            const std::optional<quint32> validity = IMAPWire::parseUIDValidity(selected);
            const std::optional<quint32> stored = MailboxValidityStore::stored(account.id, folder);
            if (validity && stored && *validity != *stored)
                continue;
            const std::optional<qint64> uidNext = IMAPWire::parseUIDNext(selected);
            const QList<qint64> found = existingUIDs(*this, *entry);
            QSet<qint64> absent = ServerUIDWindow::absentUIDs(*entry, found, uidNext);
            if (!absent.isEmpty())
                gone.insert(folder, std::move(absent));
        } catch (const MailClientError &) {
            continue;
        }
    }
    return gone;
}

} // namespace tavix
