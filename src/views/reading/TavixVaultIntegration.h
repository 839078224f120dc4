#pragma once

// What the vault menu asks of the sibling vault application: whether it is open, the logins it
// keeps for a site or in all, one login's secrets, and the few things done with them.

#include "core/model/MailModels.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace tavix {

struct LoginSummary {
    QUuid id;
    QString title;
    QString username;
    std::optional<QString> host;

    friend bool operator==(const LoginSummary &, const LoginSummary &) = default;
};

struct LoginReveal {
    QUuid id;
    QString title;
    QString username;
    QString password;
    QStringList urls;
};

// The vault operations the menu relies on. None of them throws: an unreachable vault answers
// false, nothing or empty lists.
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

    // The one the menus use. Until a vault bridge is installed it is one that never reaches a
    // vault: the menu then offers only to open the vault application.
    static TavixVaultIntegration &shared();
    // The shared one, held: work that waits on the vault keeps it alive, so a swap mid-run cannot
    // free it under the task.
    static std::shared_ptr<TavixVaultIntegration> held();
    // Puts `integration` in place of the shared one (tests); nullptr restores the default.
    static void install(std::shared_ptr<TavixVaultIntegration> integration);
};

} // namespace tavix
