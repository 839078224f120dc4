#pragma once

#include <QByteArray>
#include <QException>
#include <QString>
#include <QUuid>

#include <optional>

namespace tavix {

// A secret could not be stored in the system keychain; the sentence says why. The secret keeps its
// previous value, and nothing is ever written anywhere else in its place.
class KeychainError : public QException {
public:
    explicit KeychainError(QString sentence);

    const QString &sentence() const { return m_sentence; }

    const char *what() const noexcept override { return m_what.constData(); }
    KeychainError *clone() const override { return new KeychainError(*this); }
    void raise() const override { throw *this; }

private:
    QString m_sentence;
    QByteArray m_what;
};

// The one store of the application's named secrets (API keys, OAuth client settings, account
// passwords and tokens), kept only in the system keychain through the freedesktop Secret Service.
// Every call is synchronous and may come from any thread; one process-wide lock serialises them,
// and no call ever makes the keychain ask the user anything. A call waits for the keychain's
// answer (a few milliseconds over D-Bus, at most ten seconds), so the main thread may make it.
namespace KeychainHelper {

// The service attribute of every item of ours.
inline constexpr char serviceName[] = "com.hollowfen.mail.secrets";

// What the keychain says about one name: it holds a value, it holds none, or it cannot tell now
// without asking the user (no keychain service, a locked keyring holding the name, no answer).
struct SecretLookup {
    enum class State { found, absent, unavailable };
    State state = State::absent;
    QString value;   // when found
    QString problem; // when unavailable: a sentence saying why
};
SecretLookup lookupSecret(const QString &account);

// The stored value, or nothing when there is none or it cannot be read without asking the user
// (no keychain service, a locked keychain, an error).
std::optional<QString> secret(const QString &account);
// Stores the value under the name, replacing an earlier one. Throws KeychainError when the
// keychain cannot take it (none running, locked, refused).
void saveSecret(const QString &value, const QString &account);
// Removes the secret of that name; a missing secret and every failure are ignored.
void deleteSecret(const QString &account);
// Removes the secret of that name, a missing one being no failure. Throws KeychainError when the
// keychain cannot remove it (none running, locked, refused), so the user is never told it went.
void removeSecret(const QString &account);

// Earlier versions kept account passwords under another keychain service on another platform
// only: here nothing of it exists, so the purge does nothing and the read finds nothing.
void purgeLegacyKeychainItems();
std::optional<QString> legacyKeychainPassword(const QUuid &accountId);

// Tests only: the next call imports "secrets.json" again, as the first call of a new launch does.
void resetImportForTests();

} // namespace KeychainHelper
} // namespace tavix
