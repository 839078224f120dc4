#pragma once

// The user's mail accounts and the secrets they sign in with. The accounts live in accounts.json in
// the application folder; every password and OAuth token lives only in the system keychain, with a
// copy in memory so that sign-in never reads a file. Secrets belong to an account by its key, the
// e-mail address trimmed and lower-cased, not by its id.
//
// Every operation takes one process-wide lock for its whole duration, so any thread may call.
// Older forms of the data (secrets inside accounts.json, credentials.json, an account list in the
// user defaults) are moved over once per process by the first load(), password() or oauthTokens().

#include "core/model/MailAccount.h"
#include "core/model/MailAuthModels.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

// The named-secret operations the account store relies on: the system keychain in the app, an
// in-memory double in tests.
class AccountSecrets {
public:
    virtual ~AccountSecrets() = default;
    // Nothing when the secret is missing or cannot be read.
    virtual std::optional<QString> secret(const QString &name) = 0;
    // Throws KeychainError when the value could not be stored.
    virtual void saveSecret(const QString &value, const QString &name) = 0;
    // A missing secret and every failure are ignored.
    virtual void deleteSecret(const QString &name) = 0;
    // A password an earlier version kept for the account in its own keychain service.
    virtual std::optional<QString> legacyPassword(const QUuid &accountId) = 0;
};

namespace AccountStore {

// The accounts of accounts.json, each with its server settings repaired and no two with the same
// key; fills the in-memory secrets. Never throws: an unreadable file gives an empty list and sets
// refusedOverwrite() and loadProblem().
QList<MailAccount> load();
// Writes the list to accounts.json; the secrets are not touched.
void save(const QList<MailAccount> &accounts);

// The password saved for the account (an empty one counts), from memory.
std::optional<QString> password(const MailAccount &account);
bool hasPassword(const MailAccount &account);
std::optional<OAuthTokenSet> oauthTokens(const MailAccount &account);
// A password for an app-password account, tokens for an OAuth account.
bool hasCredentials(const MailAccount &account);

// Each setter makes the given secret the account's only one and writes `accounts`, the complete
// list, to the file. The answer is the keychain's sentence when it refused the secret, which then
// lasts only until the app quits.
std::optional<QString> setPassword(const QString &password, const MailAccount &account,
                                   const QList<MailAccount> &accounts);
std::optional<QString> setOAuthTokens(const OAuthTokenSet &tokens, const MailAccount &account,
                                      const QList<MailAccount> &accounts);
// Forgets every secret of the account; callers removing it pass the list without it.
void deletePassword(const MailAccount &account, const QList<MailAccount> &accounts);

// The sentence for the last problem with the file, kept for the whole run.
std::optional<QString> loadProblem();
// A load found accounts.json present but unreadable: for the rest of the run neither the file nor
// the keychain is written, while the setters still change the secrets in memory.
bool refusedOverwrite();

// Tests only: forgets everything held in memory, as at the start of a new process, and keeps the
// secrets in `secrets` from now on (nullptr: the system keychain).
void resetForTests(AccountSecrets *secrets = nullptr);

} // namespace AccountStore
} // namespace tavix
