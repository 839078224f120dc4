#include "platform/KeychainHelper.h"

#include "platform/AppSupport.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavix {

KeychainError::KeychainError(QString sentence) : m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8()) {}

namespace KeychainHelper {
namespace {

constexpr auto answerTimeout = std::chrono::seconds(10);
constexpr int busTimeoutMs = 10000;

const QString secretsService = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");

QString service() { return QString::fromLatin1(serviceName); }

// ---- The keychain thread -------------------------------------------------------------------
// QtKeychain's jobs and its internal job queue are QObjects driven by the event loop of the thread
// that made them, and the queue is not safe to share between threads. So every job lives on one
// thread of ours with a running loop; callers post a job there and wait for its answer, which keeps
// nested event loops (and the re-entrancy they bring) off the main thread.

struct KeychainThread {
    QThread thread;
    QObject context;
};

KeychainThread *keychainThread = nullptr; // made once, under storeLock()

void stopKeychainThread()
{
    keychainThread->thread.quit();
    keychainThread->thread.wait();
}

QObject *keychainContext()
{
    if (!keychainThread) {
        keychainThread = new KeychainThread;
        keychainThread->thread.setObjectName(QStringLiteral("Keychain"));
        keychainThread->context.moveToThread(&keychainThread->thread);
        keychainThread->thread.start();
        qAddPostRoutine(stopKeychainThread);
    }
    return keychainThread->thread.isRunning() ? &keychainThread->context : nullptr;
}

enum class JobKind { Read, Write, Delete };

struct Outcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray data;
};

struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
};

QKeychain::Job *makeJob(JobKind kind, QObject *parent, const QByteArray &data)
{
    switch (kind) {
    case JobKind::Read:
        return new QKeychain::ReadPasswordJob(service(), parent);
    case JobKind::Write: {
        auto *job = new QKeychain::WritePasswordJob(service(), parent);
        // Text mode stores the value's UTF-8 bytes as the item's secret.
        job->setTextData(QString::fromUtf8(data));
        return job;
    }
    case JobKind::Delete:
        return new QKeychain::DeletePasswordJob(service(), parent);
    }
    return nullptr;
}

// Runs one job on the keychain thread; nothing when the thread is gone or no answer came in time.
std::optional<Outcome> runJob(JobKind kind, const QString &account, const QByteArray &data = {})
{
    QObject *context = keychainContext();
    if (!context)
        return std::nullopt;
    auto pending = std::make_shared<Pending>();
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, kind, account, data, context] {
            QKeychain::Job *job = makeJob(kind, context, data);
            job->setKey(account);
            job->setAutoDelete(true);
            // Never the library's settings-file fallback: a secret the keychain cannot take is refused.
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, context, [pending](QKeychain::Job *finished) {
                Outcome outcome{finished->error(), finished->errorString(), {}};
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    outcome.data = read->binaryData();
                {
                    std::lock_guard lock(pending->mutex);
                    pending->outcome = std::move(outcome);
                }
                pending->done.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted)
        return std::nullopt;
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, answerTimeout, [&] { return pending->outcome.has_value(); }))
        return std::nullopt;
    return pending->outcome;
}

// ---- Looking before asking ------------------------------------------------------------------
// The library unlocks a locked keyring before it reads or writes, which makes the desktop ask for
// the keyring's password. Asking the Secret Service first, with calls that never prompt, lets us
// treat a locked or missing keyring as "no secret" instead.

QDBusMessage callSecretService(const QString &path, const QString &interface, const QString &method,
                               const QVariantList &arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                         QStringLiteral("no session bus"));
    QDBusMessage call = QDBusMessage::createMethodCall(secretsService, path, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, busTimeoutMs);
}

struct ItemSearch {
    bool reachable = false;
    qsizetype unlocked = 0;
    qsizetype locked = 0;
    QList<QDBusObjectPath> unlockedItems;
};

// The items of this name, as QtKeychain tags them: the name as "user", our service as "server",
// and, when `textOnly`, the "type" of the text items it reads first and we always write.
ItemSearch searchItems(const QString &account, bool textOnly)
{
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QMap<QString, QString> attributes{{QStringLiteral("user"), account}, {QStringLiteral("server"), service()}};
    if (textOnly)
        attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
    const QDBusMessage reply = callSecretService(secretsPath, serviceInterface, QStringLiteral("SearchItems"),
                                                 {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return {true, unlocked.size(), locked.size(), unlocked};
}

// The label a keyring manager lists the item under. The library names items after the service,
// a reverse-domain id nobody recognises; the lookup attributes stay as they are, so items written
// before are found the same way.
const QString itemLabel = QStringLiteral("Tavix Mail");

void labelItems(const QString &account)
{
    for (const QDBusObjectPath &item : searchItems(account, false).unlockedItems)
        callSecretService(item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                          {QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Label"),
                           QVariant::fromValue(QDBusVariant(itemLabel))});
}

enum class KeyringState { NoService, NoDefaultKeyring, Locked, Ready };

// New items go into the default keyring; writing there only works without a prompt when it
// exists and is unlocked.
KeyringState defaultKeyringState()
{
    const QDBusMessage alias = callSecretService(secretsPath, serviceInterface, QStringLiteral("ReadAlias"),
                                                 {QStringLiteral("default")});
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().size() != 1)
        return KeyringState::NoService;
    const QString collection = alias.arguments().at(0).value<QDBusObjectPath>().path();
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return KeyringState::NoDefaultKeyring;
    const QDBusMessage locked = callSecretService(
        collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().size() != 1)
        return KeyringState::NoService;
    return locked.arguments().at(0).value<QDBusVariant>().variant().toBool() ? KeyringState::Locked
                                                                            : KeyringState::Ready;
}

// ---- The operations, each called with storeLock() held ------------------------------------

std::mutex &storeLock()
{
    static std::mutex lock;
    return lock;
}

bool importDone = false; // guarded by storeLock()

SecretLookup lookupLocked(const QString &account)
{
    using State = SecretLookup::State;
    const ItemSearch search = searchItems(account, true);
    if (!search.reachable)
        return {State::unavailable, {}, QStringLiteral("no system keychain is running")};
    // Only an item that is already unlocked can be read without asking the user. The search also
    // names the items of locked keyrings, so nothing found means nothing is stored.
    if (search.unlocked == 0) {
        if (search.locked > 0)
            return {State::unavailable, {}, QStringLiteral("the system keychain is locked")};
        return {State::absent, {}, {}};
    }
    const auto outcome = runJob(JobKind::Read, account);
    if (!outcome)
        return {State::unavailable, {}, QStringLiteral("the system keychain did not answer")};
    if (outcome->error == QKeychain::EntryNotFound)
        return {State::absent, {}, {}};
    if (outcome->error != QKeychain::NoError)
        return {State::unavailable, {}, QStringLiteral("the system keychain could not read it")};
    return {State::found, QString::fromUtf8(outcome->data), {}};
}

std::optional<QString> readLocked(const QString &account)
{
    const SecretLookup lookup = lookupLocked(account);
    if (lookup.state != SecretLookup::State::found)
        return std::nullopt;
    return lookup.value;
}

void saveLocked(const QString &value, const QString &account)
{
    switch (defaultKeyringState()) {
    case KeyringState::NoService:
        throw KeychainError(QStringLiteral("Couldn't save the secret: no system keychain is running."));
    case KeyringState::NoDefaultKeyring:
        throw KeychainError(QStringLiteral("Couldn't save the secret: the system keychain has no default keyring."));
    case KeyringState::Locked:
        throw KeychainError(QStringLiteral("Couldn't save the secret: the system keychain is locked."));
    case KeyringState::Ready:
        break;
    }
    const auto outcome = runJob(JobKind::Write, account, value.toUtf8());
    if (!outcome)
        throw KeychainError(QStringLiteral("Couldn't save the secret: the system keychain did not answer."));
    if (outcome->error != QKeychain::NoError) {
        QString reason = outcome->errorString.trimmed();
        if (reason.isEmpty())
            reason = QStringLiteral("it refused the secret");
        if (!reason.endsWith(QLatin1Char('.')))
            reason += QLatin1Char('.');
        throw KeychainError(QStringLiteral("Couldn't save the secret to the system keychain: ") + reason);
    }
    // Only the name shown changes; a keyring that refuses it keeps the secret all the same.
    labelItems(account);
}

void deleteLocked(const QString &account)
{
    const ItemSearch search = searchItems(account, false);
    // Removing a locked item would ask the user to unlock it first; such an item is left alone.
    if (search.unlocked == 0 || search.locked > 0)
        return;
    runJob(JobKind::Delete, account);
}

void removeLocked(const QString &account)
{
    const ItemSearch search = searchItems(account, false);
    if (!search.reachable)
        throw KeychainError(QStringLiteral("Couldn't remove the secret: no system keychain is running."));
    // Removing a locked item would ask the user to unlock it first.
    if (search.locked > 0)
        throw KeychainError(QStringLiteral("Couldn't remove the secret: the system keychain is locked."));
    if (search.unlocked == 0)
        return;
    const auto outcome = runJob(JobKind::Delete, account);
    if (!outcome)
        throw KeychainError(QStringLiteral("Couldn't remove the secret: the system keychain did not answer."));
    if (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound)
        throw KeychainError(QStringLiteral("Couldn't remove the secret: the system keychain refused."));
    // Asked again rather than trusted: an item the job missed would still be read later.
    if (searchItems(account, false).unlocked > 0)
        throw KeychainError(QStringLiteral("Couldn't remove the secret: the system keychain kept it."));
}

// Earlier versions kept secrets in a plain file; they move into the keychain, and the file goes
// only once every one of them is there.
void importSecretsFileOnce()
{
    if (importDone)
        return;
    importDone = true;

    const QString path = AppSupport::filePath(QStringLiteral("secrets.json"));
    const auto bytes = AppSupport::readFile(path).bytes;
    if (!bytes)
        return;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject members = document.object();
    for (auto member = members.begin(); member != members.end(); ++member)
        if (!member.value().isString())
            return;

    bool allStored = true;
    for (auto member = members.begin(); member != members.end(); ++member) {
        if (readLocked(member.key()))
            continue;
        try {
            saveLocked(member.value().toString(), member.key());
        } catch (const KeychainError &) {
            allStored = false;
        }
    }
    if (allStored)
        QFile::remove(path);
}

} // namespace

SecretLookup lookupSecret(const QString &account)
{
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    return lookupLocked(account);
}

std::optional<QString> secret(const QString &account)
{
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    return readLocked(account);
}

void saveSecret(const QString &value, const QString &account)
{
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    saveLocked(value, account);
}

void deleteSecret(const QString &account)
{
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    deleteLocked(account);
}

void removeSecret(const QString &account)
{
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    removeLocked(account);
}

void purgeLegacyKeychainItems()
{
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    // The legacy service only ever existed in another platform's keychain: nothing to remove here.
}

std::optional<QString> legacyKeychainPassword(const QUuid &accountId)
{
    Q_UNUSED(accountId);
    std::lock_guard guard(storeLock());
    importSecretsFileOnce();
    // See purgeLegacyKeychainItems(): no item of the legacy service exists on this platform.
    return std::nullopt;
}

void resetImportForTests()
{
    std::lock_guard guard(storeLock());
    importDone = false;
}

} // namespace KeychainHelper
} // namespace tavix
