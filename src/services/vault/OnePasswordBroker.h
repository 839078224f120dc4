#pragma once

// The one way the client talks to 1Password's command-line tool: it builds every command line,
// runs them one at a time through the one shell session, turns failures into the sentence the
// user sees, keeps the login listing for ten minutes and a login's secret briefly between warming
// it and its use, and installs a verified copy of the tool when none is found. Main thread: every
// wait runs on a worker thread while the caller is suspended. Nothing it holds is written or
// logged.

#include "services/vault/OnePasswordTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace tavix {

class OnePasswordCLISession;

class OnePasswordBroker {
public:
    static OnePasswordBroker &shared();
    OnePasswordBroker();
    ~OnePasswordBroker();

    // Starts fetching the login's secret so that a reveal soon after returns at once. Never fails.
    void prepare(const OnePasswordLogin &login);
    // The login's user name, password and flags; a warmed secret is handed out once.
    QCoro::Task<OnePasswordSecret> reveal(OnePasswordLogin login);
    // The current one-time code, or empty text when the item has none.
    QCoro::Task<QString> oneTimeCode(OnePasswordLogin login);
    // The listing, by title.
    QCoro::Task<QList<OnePasswordLogin>> allLogins();
    // The accounts the tool knows, in its order.
    QCoro::Task<QList<OnePasswordAccount>> accounts();
    // "Signed in as " and the account's address, or "1Password is connected.".
    QCoro::Task<QString> connectionStatus();
    void invalidateCatalog();
    // Makes sure a usable tool is there: stops the session, and downloads, verifies and installs
    // the fixed version when none is found.
    QCoro::Task<void> installCLI();
    // Opens 1Password's developer settings, the app, or its download page. Main thread.
    static void openDeveloperSettings();

    // Account ids are the tool's upper-case letters and digits; anything else is refused rather
    // than handed to the tool.
    static bool isAccountId(const QString &text);
    // Item and vault ids are the tool's letters and digits.
    static bool isItemId(const QString &text);

    // The first usable tool among the well-known places, the managed copy and the absolute
    // folders of `pathVariable` (":"-separated), in that order. A file must be executable, owned
    // by this user or the system, and writable by no one else.
    static std::optional<QString> locateCLI(const QStringList &wellKnown, const QString &managed,
                                            const QString &pathVariable);
    // The same search over the real places.
    static std::optional<QString> locateCLI();
    // Where the installation puts its copy: the application folder's "bin/op".
    static QString managedCLIPath();

    // What the installation downloads and what it must match: the archive's SHA-256 and the
    // vendor's public key (an OpenPGP keyring) that signed the tool inside it.
    struct InstallSource {
        QUrl archive;
        QByteArray sha256;
        QByteArray signingKeyring;
    };
    static InstallSource defaultInstallSource();

    // Tests only: the tool to run instead of the one found (an empty path: none), the limit that
    // replaces every command's own, and the download to install from.
    static void setToolForTests(std::optional<QString> path, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    static void setInstallSourceForTests(std::optional<InstallSource> source);

private:
    struct SessionBox;
    struct CLIResult {
        int status = 0;
        QByteArray stdoutBytes;
        QString stderrText;
    };
    struct SecretTicket {
        QUuid token;
        QFuture<OnePasswordSecret> future;
    };
    struct CachedSecret {
        OnePasswordSecret secret;
        std::chrono::nanoseconds at;
    };

    QFuture<CLIResult> startCommand(QStringList arguments, std::chrono::milliseconds timeout, bool withAccount);
    QCoro::Task<QList<OnePasswordLogin>> loadCatalog();
    SecretTicket ticket(const OnePasswordLogin &login);
    void purgeSecrets();
    QCoro::Task<void> warm(QString id, SecretTicket ticket);
    QCoro::Task<std::optional<OnePasswordError>> installFrom(InstallSource source);

    std::shared_ptr<SessionBox> m_sessions;
    std::optional<QList<OnePasswordLogin>> m_catalog;
    QString m_catalogAccount;
    std::optional<std::chrono::nanoseconds> m_catalogAt;
    quint64 m_catalogGeneration = 0;
    QHash<QString, CachedSecret> m_cachedSecrets;
    QHash<QString, SecretTicket> m_secretTickets;
};

} // namespace tavix
