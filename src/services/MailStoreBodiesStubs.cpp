/*
 * Mail fetching completes at once with a default result; applying a fetch stores no message and
 * returns no note, and the sync pass and activity hooks change nothing.
 */
#include "services/MailStore.h"

namespace tavix {

QCoro::Task<MailStore::AccountMailResult> MailStore::fetchMail(MailAccount, MailFetchScope)
{
    co_return AccountMailResult{};
}

std::optional<QString> MailStore::applyScopedFetch(const QUuid &, const QSet<MailFolder> &, QList<MailMessage>,
                                                   QList<FolderValidityUpdate>, QMap<MailFolder, ServerUIDWindow>)
{
    return std::nullopt;
}

void MailStore::finalizeSyncPass() {}

void MailStore::beginSyncActivity() {}

void MailStore::endSyncActivity() {}

} // namespace tavix
