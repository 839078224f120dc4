#pragma once

// What the tests that add real accounts on the test servers share: every provider pointed at the
// test Dovecot and Postfix, the keychain names of an account's secrets, and a look for an
// address or a secret left in the application folder.

#include "AppFolderFiles.h"
#include "TestMailServers.h"

#include "platform/AppSupport.h"
#include "services/state/AccountSetup.h"

#include <QDirIterator>
#include <QStringList>

namespace tavix::test {

// New accounts of every provider get the test servers instead of the provider's own.
inline AccountSetup::PresetLookup testServerPresets()
{
    return [](MailProvider) {
        const TestMailServers &servers = TestMailServers::instance();
        return AccountSetup::ProviderPresets{.imapHost = servers.host,
                                             .smtpHost = servers.host,
                                             .imapPort = servers.imaps,
                                             .pop3Port = servers.pop3s,
                                             .smtpPort = servers.submission};
    };
}

inline QString passwordKey(const QString &email)
{
    return QStringLiteral("account.password.") + email;
}

inline QString tokensKey(const QString &email)
{
    return QStringLiteral("account.oauth.") + email;
}

// Files under the application folder that hold the text.
inline QStringList filesContaining(const QString &text)
{
    QStringList found;
    QDirIterator files(AppSupport::rootDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (readFile(path).contains(text.toUtf8()))
            found.append(path);
    }
    return found;
}

} // namespace tavix::test
