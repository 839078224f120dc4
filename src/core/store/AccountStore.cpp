/*
 * Keeps the account list in accounts.json and the matching passwords and OAuth tokens in the
 * keychain, with a copy of the secrets in memory that lookups answer from. The first load,
 * password or token lookup in a process also migrates what older storage holds. Secrets found in
 * files go to the keychain first, and the files lose them only after that has worked. An accounts
 * file that exists but can't be decoded makes load() block later writes, so its contents survive.
 * The public functions share one State behind one mutex, and helpers that use it expect the lock
 * to be held.
 */
#include "core/store/AccountStore.h"

#include "core/model/MailCredentials.h"
#include "core/base/StoredJson.h"
#include "core/store/StoredRecords.h"
#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/KeychainHelper.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <mutex>

namespace tavix::AccountStore {
namespace {

using PasswordMap = QMap<QString, QString>;
using TokenMap = QMap<QString, OAuthTokenSet>;

// Holds true because load() sets refusedOverwrite along with it, which makes write() return before
// it touches the file.
const QString unreadableSentence = QStringLiteral("Couldn't read saved accounts. The accounts file was left unchanged.");
const QString unsavedSentence =
    QStringLiteral("Couldn't save accounts. The previous accounts file was left unchanged.");
// Consulted during migration alone, and only when accounts.json yields no account.
const QString legacyAccountsKey = QStringLiteral("tavixmail.accounts");

// The default secret store, passing each call on to the platform keychain. resetForTests can put
// another AccountSecrets in its place.
class KeychainSecrets final : public AccountSecrets {
public:
    std::optional<QString> secret(const QString &name) override { return KeychainHelper::secret(name); }
    void saveSecret(const QString &value, const QString &name) override { KeychainHelper::saveSecret(value, name); }
    void deleteSecret(const QString &name) override { KeychainHelper::deleteSecret(name); }
    std::optional<QString> legacyPassword(const QUuid &accountId) override
    {
        return KeychainHelper::legacyKeychainPassword(accountId);
    }
};

struct State {
    std::mutex lock; // serialises every public operation; never taken twice by one call
    // Keyed by accountKey() after normalising. Entries that match no account stay in the map under
    // the key they came with.
    PasswordMap cachedPasswords;
    TokenMap cachedOAuthTokens;
    bool didMigrate = false;
    std::optional<QString> loadProblem;
    // Set by load() when the file exists but gives no data. From then on write() does nothing and
    // the setters leave the keychain alone, so changes live in memory only.
    bool refusedOverwrite = false;
    // Not owned, so the object must outlive its use here; null selects the keychain.
    AccountSecrets *secretsOverride = nullptr;
};

State &state()
{
    static State shared;
    return shared;
}

// Reads the override without locking, so callers must already hold State::lock.
AccountSecrets &secrets()
{
    static KeychainSecrets keychain;
    return state().secretsOverride ? *state().secretsOverride : keychain;
}

QString accountsPath()
{
    return AppSupport::filePath(QStringLiteral("accounts.json"));
}

QString legacyCredentialsPath()
{
    return AppSupport::filePath(QStringLiteral("credentials.json"));
}

// The identity of an account throughout the store: cache key, tail of the secret names and test
// for duplicates. Two accounts with the same normalised address therefore share one set of
// secrets.
QString accountKey(const MailAccount &account)
{
    return MailCredentials::normalizeEmail(account.email);
}

// The key older data used. It is still looked up as a fallback, but new secrets go under
// accountKey().
QString idKey(const MailAccount &account)
{
    return json::uuidString(account.id);
}

// Existing keychain entries are found by this exact prefix, as are the tokens by theirs below;
// with a changed prefix the saved secrets would no longer be found.
QString passwordSecretName(const QString &key)
{
    return QStringLiteral("account.password.") + key;
}

QString tokenSecretName(const QString &key)
{
    return QStringLiteral("account.oauth.") + key;
}

// The form in which tokens are stored and also compared: saveIfChanged sees this text, so a stored
// record with equal content but another layout is written once more.
QString tokenText(const OAuthTokenSet &tokens)
{
    return QString::fromUtf8(json::compact(tokens.toJson()));
}

// The secrets read and written during one operation, so nothing is read twice and a secret the
// keychain already holds is not saved again on every start.
class SecretsSession {
public:
    // Keeps a reference to the store, which must outlive the session. Sessions are locals of one
    // public call, so what they remember can't go stale between calls.
    explicit SecretsSession(AccountSecrets &store) : m_store(store) {}

    std::optional<QString> read(const QString &name)
    {
        auto known = m_known.constFind(name);
        if (known != m_known.constEnd())
            return *known;
        const std::optional<QString> value = m_store.secret(name);
        // A missing secret is remembered as well, as an empty optional, so the keychain isn't
        // asked again for a name it doesn't have.
        m_known.insert(name, value);
        return value;
    }

    // False when the keychain refused the value.
    bool saveIfChanged(const QString &value, const QString &name)
    {
        // An empty optional equals no string, not even an empty one, so a secret that is missing
        // is always saved.
        if (read(name) == value)
            return true;
        try {
            m_store.saveSecret(value, name);
        } catch (const KeychainError &) {
            return false;
        }
        // Updated only after the save went through; following a refusal the session still knows
        // the old value, and a later attempt tries again.
        m_known.insert(name, value);
        return true;
    }

private:
    AccountSecrets &m_store;
    QHash<QString, std::optional<QString>> m_known;
};

// accounts.json in memory; the two secret members only ever come from older files.
struct StoredData {
    QList<MailAccount> accounts;
    // An absent member and an empty one differ: "passwords": {} gives an empty map rather than
    // nothing, and load() then rewrites the file to drop the member.
    std::optional<PasswordMap> passwords;
    std::optional<TokenMap> oauthTokens;
};

// Decodes the file as a whole: one token record that fails to decode ends it with StoredFormError
// instead of being skipped, and readAccountsFile then reports no data at all. A partial result
// could otherwise be written back over the complete file.
StoredData decodeStoredData(const QByteArray &bytes)
{
    const json::Reader reader(json::parseObject(bytes));
    StoredData data;
    data.accounts = reader.requiredList(QStringLiteral("accounts"), &MailAccount::fromJson);
    if (reader.has(QStringLiteral("passwords"))) {
        const QJsonObject passwords = reader.requiredObject(QStringLiteral("passwords"));
        PasswordMap map;
        for (auto entry = passwords.begin(); entry != passwords.end(); ++entry) {
            // Needed before toString(), which would turn a number or an object into an empty
            // string and so into an empty password.
            if (!entry.value().isString())
                reader.fail(QStringLiteral("passwords.") + entry.key(), QStringLiteral("expected a string"));
            map.insert(entry.key(), entry.value().toString());
        }
        data.passwords = std::move(map);
    }
    if (reader.has(QStringLiteral("oauthTokens"))) {
        const QJsonObject tokens = reader.requiredObject(QStringLiteral("oauthTokens"));
        TokenMap map;
        for (auto entry = tokens.begin(); entry != tokens.end(); ++entry) {
            try {
                map.insert(entry.key(), OAuthTokenSet::fromJson(entry.value()));
            } catch (const StoredFormError &error) {
                throw StoredFormError(QStringLiteral("oauthTokens.") + entry.key() + QLatin1Char('.') + error.key(),
                                      error.problem());
            }
        }
        data.oauthTokens = std::move(map);
    }
    return data;
}

// Separates three cases: no file, which is a normal first start; a file without data, which must
// not be overwritten; and a file with its decoded contents.
struct AccountsFile {
    bool existed = false;
    std::optional<StoredData> data; // nothing when missing, unreadable or undecodable
};

AccountsFile readAccountsFile()
{
    const AppSupport::FileContents contents = AppSupport::readFile(accountsPath());
    // Passes on whether the file exists, so one that is there but can't be read isn't mistaken for
    // a first start.
    if (!contents.bytes)
        return {contents.exists, std::nullopt};
    try {
        return {true, decodeStoredData(*contents.bytes)};
    } catch (const StoredFormError &) {
        return {true, std::nullopt};
    }
}

// credentials.json of older versions: account ids to passwords; nothing unless it is an object of
// strings.
std::optional<QMap<QString, QString>> readLegacyCredentials()
{
    const auto bytes = AppSupport::readFile(legacyCredentialsPath()).bytes;
    if (!bytes)
        return std::nullopt;
    try {
        const QJsonObject object = json::parseObject(*bytes);
        QMap<QString, QString> credentials;
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            // One entry of another type rejects the whole file. Migration then takes nothing from
            // it and doesn't remove it either.
            if (!entry.value().isString())
                return std::nullopt;
            credentials.insert(entry.key(), entry.value().toString());
        }
        return credentials;
    } catch (const StoredFormError &) {
        return std::nullopt;
    }
}

// Adds what the keychain holds for these accounts under their address keys and leaves other
// entries of the maps alone. Reading through the session means that load(), running right after a
// migration, doesn't fetch the same names twice.
void readSecrets(const QList<MailAccount> &accounts, PasswordMap &passwords, TokenMap &tokens, SecretsSession &session)
{
    for (const MailAccount &account : accounts) {
        const QString key = accountKey(account);
        if (const auto password = session.read(passwordSecretName(key)))
            passwords.insert(key, *password);
        if (const auto text = session.read(tokenSecretName(key))) {
            try {
                tokens.insert(key, OAuthTokenSet::fromJson(json::parseObject(text->toUtf8())));
            } catch (const StoredFormError &) {
                // A token secret that does not decode adds nothing.
            }
        }
    }
}

// A member of the file replaces a keychain secret under the same key.
void layOver(PasswordMap &passwords, TokenMap &tokens, const StoredData &data)
{
    // Keys are taken over as they stand. A password filed under an account id thus sits beside the
    // one under the address until normalizeStoredPasswords picks between them.
    if (data.passwords) {
        for (auto entry = data.passwords->cbegin(); entry != data.passwords->cend(); ++entry)
            passwords.insert(entry.key(), entry.value());
    }
    if (data.oauthTokens) {
        for (auto entry = data.oauthTokens->cbegin(); entry != data.oauthTokens->cend(); ++entry)
            tokens.insert(entry.key(), entry.value());
    }
}

// True only when the keychain now holds every entry of both maps.
bool saveMaps(const PasswordMap &passwords, const TokenMap &tokens, SecretsSession &session)
{
    bool allSaved = true;
    // The save stands to the left of &&, so it runs for each entry even after an earlier one
    // failed; the other way round, the first refusal would skip the rest.
    for (auto entry = passwords.cbegin(); entry != passwords.cend(); ++entry)
        allSaved = session.saveIfChanged(entry.value(), passwordSecretName(entry.key())) && allSaved;
    for (auto entry = tokens.cbegin(); entry != tokens.cend(); ++entry)
        allSaved = session.saveIfChanged(tokenText(entry.value()), tokenSecretName(entry.key())) && allSaved;
    return allSaved;
}

// The first account with a given key wins and the order is kept: keys a, b, a leave the first two
// accounts.
QList<MailAccount> dedupeAccounts(const QList<MailAccount> &accounts)
{
    QList<MailAccount> kept;
    QSet<QString> seen;
    for (const MailAccount &account : accounts) {
        const QString key = accountKey(account);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(account);
    }
    return kept;
}

// Returns one account for each one given, in the same order, so load() can compare its size with
// the deduplicated list to detect duplicates.
QList<MailAccount> repaired(const QList<MailAccount> &accounts)
{
    QList<MailAccount> result;
    result.reserve(accounts.size());
    for (const MailAccount &account : accounts)
        result.append(account.repairingServerSettings());
    return result;
}

// Moves passwords kept under an account's id to its key and cleans each as sign-in will use it;
// entries that belong to no account are kept as they are.
PasswordMap normalizeStoredPasswords(const PasswordMap &passwords, const QList<MailAccount> &accounts)
{
    PasswordMap result = passwords;
    for (const MailAccount &account : accounts) {
        const QString key = accountKey(account);
        const QString legacyKey = idKey(account);
        std::optional<QString> value;
        // The address key takes precedence over the id key. Whichever is used, the id entry is
        // removed afterwards, so an outdated password can't come back through the fallback in
        // password().
        if (result.contains(key))
            value = result.value(key);
        else if (result.contains(legacyKey))
            value = result.value(legacyKey);
        if (!value)
            continue;
        result.insert(key, MailCredentials::normalizePassword(*value, account.provider));
        result.remove(legacyKey);
    }
    return result;
}

// Every token record ends up under the normalised address it belongs to, with that address as its
// `email`; tokens of app-password accounts and of no account are kept too.
TokenMap normalizeOAuthTokens(const TokenMap &tokens, const QList<MailAccount> &accounts)
{
    TokenMap result;
    // First pass: each OAuth account claims its record, by address and otherwise by id, whatever
    // address the record itself carries.
    for (const MailAccount &account : accounts) {
        if (account.authMethod != MailAuthMethod::oauth)
            continue;
        const QString key = accountKey(account);
        auto found = tokens.constFind(key);
        if (found == tokens.constEnd())
            found = tokens.constFind(idKey(account));
        if (found == tokens.constEnd())
            continue;
        OAuthTokenSet record = found.value();
        record.email = key;
        result.insert(key, record);
    }
    // Second pass: the remaining records are filed under their own address, or under their map key
    // when that is empty. A key claimed in the first pass is skipped, so a leftover never replaces
    // an account's record; between two leftovers with the same address, the first in map order
    // stays.
    for (auto entry = tokens.cbegin(); entry != tokens.cend(); ++entry) {
        const QString key = MailCredentials::normalizeEmail(entry.value().email.isEmpty() ? entry.key() : entry.value().email);
        if (result.contains(key))
            continue;
        OAuthTokenSet record = entry.value();
        record.email = key;
        result.insert(key, record);
    }
    return result;
}

// Writes only the accounts: secrets never go back into the file. Called with the lock held.
void write(const QList<MailAccount> &accounts, const PasswordMap &passwords, const TokenMap &tokens)
{
    State &s = state();
    // The file on disk could not be decoded, and replacing it would destroy accounts that may
    // still be recoverable.
    if (s.refusedOverwrite)
        return;
    QJsonArray list;
    for (const MailAccount &account : accounts)
        list.append(account.toJson());
    QJsonObject object;
    object.insert(QStringLiteral("accounts"), list);
    try {
        AppSupport::writeProtected(json::compact(object), accountsPath());
    } catch (const FileError &) {
        // Returning here leaves the caches as they were; loadProblem() passes the sentence on.
        s.loadProblem = unsavedSentence;
        return;
    }
    // Callers often pass the caches themselves as arguments. Assigning a map to itself is
    // harmless, but clearing the caches first would empty the arguments too.
    s.cachedPasswords = passwords;
    s.cachedOAuthTokens = tokens;
}

// credentials.json goes once the keychain holds every password in it: those of known accounts
// through the migrated maps, any other under its own id's name, so none is lost with the file.
void retireLegacyCredentials(const QMap<QString, QString> &credentials, const QList<MailAccount> &accounts,
                             bool accountSecretsSaved, SecretsSession &session)
{
    bool allHeld = accountSecretsSaved;
    for (auto entry = credentials.cbegin(); entry != credentials.cend(); ++entry) {
        // A key that is no UUID yields nothing and so counts as unknown; its password is saved
        // under the key as written.
        const std::optional<QUuid> id = json::parseUuid(entry.key());
        const bool known = id && std::any_of(accounts.cbegin(), accounts.cend(),
                                             [&](const MailAccount &account) { return account.id == *id; });
        if (!known)
            allHeld = session.saveIfChanged(entry.value(), passwordSecretName(entry.key())) && allHeld;
    }
    // A single refused save keeps the file. Migration doesn't run again in this process, so the
    // next attempt comes with the next start.
    if (allHeld)
        QFile::remove(legacyCredentialsPath());
}

// Runs at most once per process, whatever happens in it. Called with the lock held.
void migrateIfNeeded(SecretsSession &session)
{
    State &s = state();
    if (s.didMigrate)
        return;
    // Set before the work begins, so an early return or an exception counts as the one run too.
    s.didMigrate = true;

    QList<MailAccount> accounts;
    StoredData fileMembers;
    const AccountsFile file = readAccountsFile();
    if (file.existed && !file.data)
        return; // the load that follows reports the file; nothing is consulted or written
    if (file.data) {
        accounts = file.data->accounts;
        fileMembers = *file.data;
    }
    if (accounts.isEmpty())
        accounts = storedRecords::load<MailAccount>(legacyAccountsKey);

    PasswordMap passwords;
    TokenMap tokens;
    // The order of sources sets their rank: the keychain is read first, members of accounts.json
    // replace its values, and then credentials.json and the older keychain entries fill only the
    // keys still without a password.
    readSecrets(accounts, passwords, tokens, session);
    layOver(passwords, tokens, fileMembers);

    const auto credentials = readLegacyCredentials();
    if (credentials) {
        for (const MailAccount &account : accounts) {
            const QString key = accountKey(account);
            if (passwords.contains(key))
                continue;
            for (auto entry = credentials->cbegin(); entry != credentials->cend(); ++entry) {
                // Compares parsed ids rather than text, so a different spelling of the same UUID
                // still matches. A key that doesn't parse equals no id.
                if (json::parseUuid(entry.key()) == account.id) {
                    passwords.insert(key, entry.value());
                    break;
                }
            }
        }
    }
    for (const MailAccount &account : accounts) {
        const QString key = accountKey(account);
        if (passwords.contains(key))
            continue;
        if (const auto legacy = secrets().legacyPassword(account.id))
            passwords.insert(key, *legacy);
    }

    const QList<MailAccount> deduped = dedupeAccounts(repaired(accounts));
    const PasswordMap normalizedPasswords = normalizeStoredPasswords(passwords, deduped);
    const TokenMap normalizedTokens = normalizeOAuthTokens(tokens, deduped);
    bool secretsSaved = true;
    // With nothing found, nothing is written, so a first start creates no accounts file here.
    if (!deduped.isEmpty() || !normalizedPasswords.isEmpty() || !normalizedTokens.isEmpty()) {
        secretsSaved = saveMaps(normalizedPasswords, normalizedTokens, session);
        // The file may hold the only copy of a secret, so it is rewritten without them only when
        // the keychain has taken them all.
        if (secretsSaved)
            write(deduped, normalizedPasswords, normalizedTokens);
    }
    if (credentials)
        retireLegacyCredentials(*credentials, accounts, secretsSaved, session);
}

} // namespace

QList<MailAccount> load()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    // One session serves both the migration and the reading below, which lets the second step
    // reuse what the first fetched or saved.
    SecretsSession session(secrets());
    migrateIfNeeded(session);

    // Read anew, since the migration may just have written it.
    const AccountsFile file = readAccountsFile();
    if (!file.data) {
        if (file.existed) {
            s.refusedOverwrite = true;
            s.loadProblem = unreadableSentence;
        } else {
            // Without a file there are no accounts, so no secrets are kept in memory either. This
            // is no problem to report, and later saves may create the file.
            s.cachedPasswords.clear();
            s.cachedOAuthTokens.clear();
        }
        return {};
    }

    const StoredData &data = *file.data;
    PasswordMap passwords;
    TokenMap tokens;
    readSecrets(data.accounts, passwords, tokens, session);
    layOver(passwords, tokens, data);
    s.cachedPasswords = normalizeStoredPasswords(passwords, data.accounts);
    s.cachedOAuthTokens = normalizeOAuthTokens(tokens, data.accounts);

    const QList<MailAccount> repairedAccounts = repaired(data.accounts);
    const QList<MailAccount> deduped = dedupeAccounts(repairedAccounts);
    // Secrets still in the file move to the keychain; the file loses them only once they are there.
    if (data.passwords || data.oauthTokens || deduped.size() < repairedAccounts.size()) {
        // When the keychain refuses a secret, the file stays as it is and the next load tries
        // again. The caller gets the deduplicated list either way.
        if (saveMaps(s.cachedPasswords, s.cachedOAuthTokens, session))
            write(deduped, s.cachedPasswords, s.cachedOAuthTokens);
    }
    return deduped;
}

// Stores the list exactly as given, without removing duplicates or repairing anything. Secrets of
// accounts no longer in it stay in the keychain and the cache until deletePassword is called.
void save(const QList<MailAccount> &accounts)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    write(accounts, s.cachedPasswords, s.cachedOAuthTokens);
}

std::optional<QString> password(const MailAccount &account)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    SecretsSession session(secrets());
    migrateIfNeeded(session);
    auto found = s.cachedPasswords.constFind(accountKey(account));
    // Covers an account that was not in the list when the cache was normalised, whose password may
    // still sit under its id.
    if (found == s.cachedPasswords.constEnd())
        found = s.cachedPasswords.constFind(idKey(account));
    if (found == s.cachedPasswords.constEnd())
        return std::nullopt;
    return found.value();
}

// Takes no lock of its own, nor does hasCredentials: password() takes it, and locking the
// non-recursive mutex twice on one thread is undefined behaviour.
bool hasPassword(const MailAccount &account)
{
    return password(account).has_value();
}

std::optional<OAuthTokenSet> oauthTokens(const MailAccount &account)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    SecretsSession session(secrets());
    migrateIfNeeded(session);
    // No fallback to the id is needed, as normalizeOAuthTokens has already moved an OAuth
    // account's record to its address.
    const auto found = s.cachedOAuthTokens.constFind(accountKey(account));
    if (found == s.cachedOAuthTokens.constEnd())
        return std::nullopt;
    return found.value();
}

bool hasCredentials(const MailAccount &account)
{
    switch (account.authMethod) {
    case MailAuthMethod::appPassword:
        return hasPassword(account);
    case MailAuthMethod::oauth:
        return oauthTokens(account).has_value();
    }
    // Reached only for a value outside the enumeration. Leaving out a default label lets the
    // compiler warn when a new sign-in method isn't handled above.
    return false;
}

// Replaces whatever credentials the account had with this password and stores the given list. The
// result is the keychain's sentence when it refused the value, and nothing otherwise; a failed
// file write shows up through loadProblem() instead.
std::optional<QString> setPassword(const QString &password, const MailAccount &account,
                                   const QList<MailAccount> &accounts)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    const QString key = accountKey(account);
    const QString normalized = MailCredentials::normalizePassword(password, account.provider);
    // The cache changes first, so the new password counts for this process even when the keychain
    // refuses it.
    s.cachedPasswords.insert(key, normalized);
    s.cachedPasswords.remove(idKey(account));
    // An account keeps one kind of credential: setting a password drops its tokens here and in the
    // keychain below, and setOAuthTokens does the reverse.
    s.cachedOAuthTokens.remove(key);

    std::optional<QString> problem;
    if (!s.refusedOverwrite) {
        try {
            secrets().saveSecret(normalized, passwordSecretName(key));
        } catch (const KeychainError &error) {
            problem = error.sentence();
        }
        secrets().deleteSecret(tokenSecretName(key));
    }
    write(accounts, s.cachedPasswords, s.cachedOAuthTokens);
    return problem;
}

std::optional<QString> setOAuthTokens(const OAuthTokenSet &tokens, const MailAccount &account,
                                      const QList<MailAccount> &accounts)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    const QString key = accountKey(account);
    OAuthTokenSet record = tokens;
    // Overrides the address in the given tokens, so the record agrees with the key it is filed
    // under and a later normalising doesn't move it elsewhere.
    record.email = key;
    s.cachedOAuthTokens.insert(key, record);
    s.cachedPasswords.remove(key);
    s.cachedPasswords.remove(idKey(account));

    std::optional<QString> problem;
    if (!s.refusedOverwrite) {
        try {
            secrets().saveSecret(tokenText(record), tokenSecretName(key));
        } catch (const KeychainError &error) {
            problem = error.sentence();
        }
        secrets().deleteSecret(passwordSecretName(key));
    }
    write(accounts, s.cachedPasswords, s.cachedOAuthTokens);
    return problem;
}

// Forgets both kinds of credentials, tokens included. The account itself leaves the file only if
// the caller has already taken it out of `accounts`.
void deletePassword(const MailAccount &account, const QList<MailAccount> &accounts)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    const QString key = accountKey(account);
    s.cachedPasswords.remove(key);
    s.cachedPasswords.remove(idKey(account));
    s.cachedOAuthTokens.remove(key);
    if (!s.refusedOverwrite) {
        secrets().deleteSecret(passwordSecretName(key));
        secrets().deleteSecret(tokenSecretName(key));
    }
    write(accounts, s.cachedPasswords, s.cachedOAuthTokens);
}

std::optional<QString> loadProblem()
{
    // Returns a copy made under the lock, so the caller can use it while another thread changes
    // the state.
    State &s = state();
    std::lock_guard guard(s.lock);
    return s.loadProblem;
}

bool refusedOverwrite()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    return s.refusedOverwrite;
}

// Brings the shared state back to that of a fresh process, so the next lookup migrates again.
// Files and stored secrets are not touched. Passing null returns to the keychain; anything else
// stays owned by the caller.
void resetForTests(AccountSecrets *secrets)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.cachedPasswords.clear();
    s.cachedOAuthTokens.clear();
    s.didMigrate = false;
    s.loadProblem.reset();
    s.refusedOverwrite = false;
    s.secretsOverride = secrets;
}

} // namespace tavix::AccountStore
