/*
 * Runs the 1Password command-line tool for the app: it finds or installs the tool, lists logins
 * and fetches secrets and one-time codes. The tool's commands go through startCommand, which uses
 * a small pool of threads and one session shared through SessionBox. The broker keeps a catalog
 * and secrets fetched ahead of need. Since both can change while a coroutine waits, a generation
 * number guards the catalog and a ticket's token guards each secret. prepare fetches early, and
 * reveal hands the secret out and drops the kept copy.
 */
#include "services/vault/OnePasswordBroker.h"

#include "platform/AppSupport.h"
#include "platform/Clock.h"
#include "services/base/FeatureSettings.h"
#include "services/vault/OnePasswordCLISession.h"
#include "services/vault/OnePasswordCatalog.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCollator>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix {

using namespace std::chrono_literals;

namespace {

// A listing 599 seconds old is still served; at 600 seconds loadCatalog asks the tool again.
constexpr auto catalogLifetime = 600s;
// Counts for secrets fetched ahead and not yet revealed. At 17 seconds reveal still takes the kept
// one; at 18 purgeSecrets drops it and the tool is asked again.
constexpr auto secretLifetime = 18s;

const QString toolVersion = QStringLiteral("2.40.0");

#if defined(Q_PROCESSOR_X86_64)
// The word goes into the download's file name and the number is compared with the ELF header of
// what arrived, so each pair must describe the same processor.
const QString architectureWord = QStringLiteral("amd64");
constexpr quint16 elfMachine = 62;
#elif defined(Q_PROCESSOR_ARM_64)
const QString architectureWord = QStringLiteral("arm64");
constexpr quint16 elfMachine = 183;
#elif defined(Q_PROCESSOR_X86_32)
const QString architectureWord = QStringLiteral("386");
constexpr quint16 elfMachine = 3;
#else
const QString architectureWord = QStringLiteral("arm");
constexpr quint16 elfMachine = 40;
#endif

// The vendor's key and the archive's digest are pinned with the version: a download matching
// neither is never unpacked or run. Filled in together with a new version, after checking both
// against the vendor's published fingerprint.
const QByteArray pinnedArchiveSha256;
const QByteArray pinnedSigningKeyring;

// Read on pool threads as well as by callers of the setters, so every access takes the lock.
struct TestOverrides {
    std::mutex lock;
    std::optional<QString> tool;
    std::optional<std::chrono::milliseconds> limit;
    std::optional<OnePasswordBroker::InstallSource> source;
};
TestOverrides &overrides()
{
    static TestOverrides chosen;
    return chosen;
}

// A limit set for tests replaces the timeout of every command, whatever the command asked for.
std::chrono::milliseconds limitOr(std::chrono::milliseconds own)
{
    std::lock_guard guard(overrides().lock);
    return overrides().limit.value_or(own);
}

// The pool is never deleted: its destructor would wait at exit for commands still running. A
// command blocks its thread until it ends, so four run at once and a fifth waits in the queue.
QThreadPool &commandPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

std::chrono::nanoseconds now()
{
    return Clock::shared().now();
}

OnePasswordError notInstalled()
{
    return OnePasswordError::message(QStringLiteral("The 1Password helper failed its signature check and was not installed."));
}

OnePasswordError couldNotPrepare()
{
    return OnePasswordError::message(QStringLiteral("Could not prepare the 1Password helper."));
}

// The sort is stable, so logins whose titles differ only in case stay in the order they came in.
void sortLoginsByTitle(QList<OnePasswordLogin> &logins)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(logins.begin(), logins.end(), [&collator](const OnePasswordLogin &a, const OnePasswordLogin &b) {
        return collator.compare(a.title, b.title) < 0;
    });
}

// Owned by this user or by the system, writable by no one else, and executable.
bool isUsableTool(const QString &path)
{
    struct stat info {};
    // stat follows symbolic links, so the type, owner and mode checked here are those of the file
    // a link leads to.
    if (stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (info.st_uid != getuid() && info.st_uid != 0)
        return false;
    // Mode 0755 passes, while 0775 fails because the group could replace the contents.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return false;
    return access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool hasElfHeaderForThisMachine(const QByteArray &bytes)
{
    // Twenty bytes are the fewest that reach the machine number at offsets 18 and 19. The literal
    // is split because the E would otherwise be read as one more hex digit of the escape.
    if (bytes.size() < 20 || !bytes.startsWith("\x7f" "ELF"))
        return false;
    // The low byte comes first: 0x3E followed by 0x00 gives 62, and 0xB7 followed by 0x00 gives
    // 183.
    const quint16 machine = quint16(quint8(bytes[18])) | quint16(quint8(bytes[19])) << 8;
    return bytes[5] == 1 && machine == elfMachine; // little-endian, this processor
}

// Runs a system tool to its end: true when it ran and exited with status 0. Its output goes to
// `outputFile` when one is named.
QCoro::Task<bool> runTool(QString program, QStringList arguments, QString outputFile = QString())
{
    // Held by the coroutine's frame, so the process object lives across both awaits and is deleted
    // on every way out.
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // A tool that asks a question reads end of file here. With an open input it could wait
    // forever, as the wait below has no time limit.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(outputFile.isEmpty() ? QProcess::nullDevice() : outputFile);
    process->setStandardErrorFile(QProcess::nullDevice());
    auto coro = qCoro(process.get());
    if (!co_await coro.start())
        co_return false;
    co_await coro.waitForFinished(std::chrono::milliseconds(-1));
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

// A file that can't be opened gives the same empty bytes as an empty file. Both uses turn that
// down later: an empty member list has no tool in it, and empty bytes fail the ELF check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Narrowed before the first byte is written, so the contents never lie under the wider default
    // mode. A short write or failed flush gives false and leaves the file for the caller to clear
    // away.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

// Holds the session that commands share. Each running command keeps its own reference to the box,
// so the lock and session outlive a broker destroyed in the meantime.
struct OnePasswordBroker::SessionBox {
    std::mutex lock;
    std::shared_ptr<OnePasswordCLISession> session;

    std::shared_ptr<OnePasswordCLISession> current()
    {
        // Held while a new session starts, so two commands that find the old one dead can't start
        // one each.
        std::lock_guard guard(lock);
        if (session && session->isAlive())
            return session;
        if (session)
            session->stop();
        session = OnePasswordCLISession::start();
        return session;
    }
    void stop()
    {
        std::lock_guard guard(lock);
        if (session)
            session->stop();
        // Only the box lets go here. A command that already took the session from current() holds
        // its own reference, so the object stays valid until that command returns.
        session.reset();
    }
};

OnePasswordBroker &OnePasswordBroker::shared()
{
    static OnePasswordBroker broker;
    return broker;
}

OnePasswordBroker::OnePasswordBroker()
    : m_sessions(std::make_shared<SessionBox>())
{
}

OnePasswordBroker::~OnePasswordBroker()
{
    m_sessions->stop();
}

// One to 64 ASCII capitals or digits. The text becomes a command argument, and since a dash is
// refused it can't be taken for an option.
bool OnePasswordBroker::isAccountId(const QString &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    });
}

// Like isAccountId, but lower-case letters count too: abc123 is a valid item id and not a valid
// account id. Vault ids are checked with this as well.
bool OnePasswordBroker::isItemId(const QString &text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    });
}

// The first usable candidate wins: the well-known places, then the managed copy, then the folders
// of PATH from left to right. For a PATH of "bin:/opt/tools" only /opt/tools/op is added. An
// unusable file is passed over and the search goes on.
std::optional<QString> OnePasswordBroker::locateCLI(const QStringList &wellKnown, const QString &managed,
                                                    const QString &pathVariable)
{
    QStringList candidates = wellKnown;
    if (!managed.isEmpty())
        candidates.append(managed);
    // A relative folder of PATH would name a tool by the current folder, which anyone may choose.
    for (const QString &folder : pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            candidates.append(QDir(folder).filePath(QStringLiteral("op")));
    }
    for (const QString &candidate : std::as_const(candidates)) {
        if (isUsableTool(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> OnePasswordBroker::locateCLI()
{
    {
        // An override set to an empty path stands for a machine without the tool, while an unset
        // one falls through to the real search. The block ends first, so the lock is not held
        // during the file checks.
        std::lock_guard guard(overrides().lock);
        if (overrides().tool)
            return overrides().tool->isEmpty() ? std::nullopt : overrides().tool;
    }
    return locateCLI({QStringLiteral("/usr/local/bin/op")}, managedCLIPath(), qEnvironmentVariable("PATH"));
}

QString OnePasswordBroker::managedCLIPath()
{
    return AppSupport::rootDirectory() + QStringLiteral("/bin/op");
}

// On x86-64 the file name comes out as op_linux_amd64_v2.40.0.zip. The digest belongs to that one
// archive, so version, processor and digest have to agree.
OnePasswordBroker::InstallSource OnePasswordBroker::defaultInstallSource()
{
    {
        std::lock_guard guard(overrides().lock);
        if (overrides().source)
            return *overrides().source;
    }
    return InstallSource{QUrl(QStringLiteral("https://cache.agilebits.com/dist/1P/op2/pkg/v") + toolVersion
                              + QStringLiteral("/op_linux_") + architectureWord + QStringLiteral("_v") + toolVersion
                              + QStringLiteral(".zip")),
                         pinnedArchiveSha256, pinnedSigningKeyring};
}

// Both values are replaced by each call; passing none for both brings back the normal search and
// each command's own timeout.
void OnePasswordBroker::setToolForTests(std::optional<QString> path, std::optional<std::chrono::milliseconds> limit)
{
    std::lock_guard guard(overrides().lock);
    overrides().tool = std::move(path);
    overrides().limit = limit;
}

void OnePasswordBroker::setInstallSourceForTests(std::optional<InstallSource> source)
{
    std::lock_guard guard(overrides().lock);
    overrides().source = std::move(source);
}

namespace {

// Turns a nonzero exit status into the error shown to the user. The order of the tests decides
// when several fit: a lost link to the desktop app comes first, then a cancelled unlock, then the
// tool's own words.
void throwIfFailed(int status, const QString &stderrText)
{
    if (status == 0)
        return;
    const QString detail = stderrText.trimmed();
    const QString lower = detail.toLower();
    // Written in lower case because they are looked for in the lowered text; a capital here would
    // never match.
    for (const char *sign : {"no accounts configured", "lostconnectiontoapp", "connectionreset", "connecting to desktop app"}) {
        if (lower.contains(QLatin1String(sign)))
            throw OnePasswordError::needsIntegration();
    }
    // Both parts are needed: "authorization timeout" counts as a cancelled unlock, but a timeout
    // without the first word falls through and is shown as the tool put it.
    if (lower.contains(QLatin1String("authorization"))
        && (lower.contains(QLatin1String("cancel")) || lower.contains(QLatin1String("denied"))
            || lower.contains(QLatin1String("timeout"))))
        throw OnePasswordError::message(QStringLiteral("1Password unlock was cancelled."));
    if (detail.isEmpty())
        throw OnePasswordError::message(QStringLiteral("1Password could not complete that request."));
    // Only the first line with text is shown, cut to 280 characters, so long output can't fill the
    // banner.
    QString line;
    for (const QString &candidate : detail.split(QLatin1Char('\n'))) {
        if (!candidate.trimmed().isEmpty()) {
            line = candidate.trimmed();
            break;
        }
    }
    throw OnePasswordError::message(line.left(280));
}

// "--account" and the chosen account, when one is chosen.
QStringList accountArguments()
{
    const QString chosen = FeatureSettings::onePasswordAccountID().trimmed();
    if (chosen.isEmpty())
        return {};
    // Throwing here, rather than leaving the argument out, keeps a command from running against an
    // account other than the chosen one.
    if (!OnePasswordBroker::isAccountId(chosen))
        throw OnePasswordError::message(QStringLiteral("The chosen 1Password account isn't valid. Check 1Password again "
                                                       "and pick the account from the list."));
    return {QStringLiteral("--account"), chosen};
}

// Checks the vault id along with the item id, although only the item id is used here. An empty
// vault id is allowed and means that no vault is named.
QStringList itemArguments(const OnePasswordLogin &login)
{
    if (!OnePasswordBroker::isItemId(login.itemID) || (!login.vaultID.isEmpty() && !OnePasswordBroker::isItemId(login.vaultID)))
        throw OnePasswordError::message(QStringLiteral("1Password could not complete that request."));
    return {QStringLiteral("item"), QStringLiteral("get"), login.itemID};
}

// Does no check of its own: it relies on itemArguments being called for the same login, which
// throws on a malformed vault id.
QStringList vaultArguments(const OnePasswordLogin &login)
{
    if (login.vaultID.isEmpty())
        return {};
    return {QStringLiteral("--vault"), login.vaultID};
}

} // namespace

// Queues one command and gives its status and output. A nonzero status is an ordinary result that
// the caller has to look at. A missing tool or an invalid chosen account arrives as a failed
// future, so callers meet these errors where they await.
QFuture<OnePasswordBroker::CLIResult> OnePasswordBroker::startCommand(QStringList arguments,
                                                                      std::chrono::milliseconds timeout, bool withAccount)
{
    try {
        // Read before the command is queued, so changing the account while it waits for a thread
        // doesn't redirect it.
        if (withAccount)
            arguments += accountArguments();
    } catch (const OnePasswordError &error) {
        return QtFuture::makeExceptionalFuture<CLIResult>(error);
    }
    const std::chrono::milliseconds limit = limitOr(timeout);
    return QtConcurrent::run(&commandPool(), [box = m_sessions, arguments, limit] {
        const std::optional<QString> tool = locateCLI();
        if (!tool)
            throw OnePasswordError::cliMissing();
        const std::shared_ptr<OnePasswordCLISession> session = box->current();
        // The session takes its limit in seconds, so 1500 ms becomes 1.5.
        const OnePasswordCLISession::Result result
            = session->execute(QStringList{*tool} + arguments, std::chrono::duration<double>(limit).count());
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString stderrText = decoder.decode(result.stderrBytes);
        // Error text that isn't valid UTF-8 is dropped whole, and throwIfFailed then uses its
        // general message instead of garbled characters.
        if (decoder.hasError())
            stderrText.clear();
        return CLIResult{result.status, result.stdoutBytes, stderrText};
    });
}

QCoro::Task<QList<OnePasswordLogin>> OnePasswordBroker::loadCatalog()
{
    const QString account = FeatureSettings::onePasswordAccountID();
    // The kept listing answers only for the account it was made for, so switching accounts leads
    // to a new listing even within the ten minutes.
    if (m_catalog && m_catalogAccount == account && m_catalogAt && now() - *m_catalogAt < catalogLifetime)
        co_return *m_catalog;
    const QStringList arguments{QStringLiteral("item"),  QStringLiteral("list"),   QStringLiteral("--categories"),
                                QStringLiteral("Login"), QStringLiteral("--format"), QStringLiteral("json")};
    // A listing that was asked for before the catalog was dropped (another account, another tool)
    // answers its caller but is not kept.
    const quint64 generation = m_catalogGeneration;
    const CLIResult result = co_await startCommand(arguments, 120s, true);
    throwIfFailed(result.status, result.stderrText);
    QList<OnePasswordLogin> logins = OnePasswordCatalog::logins(result.stdoutBytes);
    if (generation != m_catalogGeneration)
        co_return logins;
    m_catalog = logins;
    m_catalogAccount = account;
    // Taken after the answer, so the time spent waiting for the user to unlock doesn't count
    // against the listing's lifetime. The account stored beside it is the one read before the
    // command.
    m_catalogAt = now();
    co_return logins;
}

QCoro::Task<QList<OnePasswordLogin>> OnePasswordBroker::allLogins()
{
    QList<OnePasswordLogin> logins = co_await loadCatalog();
    // Sorts this caller's list; the kept catalog stays in the order it was parsed.
    sortLoginsByTitle(logins);
    co_return logins;
}

// Both steps are needed. Without the new generation, a listing already under way would pass its
// check after the await and put the dropped catalog back.
void OnePasswordBroker::invalidateCatalog()
{
    ++m_catalogGeneration;
    m_catalog.reset();
}

// Runs first in prepare and reveal, so neither finds an expired secret in the cache.
void OnePasswordBroker::purgeSecrets()
{
    const auto current = now();
    m_cachedSecrets.removeIf([current](const auto &entry) { return current - entry.value().at >= secretLifetime; });
}

// Gives each login one fetch at a time: a reveal that follows prepare joins the command already
// running instead of asking the user to unlock twice. The entry stays until warm or reveal removes
// it, and the token tells it from a later ticket for the same login.
OnePasswordBroker::SecretTicket OnePasswordBroker::ticket(const OnePasswordLogin &login)
{
    if (const auto found = m_secretTickets.constFind(login.id()); found != m_secretTickets.constEnd())
        return *found;
    QFuture<OnePasswordSecret> future;
    try {
        const QStringList arguments = itemArguments(login) + QStringList{QStringLiteral("--format"), QStringLiteral("json"),
                                                                         QStringLiteral("--reveal")}
                                      + vaultArguments(login);
        // Parsing runs on the pool too. If the command's future failed, this step is skipped and
        // its error passes on to the new future.
        future = startCommand(arguments, 90s, true).then(&commandPool(), [](const CLIResult &result) {
            throwIfFailed(result.status, result.stderrText);
            std::optional<OnePasswordSecret> secret = OnePasswordCatalog::secret(result.stdoutBytes);
            if (!secret)
                throw OnePasswordError::message(QStringLiteral("That 1Password item has no username or password."));
            return *secret;
        });
    } catch (const OnePasswordError &error) {
        // A malformed id becomes a failed future as well, so warm and reveal have a single way to
        // learn of errors.
        future = QtFuture::makeExceptionalFuture<OnePasswordSecret>(error);
    }
    const SecretTicket made{QUuid::createUuid(), future};
    m_secretTickets.insert(login.id(), made);
    return made;
}

void OnePasswordBroker::prepare(const OnePasswordLogin &login)
{
    purgeSecrets();
    if (m_cachedSecrets.contains(login.id()))
        return;
    // The task is not awaited: it goes on by itself, and prepare returns without waiting for the
    // tool.
    warm(login.id(), ticket(login));
}

// Moves a finished secret from its ticket into the cache. With no one awaiting it, a failure has
// nowhere to go and is swallowed; a reveal waiting on the same ticket still gets the error from
// the future.
QCoro::Task<void> OnePasswordBroker::warm(QString id, SecretTicket ticket)
{
    try {
        const OnePasswordSecret secret = co_await ticket.future;
        // A reveal that came first has taken the ticket, and with it the secret.
        if (m_secretTickets.value(id).token == ticket.token) {
            m_cachedSecrets.insert(id, CachedSecret{secret, now()});
            m_secretTickets.remove(id);
        }
    } catch (...) {
        // With the ticket gone, the next request starts a new command instead of meeting the old
        // failure. If no ticket is left, value() gives a null token, which equals no created one.
        if (m_secretTickets.value(id).token == ticket.token)
            m_secretTickets.remove(id);
    }
}

QCoro::Task<OnePasswordSecret> OnePasswordBroker::reveal(OnePasswordLogin login)
{
    purgeSecrets();
    const QString id = login.id();
    if (const auto cached = m_cachedSecrets.constFind(id); cached != m_cachedSecrets.constEnd()) {
        // Copied out before the removal, which destroys the entry that the iterator points to.
        const OnePasswordSecret secret = cached->secret;
        m_cachedSecrets.remove(id);
        co_return secret;
    }
    const SecretTicket held = ticket(login);
    std::optional<OnePasswordSecret> secret;
    // Kept and rethrown only after the clean-up below, so cache and ticket are cleared on failure
    // too. A failed ticket left behind would give every later reveal the same error.
    std::exception_ptr failure;
    try {
        secret = co_await held.future;
    } catch (...) {
        failure = std::current_exception();
    }
    // The warm-up may have cached the same secret meanwhile; either way no copy stays behind.
    m_cachedSecrets.remove(id);
    // Compared by token because, during the await, the warm-up may have removed this ticket and a
    // newer request may have put its own in place.
    if (m_secretTickets.value(id).token == held.token)
        m_secretTickets.remove(id);
    if (failure)
        std::rethrow_exception(failure);
    co_return *secret;
}

// Asks the tool each time and keeps nothing. A nonzero status or output that isn't UTF-8 gives an
// empty string, while a missing tool or malformed id still throws. Output of "123456" with a line
// break comes back as the six digits.
QCoro::Task<QString> OnePasswordBroker::oneTimeCode(OnePasswordLogin login)
{
    const QStringList arguments = itemArguments(login) + QStringList{QStringLiteral("--otp")} + vaultArguments(login);
    const CLIResult result = co_await startCommand(arguments, 30s, true);
    if (result.status != 0)
        co_return QString();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString code = decoder.decode(result.stdoutBytes);
    co_return decoder.hasError() ? QString() : code.trimmed();
}

QCoro::Task<QString> OnePasswordBroker::connectionStatus()
{
    const QStringList arguments{QStringLiteral("whoami"), QStringLiteral("--format"), QStringLiteral("json")};
    const CLIResult result = co_await startCommand(arguments, 90s, true);
    throwIfFailed(result.status, result.stderrText);
    const QList<OnePasswordAccount> accounts = OnePasswordCatalog::accounts(result.stdoutBytes);
    // Only the first account is looked at; without an email address the general wording below is
    // used.
    if (!accounts.isEmpty() && !accounts.first().email.isEmpty())
        co_return QStringLiteral("Signed in as ") + accounts.first().email;
    co_return QStringLiteral("1Password is connected.");
}

QCoro::Task<QList<OnePasswordAccount>> OnePasswordBroker::accounts()
{
    const QStringList arguments{QStringLiteral("account"), QStringLiteral("list"), QStringLiteral("--format"),
                                QStringLiteral("json")};
    // Run without the chosen account: this is the list the user picks from, so an invalid choice
    // must not stop it from loading.
    const CLIResult result = co_await startCommand(arguments, 90s, false);
    throwIfFailed(result.status, result.stderrText);
    co_return OnePasswordCatalog::accounts(result.stdoutBytes);
}

// Tries three ways in order and stops at the first that starts: the app's own settings link, its
// desktop entry, and last the download page.
void OnePasswordBroker::openDeveloperSettings()
{
    if (QDesktopServices::openUrl(QUrl(QStringLiteral("onepassword://settings/developers"))))
        return;
    // The app's installed desktop entry, started the way the desktop starts it.
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, QStringLiteral("1password.desktop"));
    if (!entry.isEmpty() && QFile::exists(QStringLiteral("/usr/bin/gio"))
        && QProcess::startDetached(QStringLiteral("/usr/bin/gio"), {QStringLiteral("launch"), entry}))
        return;
    QDesktopServices::openUrl(QUrl(QStringLiteral("https://1password.com/downloads/linux/")));
}

QCoro::Task<void> OnePasswordBroker::installCLI()
{
    // Done even when a tool is found, so the next command opens a new session rather than going on
    // with one started earlier.
    m_sessions->stop();
    if (locateCLI())
        co_return;
    // The steps report their failure as a value: it is thrown here, once every step has ended.
    const std::optional<OnePasswordError> failure = co_await installFrom(defaultInstallSource());
    if (failure)
        throw *failure;
    m_catalog.reset();
}

// Downloads, checks and places the tool, giving back an error or none. The order matters: digest,
// then signature, then processor, and only then the managed folder is touched. Every early return
// leaves a tool already in place as it was.
QCoro::Task<std::optional<OnePasswordError>> OnePasswordBroker::installFrom(InstallSource source)
{
    if (!source.archive.isValid() || source.archive.scheme() != QLatin1String("https"))
        co_return OnePasswordError::message(QStringLiteral("Could not download the 1Password helper."));

    QByteArray archive;
    {
        // The reply is declared after the manager and so is destroyed before it. The block ends
        // once the bytes are copied out, and neither lives on through the unpacking.
        QNetworkAccessManager network;
        QNetworkRequest request(source.archive);
        // Limits a stalled transfer, not the whole download: it is given up after 120 seconds in
        // which no bytes move.
        request.setTransferTimeout(120'000);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        co_await reply.get();
        if (reply->error() != QNetworkReply::NoError)
            co_return OnePasswordError::message(QStringLiteral("Could not download the 1Password helper."));
        archive = reply->readAll();
    }
    // Nothing of the download is unpacked before its digest matches the pinned one.
    if (source.sha256.isEmpty() || QCryptographicHash::hash(archive, QCryptographicHash::Sha256) != source.sha256)
        co_return notInstalled();

    const QString work = QDir::temp().filePath(QStringLiteral("tavix-op-")
                                               + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!QDir().mkpath(work))
        co_return couldNotPrepare();
    QFile::setPermissions(work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Every return below, failed or not, removes the folder with the archive, keyring and unpacked
    // files.
    const auto cleanup = qScopeGuard([work] { QDir(work).removeRecursively(); });
    const QString archivePath = work + QStringLiteral("/op.zip");
    const QString toolPath = work + QStringLiteral("/op");
    const QString signaturePath = work + QStringLiteral("/op.sig");
    const QString keyringPath = work + QStringLiteral("/vendor.gpg");
    if (!writeOwnerOnly(archivePath, archive) || !writeOwnerOnly(keyringPath, source.signingKeyring))
        co_return couldNotPrepare();

    // Members are written out as plain owner-only files: the archive's own permission bits are
    // never applied, so nothing in it becomes executable here.
    const QString listPath = work + QStringLiteral("/members");
    // Lists the bare member names, one to a line, which is the form the split below expects.
    const QStringList listing{QStringLiteral("-Z1"), archivePath};
    if (!co_await runTool(QStringLiteral("/usr/bin/unzip"), listing, listPath))
        co_return couldNotPrepare();
    const QStringList members = QString::fromUtf8(readAll(listPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Whole names are compared, so a member called bin/op doesn't count.
    if (!members.contains(QStringLiteral("op")))
        co_return OnePasswordError::message(QStringLiteral("The 1Password download did not include the helper."));
    if (!members.contains(QStringLiteral("op.sig")) || source.signingKeyring.isEmpty())
        co_return notInstalled();
    // Sends the member's contents to standard output, which runTool directs to a path chosen here.
    // No name stored in the archive decides where a file is written.
    const QStringList extractTool{QStringLiteral("-p"), archivePath, QStringLiteral("op")};
    if (!co_await runTool(QStringLiteral("/usr/bin/unzip"), extractTool, toolPath))
        co_return couldNotPrepare();
    const QStringList extractSignature{QStringLiteral("-p"), archivePath, QStringLiteral("op.sig")};
    if (!co_await runTool(QStringLiteral("/usr/bin/unzip"), extractSignature, signaturePath))
        co_return couldNotPrepare();
    QFile::setPermissions(toolPath, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(signaturePath, QFile::ReadOwner | QFile::WriteOwner);

    // The key file written above is the one named for the check, and the work folder stands in for
    // the user's own GnuPG folder. A status other than 0 ends the installation.
    const QStringList check{QStringLiteral("--homedir"), work, QStringLiteral("--keyring"), keyringPath, signaturePath,
                            toolPath};
    if (!co_await runTool(QStringLiteral("/usr/bin/gpgv"), check))
        co_return notInstalled();
    const QByteArray tool = readAll(toolPath);
    // A good signature doesn't tell which processor the tool was built for, so a wrong archive
    // would otherwise only show when it is first run.
    if (!hasElfHeaderForThisMachine(tool))
        co_return OnePasswordError::message(QStringLiteral("The 1Password download was not made for this computer."));

    // The verified bytes are what lands in place, made executable only once whole.
    const QString destination = managedCLIPath();
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        co_return couldNotPrepare();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Put in the destination's own folder so that the rename stays within one file system and
    // replaces the old tool in one step. A command starting meanwhile finds the old file or the
    // new one, never half of one.
    const QString partial = folder + QStringLiteral("/.op-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The steps stop at the first that fails, and the partial file is then removed. The final mode
    // is 0755, which isUsableTool accepts: everyone may run the tool, but only its owner may write
    // it.
    if (!writeOwnerOnly(partial, tool)
        || !QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)
        || ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
        QFile::remove(partial);
        co_return couldNotPrepare();
    }
    co_return std::nullopt;
}

} // namespace tavix
