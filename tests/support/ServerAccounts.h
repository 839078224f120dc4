#pragma once

// What the tests that add real accounts on the test servers share: every provider pointed at the
// test Dovecot and Postfix, the keychain names of an account's secrets, and a look for an
// address or a secret left in the application folder.

#include "AppFolderFiles.h"
#include "TestMailServers.h"

#include "platform/AppSupport.h"
#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"
#include "services/state/AccountSetup.h"

#include <QDir>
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
                                             .smtpPort = servers.submission,
                                             .smtpFallbackPort = std::nullopt};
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

// The application folder and the demo choice removed, as on a machine that never ran the app.
inline void cleanAppFolder()
{
    QDir(AppSupport::rootDirectory()).removeRecursively();
    UserDefaults::standard().remove(QStringLiteral("tavixmail.demoOptIn"));
}

// Mailboxes of a test's own on the servers; forget() removes whatever secrets of theirs the test
// left in the keychain.
class ServerUsers {
public:
    TestUser create()
    {
        const TestUser user = TestMailServers::instance().createUser();
        m_addresses.append(user.address);
        return user;
    }
    void forget() const
    {
        for (const QString &email : m_addresses) {
            KeychainHelper::deleteSecret(passwordKey(email));
            KeychainHelper::deleteSecret(tokensKey(email));
        }
    }

private:
    QStringList m_addresses;
};

} // namespace tavix::test
