#pragma once

// The sibling vault application, as the reading pane's vault menu and the browser's autofill ask
// it: whether it is open, the logins it keeps for a site or in all, one login's secrets, and the
// few things done with them. None of the operations throws: an unreachable or locked vault
// answers false, nothing or empty lists, and the caller words what the user sees.

#include "core/model/MailModels.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavix {

// One saved login as the vault lists it.
struct LoginSummary {
    QUuid id;
    QString title;
    QString username;
    std::optional<QString> host;

    friend bool operator==(const LoginSummary &, const LoginSummary &) = default;
};

// One login with its secret.
struct LoginReveal {
    QUuid id;
    QString title;
    QString username;
    QString password;
    QStringList urls;
};

class TavixVaultIntegration {
public:
    virtual ~TavixVaultIntegration() = default;
    virtual QCoro::Task<bool> isAvailable() = 0;
    virtual QStringList candidateHosts(const MailMessage &message) = 0;
    virtual QCoro::Task<QList<LoginSummary>> matchLogins(QString host) = 0;
    virtual QCoro::Task<QList<LoginSummary>> allLogins() = 0;
    virtual QCoro::Task<std::optional<LoginReveal>> revealLogin(QUuid id) = 0;
    virtual void copyToPasteboard(const QString &username, const QString &password) = 0;
    virtual void openInBrowser(const QUrl &url) = 0;
    virtual void openVaultApp() = 0;
    // Forgets whether the bridge answered (the settings window, when the switch is turned).
    virtual void invalidateBridgeCache() {}

    // The logins for the site of a page address; none, and nothing asked, when it names no host.
    QCoro::Task<QList<LoginSummary>> matchLoginsFor(QUrl url);

    // The one every caller uses: the vault's bridge client unless a test installed another.
    static TavixVaultIntegration &shared();
    // The shared one, held: work that waits on the vault keeps it alive, so a swap mid-run cannot
    // free it under the task.
    static std::shared_ptr<TavixVaultIntegration> held();
    // Puts `integration` in place of the shared one (tests); nullptr restores the bridge client.
    static void install(std::shared_ptr<TavixVaultIntegration> integration);
    // Where the site hosts of a message come from (the message's links and sender); until one is
    // set, a message names no sites.
    static void setCandidateHostsSource(std::function<QStringList(const MailMessage &)> source);
};

// The client of the vault's loopback bridge, with its export file as the fallback for listings.
// The bridge must run as this user (checked in the kernel's connection table before anything is
// sent) and its token file must be this user's, readable by no one else; the token is read anew
// for each request and never kept. Every request gives up after 2 seconds.
class VaultBridgeClient : public TavixVaultIntegration {
public:
    struct Options {
        quint16 port = 19734;
        // The vault's folder, holding "session.token" and "bridge-export.json".
        QString folder;
        std::chrono::milliseconds requestLimit{2000};
        std::chrono::milliseconds clipboardLifetime{30000};
    };
    static Options defaultOptions();
    explicit VaultBridgeClient(Options options = defaultOptions());

    QCoro::Task<bool> isAvailable() override;
    QStringList candidateHosts(const MailMessage &message) override;
    QCoro::Task<QList<LoginSummary>> matchLogins(QString host) override;
    QCoro::Task<QList<LoginSummary>> allLogins() override;
    QCoro::Task<std::optional<LoginReveal>> revealLogin(QUuid id) override;
    // One plain text, the user name and the password on two lines, marked as a secret for
    // clipboard managers and cleared after a while if it is still there.
    void copyToPasteboard(const QString &username, const QString &password) override;
    void openInBrowser(const QUrl &url) override;
    // Starts the vault application through its installed desktop entry, if it has one.
    void openVaultApp() override;

    QCoro::Task<bool> health();
    QCoro::Task<std::optional<std::pair<bool, int>>> status();
    void invalidateBridgeCache() override;

    // The bridge's token, or nothing when the file is missing, blank, not this user's, or open
    // to anyone else.
    static std::optional<QByteArray> readToken(const QString &path);
    // Whether the loopback socket from `localPort` to `peerPort` belongs, on the far side, to a
    // process of this user (by the kernel's connection tables).
    static bool peerIsThisUser(quint16 localPort, quint16 peerPort);

private:
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<std::optional<QByteArray>> get(QString path, bool authorized);
    std::optional<bool> cachedBridgeReachable();
    void setBridgeReachableCache(bool value);
    struct Export;
    std::optional<Export> loadExport() const;

    Options m_options;
    std::mutex m_lock;
    std::optional<std::pair<bool, std::chrono::nanoseconds>> m_reachable;
};

} // namespace tavix
