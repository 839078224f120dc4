/*
 * Shows a capsule button whose menu offers the vault's logins for the current message. The
 * constructor, a retry timer and a change of message each start refreshVault(), a coroutine that
 * reports through a callback; the callback stores the results in the button and rebuilds the menu
 * from vaultMenuEntries(). Choosing a login starts a second coroutine, fillLogin(), which works
 * without the button. A generation number, raised for each new message, discards reports that
 * belong to an earlier one.
 */
#include "views/reading/TavixVaultMessageActions.h"

#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "views/kit/SymbolGlyph.h"
#include "views/kit/ViewEnvironment.h"

#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <QSet>

namespace tavix {

namespace {

const QString vaultSymbol = QStringLiteral("key.viewfinder");

// The state a refresh ends with. The integration is held for the whole run, so a swap of the
// shared one mid-run cannot free it under the task.
struct VaultState {
    // The defaults describe a locked vault, so an untouched state can be written as it is when
    // there is nothing to ask.
    bool available = false;
    QStringList hosts;
    QList<LoginSummary> matched;
    QList<LoginSummary> all;
};

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first co_await. The button may be destroyed during each wait,
// so `view` is tested after every one before going on.
QCoro::Task<void> refreshVault(std::shared_ptr<TavixVaultIntegration> vault, MailMessage message,
                               QPointer<TavixVaultMessageActions> view, quint64 generation,
                               std::function<void(quint64, VaultState, bool)> write)
{
    VaultState state;
    // With the integration switched off the vault is not asked at all, and the menu looks the same
    // as for a locked vault.
    if (!FeatureSettings::vaultIntegrationEnabled()) {
        write(generation, state, true);
        co_return;
    }
    state.available = co_await vault->isAvailable();
    if (!view)
        co_return;
    if (!state.available) {
        // A finished write with empty lists also removes logins shown while the vault was still
        // open.
        write(generation, state, true);
        co_return;
    }
    state.hosts = vault->candidateHosts(message);
    // The hosts show before any login has arrived.
    write(generation, state, false);
    QList<LoginSummary> matched;
    QSet<QUuid> seen;
    // The write above received a copy of the state, so its hosts are still here to go through.
    for (const QString &host : state.hosts) {
        const QList<LoginSummary> logins = co_await vault->matchLogins(host);
        if (!view)
            co_return;
        for (const LoginSummary &login : logins) {
            // A login that fits several hosts is listed once, at its first place: hosts answering
            // {1, 2} and {2, 3} give 1, 2, 3.
            if (!seen.contains(login.id)) {
                seen.insert(login.id);
                matched.append(login);
            }
        }
    }
    state.all = co_await vault->allLogins();
    if (!view)
        co_return;
    state.matched = std::move(matched);
    write(generation, state, true);
}

// The summary carries no password, so the secrets are fetched only now, for the one login chosen.
// If the store is gone by the time they arrive, nothing is copied or opened.
QCoro::Task<void> fillLogin(std::shared_ptr<TavixVaultIntegration> vault, LoginSummary login,
                            QPointer<MailStore> store)
{
    const std::optional<LoginReveal> revealed = co_await vault->revealLogin(login.id);
    if (!store)
        co_return;
    if (!revealed) {
        store->setErrorMessage(QStringLiteral("Could not read ") + login.title
                               + QStringLiteral(" from Tavix Vault. Unlock the vault and restart the extension bridge."));
        co_return;
    }
    vault->copyToPasteboard(revealed->username, revealed->password);
    // Strict parsing makes a malformed address invalid instead of repairing it.
    const QUrl first = revealed->urls.isEmpty() ? QUrl() : QUrl(revealed->urls.first(), QUrl::StrictMode);
    // An entry such as "example.com/login" parses as a relative address without a scheme, so it is
    // passed over and the login's host is tried with https instead.
    if (first.isValid() && !first.scheme().isEmpty()) {
        vault->openInBrowser(first);
    } else if (login.host) {
        const QUrl site(QStringLiteral("https://") + *login.host, QUrl::StrictMode);
        if (site.isValid() && !site.host().isEmpty())
            vault->openInBrowser(site);
    }
    // The store's error message also carries this confirmation, which appears whether or not a
    // page was opened.
    store->setErrorMessage(QStringLiteral("Copied ") + login.username + QStringLiteral(" for ") + login.title
                           + QStringLiteral(". Paste into the login form (Ctrl+V)."));
}

} // namespace

QString vaultLoginMenuTitle(const LoginSummary &login)
{
    return login.title + QStringLiteral(" — ") + login.username;
}

// Depends on its arguments alone and touches no widget. If A matches and the vault holds A and B,
// the result is "For this email", A, "All saved logins", B.
QList<VaultMenuEntry> vaultMenuEntries(bool vaultAvailable, const QStringList &matchedHosts,
                                       const QList<LoginSummary> &matchedLogins, const QList<LoginSummary> &allLogins)
{
    using Kind = VaultMenuEntry::Kind;
    QList<VaultMenuEntry> entries;
    // While the vault is unavailable the lists are ignored, whatever they hold.
    if (!vaultAvailable) {
        entries.append({Kind::openVaultApp, QStringLiteral("Open Tavix Vault App"), std::nullopt});
        entries.append({Kind::text, QStringLiteral("Unlock Tavix Vault, then click Restart Extension Bridge"), std::nullopt});
        return entries;
    }
    const auto loginEntry = [](const LoginSummary &login) {
        return VaultMenuEntry{Kind::login, vaultLoginMenuTitle(login), login};
    };
    // Collects what the first section already shows, so the full list below does not repeat it.
    // Without matches it stays empty and every login is listed.
    QSet<QUuid> matchedIds;
    if (!matchedLogins.isEmpty()) {
        entries.append({Kind::section, QStringLiteral("For this email"), std::nullopt});
        for (const LoginSummary &login : matchedLogins) {
            matchedIds.insert(login.id);
            entries.append(loginEntry(login));
        }
    } else if (!matchedHosts.isEmpty()) {
        // Names the first three hosts at most, which keeps the entry short for a message with many
        // links.
        entries.append({Kind::text, QStringLiteral("No saved logins for ") + matchedHosts.mid(0, 3).join(QStringLiteral(", ")),
                        std::nullopt});
    } else {
        entries.append({Kind::text, QStringLiteral("No website links detected in this email"), std::nullopt});
    }
    if (!allLogins.isEmpty()) {
        entries.append({Kind::section,
                        matchedLogins.isEmpty() ? QStringLiteral("Saved logins") : QStringLiteral("All saved logins"),
                        std::nullopt});
        for (const LoginSummary &login : allLogins) {
            if (!matchedIds.contains(login.id))
                entries.append(loginEntry(login));
        }
    }
    return entries;
}

// The store is held by reference and has to outlive the button.
TavixVaultMessageActions::TavixVaultMessageActions(MailStore &store, const MailMessage &message, QWidget *parent)
    : QToolButton(parent)
    , m_store(store)
    , m_message(message)
{
    setObjectName(QStringLiteral("vaultMenu"));
    setText(QStringLiteral("Vault"));
    setAccessibleName(QStringLiteral("Vault"));
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    m_menu = new QMenu(this);
    setMenu(m_menu);
    // Fills the menu before the first answer arrives; the menu must exist by then, as a refresh
    // can report before startRefresh() returns.
    rebuildMenu();

    m_retry.setInterval(retrySeconds * 1000);
    // The timer keeps running once the vault is available but its ticks then do nothing. Should a
    // later refresh find the vault locked, polling resumes by itself.
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (!m_vaultAvailable)
            startRefresh();
    });
    m_retry.start();
    startRefresh();
}

TavixVaultMessageActions::~TavixVaultMessageActions() = default;

void TavixVaultMessageActions::setMessage(const MailMessage &message)
{
    // Compared before the assignment below overwrites the old id. The same message with new
    // content is stored without a refresh.
    const bool changed = message.id != m_message.id;
    m_message = message;
    if (changed) {
        // Raised before the new refresh begins, so that it carries the new number and any run
        // still waiting with the old one is ignored.
        ++m_messageGeneration;
        startRefresh();
    }
}

void TavixVaultMessageActions::startRefresh()
{
    // The callback may run after the button is destroyed, so it holds a guarded pointer and not
    // `this`.
    QPointer<TavixVaultMessageActions> self(this);
    auto write = [self](quint64 generation, VaultState state, bool finished) {
        // A refresh begun for a message no longer shown leaves the state alone.
        if (!self || generation != self->m_messageGeneration)
            return;
        if (finished) {
            self->applyState(state.available, std::move(state.hosts), std::move(state.matched), std::move(state.all));
        } else {
            self->m_vaultAvailable = state.available;
            self->m_matchedHosts = std::move(state.hosts);
            self->rebuildMenu();
        }
    };
    // The task is not awaited: it runs on as its waits complete and reports only through `write`.
    refreshVault(TavixVaultIntegration::held(), m_message, self, m_messageGeneration, std::move(write));
}

void TavixVaultMessageActions::applyState(bool available, QStringList hosts, QList<LoginSummary> matched,
                                          QList<LoginSummary> all)
{
    m_vaultAvailable = available;
    m_matchedHosts = std::move(hosts);
    m_matchedLogins = std::move(matched);
    m_allLogins = std::move(all);
    rebuildMenu();
}

// Replaces the whole menu from the stored fields, so they have to be set before the call. Clearing
// deletes the old actions together with the logins they captured.
void TavixVaultMessageActions::rebuildMenu()
{
    setToolTip(m_vaultAvailable ? QStringLiteral("Fill saved logins for this email")
                                : QStringLiteral("Vault is locked or bridge is offline"));
    m_menu->clear();
    for (const VaultMenuEntry &entry : vaultMenuEntries(m_vaultAvailable, m_matchedHosts, m_matchedLogins, m_allLogins)) {
        switch (entry.kind) {
        case VaultMenuEntry::Kind::section:
            m_menu->addSection(entry.title);
            break;
        case VaultMenuEntry::Kind::text:
            // Disabled, so the line informs but cannot be chosen.
            m_menu->addAction(entry.title)->setEnabled(false);
            break;
        case VaultMenuEntry::Kind::openVaultApp:
            // The integration is looked up on the click and not now, so one installed in the
            // meantime is used.
            m_menu->addAction(entry.title, this, [] { TavixVaultIntegration::shared().openVaultApp(); });
            break;
        case VaultMenuEntry::Kind::login: {
            // vaultMenuEntries() sets the login for every entry of this kind. The action needs its
            // own copy because the list of entries ends with this loop.
            const LoginSummary login = *entry.login;
            m_menu->addAction(entry.title, this, [this, login] { startFill(login); });
            break;
        }
        }
    }
    // The label's colour depends on whether the vault is available, so the button needs repainting
    // too.
    update();
}

// The task gets the vault, a copy of the login and a guarded store pointer, so it can finish after
// the button is gone.
void TavixVaultMessageActions::startFill(const LoginSummary &login)
{
    fillLogin(TavixVaultIntegration::held(), login, QPointer<MailStore>(&m_store));
}

QSize TavixVaultMessageActions::sizeHint() const
{
    const QFontMetrics metrics(systemFont(12, QFont::Medium));
    // Leaves 12 on each side of the symbol and text, and 7 above and below, measured with the font
    // paintEvent() uses.
    return QSize(int(std::ceil(symbolTextWidth(vaultSymbol, text(), systemFont(12, QFont::Medium)))) + 24,
                 metrics.height() + 14);
}

// Replaces the tool button's own painting entirely, so neither the style's frame nor its menu
// arrow is drawn.
void TavixVaultMessageActions::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = ViewEnvironment::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette.elevated, 0.8));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    paintSymbolText(painter, box, vaultSymbol, text(), systemFont(12, QFont::Medium),
                    m_vaultAvailable ? palette.subtext : palette.muted);
}

} // namespace tavix
