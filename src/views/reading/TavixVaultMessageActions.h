#pragma once

// The vault menu of the reading pane's action bar: the logins the sibling vault application keeps
// for the sites a message links to, then every other saved login. Choosing one copies its user
// name and password and opens its site; a locked or unreachable vault offers to open the vault
// application instead. Everything it asks of the vault goes through `TavixVaultIntegration`.

#include "core/model/MailModels.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class QMenu;

namespace tavix {

class MailStore;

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
    // Puts `integration` in place of the shared one (tests); nullptr restores the default.
    static void install(std::shared_ptr<TavixVaultIntegration> integration);
};

// One line of the menu, in order.
struct VaultMenuEntry {
    enum class Kind { section, login, text, openVaultApp };
    Kind kind;
    QString title;
    std::optional<LoginSummary> login;

    friend bool operator==(const VaultMenuEntry &, const VaultMenuEntry &) = default;
};

// A login as the menu names it: its title, " — ", its user name.
QString vaultLoginMenuTitle(const LoginSummary &login);
// What the menu holds for this state.
QList<VaultMenuEntry> vaultMenuEntries(bool vaultAvailable, const QStringList &matchedHosts,
                                       const QList<LoginSummary> &matchedLogins, const QList<LoginSummary> &allLogins);

class TavixVaultMessageActions : public QToolButton {
    Q_OBJECT
public:
    TavixVaultMessageActions(MailStore &store, const MailMessage &message, QWidget *parent = nullptr);
    ~TavixVaultMessageActions() override;

    // Follows the shown message; a different id asks the vault again.
    void setMessage(const MailMessage &message);

    bool vaultAvailable() const { return m_vaultAvailable; }
    QStringList matchedHosts() const { return m_matchedHosts; }
    QList<LoginSummary> matchedLogins() const { return m_matchedLogins; }
    QList<LoginSummary> allLogins() const { return m_allLogins; }
    // The menu as it is now (rebuilt from the state each time).
    QMenu *vaultMenu() const { return m_menu; }
    QSize sizeHint() const override;

    // How often a locked or unreachable vault is asked again.
    static constexpr int retrySeconds = 30;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void startRefresh();
    void rebuildMenu();
    void applyState(bool available, QStringList hosts, QList<LoginSummary> matched, QList<LoginSummary> all);
    void startFill(const LoginSummary &login);

    MailStore &m_store;
    MailMessage m_message;
    bool m_vaultAvailable = false;
    QStringList m_matchedHosts;
    QList<LoginSummary> m_matchedLogins;
    QList<LoginSummary> m_allLogins;
    // The message the keyed refresh belongs to; a refresh for another one writes nothing.
    quint64 m_messageGeneration = 0;
    QMenu *m_menu = nullptr;
    QTimer m_retry;
};

} // namespace tavix
