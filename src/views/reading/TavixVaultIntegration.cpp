/*
 * Holds the one vault integration that the program shares and supplies a default that finds no
 * vault. held() and shared() read the same slot and install() replaces its content; the slot is
 * never left empty, so callers need no null check.
 */
#include "views/reading/TavixVaultIntegration.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace tavix {

namespace {

// No vault bridge is reachable from here: the vault always reads as locked, and there is no
// vault application to bring up.
class UnreachableVault : public TavixVaultIntegration {
public:
    QCoro::Task<bool> isAvailable() override { co_return false; }
    QStringList candidateHosts(const MailMessage &) override { return {}; }
    QCoro::Task<QList<LoginSummary>> matchLogins(QString) override { co_return QList<LoginSummary>(); }
    QCoro::Task<QList<LoginSummary>> allLogins() override { co_return QList<LoginSummary>(); }
    QCoro::Task<std::optional<LoginReveal>> revealLogin(QUuid) override { co_return std::nullopt; }
    void copyToPasteboard(const QString &username, const QString &password) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(username + QLatin1Char('\n') + password);
    }
    void openInBrowser(const QUrl &url) override { QDesktopServices::openUrl(url); }
    void openVaultApp() override {}
};

// Created on first use, and returned by reference so that install() can assign to it.
std::shared_ptr<TavixVaultIntegration> &installedIntegration()
{
    static std::shared_ptr<TavixVaultIntegration> integration = std::make_shared<UnreachableVault>();
    return integration;
}

} // namespace

std::shared_ptr<TavixVaultIntegration> TavixVaultIntegration::held()
{
    return installedIntegration();
}

TavixVaultIntegration &TavixVaultIntegration::shared()
{
    // The temporary pointer ends with this statement, so the reference lasts only as long as the
    // same integration stays installed. Work that spans a co_await needs held() instead.
    return *held();
}

void TavixVaultIntegration::install(std::shared_ptr<TavixVaultIntegration> integration)
{
    installedIntegration() = integration ? std::move(integration) : std::make_shared<UnreachableVault>();
}

} // namespace tavix
