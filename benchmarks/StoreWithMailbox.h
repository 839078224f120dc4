#pragma once

// A store holding a realistic mailbox of `count` messages over ten accounts, newest first, with
// the accounts the messages belong to, as the window's benchmarks start from.

#include "RealisticMailbox.h"

#include "services/store/MailStore.h"

#include <algorithm>
#include <memory>

namespace tavix::bench {

inline std::unique_ptr<MailStore> storeWithMailbox(qint64 count)
{
    QList<MailMessage> messages = realisticMailbox(10, int(count / 10), 2000);
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.date > b.date; });
    auto store = std::make_unique<MailStore>();
    QList<MailAccount> accounts;
    QSet<QUuid> seen;
    for (const MailMessage &m : std::as_const(messages)) {
        if (!seen.contains(m.accountId)) {
            seen.insert(m.accountId);
            accounts.append(MailAccount::make({.id = m.accountId, .email = QStringLiteral("me@example.org")}));
        }
    }
    store->setAccounts(accounts);
    store->setMessages(std::move(messages));
    return store;
}

} // namespace tavix::bench
