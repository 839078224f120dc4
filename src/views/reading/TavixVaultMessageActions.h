#pragma once

// The vault menu of the reading pane's action bar: the logins the sibling vault application keeps
// for the sites a message links to, then every other saved login. Choosing one copies its user
// name and password and opens its site; a locked or unreachable vault offers to open the vault
// application instead. Everything it asks of the vault goes through `TavixVaultIntegration`.

#include "core/model/MailModels.h"
#include "services/vault/TavixVaultIntegration.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QToolButton>

#include <optional>

class QMenu;

namespace tavix {

class MailStore;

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
