#pragma once

// The account that outgoing-message tests write from.

#include "core/model/MailAccount.h"

#include <QString>

namespace tavix::test {

// "Me Myself <me@example.com>", or another display name (none when empty).
inline MailAccount senderAccount(const QString &displayName = QStringLiteral("Me Myself"))
{
    MailAccount account;
    account.email = QStringLiteral("me@example.com");
    account.displayName = displayName;
    return account;
}

} // namespace tavix::test
