#pragma once

// An account of a test user on the test servers: IMAP over implicit TLS in, submission out.

#include "TestMailServers.h"

#include "core/model/MailAccount.h"

#include <QUuid>

namespace tavix::test {

inline MailAccount serverAccount(const TestMailServers &servers, const TestUser &user,
                                 const QString &displayName = QStringLiteral("Me"))
{
    return MailAccount::make({.id = QUuid::createUuid(), .email = user.address, .displayName = displayName,
                              .provider = MailProvider::custom, .imapHost = servers.host,
                              .imapPort = servers.imaps, .smtpHost = servers.host,
                              .smtpPort = servers.submission});
}

} // namespace tavix::test
