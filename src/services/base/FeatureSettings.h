#pragma once

// The typed front of the feature switches and small preferences, each over one key
// "tavixmail.<name>" of UserDefaults::standard(). Nothing is cached but the MCP token (below):
// every read sees the latest write and every setter writes at once. Any thread may call; nothing throws except where noted.
// Follow-up work a change needs (starting the MCP server, asking for notification permission) is
// the caller's.

#include "core/base/RawValueEnum.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace tavix {

// The hover actions of a message-list row, in the order offered in settings.
enum class QuickAction { archive, deleteMessage, snooze, star, toggleRead, followUp };

template <>
struct RawValues<QuickAction> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<QuickAction, QStringView>, 6> cases{{
        {QuickAction::archive, u"archive"},
        {QuickAction::deleteMessage, u"delete"},
        {QuickAction::snooze, u"snooze"},
        {QuickAction::star, u"star"},
        {QuickAction::toggleRead, u"toggleRead"},
        {QuickAction::followUp, u"followUp"},
    }};
};

QString label(QuickAction action);
// The symbol shown in settings; a list row draws star and toggleRead by the message's state.
QString icon(QuickAction action);

// The user-ordered sections of the sidebar.
enum class SidebarSection { folders, tools, buckets };

template <>
struct RawValues<SidebarSection> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<SidebarSection, QStringView>, 3> cases{{
        {SidebarSection::folders, u"folders"},
        {SidebarSection::tools, u"tools"},
        {SidebarSection::buckets, u"buckets"},
    }};
};

// The stored order under "tavixmail.sidebarSectionOrder": known sections in stored order, then
// every missing one in declaration order, so the result always holds each section once.
QList<SidebarSection> loadSidebarSectionOrder();
void saveSidebarSectionOrder(const QList<SidebarSection> &order);

namespace FeatureSettings {

// Switches that are on until something is stored under their key.
bool menuBarEnabled();
void setMenuBarEnabled(bool on);
bool notifyVIPOnly();
void setNotifyVIPOnly(bool on);
bool phishingGuard();
void setPhishingGuard(bool on);
bool quickActionsEnabled();
void setQuickActionsEnabled(bool on);
bool onePasswordBrowserEnabled();
void setOnePasswordBrowserEnabled(bool on);
bool aiOnDevice();
void setAiOnDevice(bool on);
bool aiQuickRepliesEnabled();
void setAiQuickRepliesEnabled(bool on);

// Switches that are off until switched on.
bool autoArchiveOnOpen();
void setAutoArchiveOnOpen(bool on);
bool notificationsEnabled();
void setNotificationsEnabled(bool on);
bool autoFollowUpSent();
void setAutoFollowUpSent(bool on);
bool aiAutoBucket();
void setAiAutoBucket(bool on);
bool aiSummariesEnabled();
void setAiSummariesEnabled(bool on);
// The inbox review after each sync: off until the user switches it on, since it sends recent mail
// to the AI provider without being asked each time.
bool aiAutoReview();
void setAiAutoReview(bool on);
bool vaultIntegrationEnabled();
void setVaultIntegrationEnabled(bool on);
// Read only here: the switch that changes it writes the key itself.
bool openLinksInDefaultBrowser();
bool mcpEnabled();
void setMcpEnabled(bool on);
bool mcpAllowSend();
void setMcpAllowSend(bool on);

// Seconds of the undo-send window, 0 (off) to 30; 5 when unset. Clamped on reading and writing.
qint64 undoSendSeconds();
void setUndoSendSeconds(qint64 seconds);
// Days until a reminder on sent mail falls due, 1 to 30; 3 when unset.
qint64 autoFollowUpDays();
void setAutoFollowUpDays(qint64 days);

QString onePasswordAccountID();
void setOnePasswordAccountID(const QString &accountID);

// The host of the web search engine that gets what the browser's address field holds when it is no
// address; "www.google.com" when unset, empty or not a plain host name.
QString browserSearchHost();
void setBrowserSearchHost(const QString &host);

// Unset or not a list of strings: archive, delete, snooze, star. Unknown entries are skipped; an
// empty stored list means every quick action is off.
QList<QuickAction> quickActions();
void setQuickActions(const QList<QuickAction> &actions);

// The local MCP server's bearer token, kept in the system keychain and, once had, held in memory
// for the rest of the run (so a request costs no keychain read), replaced only by setMcpToken().
// The first read takes the stored token, else moves a token of older versions out of the user
// defaults, else makes a new one, but only when the keychain was read and takes the new token.
// Nothing, with mcpTokenProblem() saying why, while the keychain cannot be read or refuses a new
// token; a later call tries again. Safe from any thread; two first reads end with one token.
std::optional<QString> mcpToken();
// A new bearer token: 24 bytes from the system's secure random source in the URL-safe Base64
// alphabet without padding, so 32 characters of letters, digits, "-" and "_". Never fails.
QString makeMcpToken();
// The token held in memory, without asking the keychain; nothing before mcpToken() had one.
std::optional<QString> knownMcpToken();
// The token as stored, never making one: for a process that is not the server, whose new token
// no running server would know.
struct StoredMcpToken {
    enum class State { found, none, unreadable };
    State state = State::none;
    QString token;
    QString problem; // when unreadable: why, as the keychain says
};
StoredMcpToken storedMcpToken();
// Stores the token in the keychain and holds it; throws KeychainError, changing nothing, when the
// keychain cannot take it.
void setMcpToken(const QString &token);
// Why the last mcpToken() had no token, or kept one the keychain refused; nothing otherwise.
std::optional<QString> mcpTokenProblem();

// The keychain entry of the token.
inline constexpr char mcpTokenSecretName[] = "mcp.token";

// Tests only: a stand-in for the keychain (nothing restores the real one), and forgetting the
// token kept in memory and its problem, as a new launch would.
struct SecretStore {
    std::function<std::optional<QString>(const QString &name)> read;
    std::function<void(const QString &value, const QString &name)> save; // throws KeychainError
    // Why the keychain cannot be read just now (locked, say); nothing, or no function, while it can.
    std::function<std::optional<QString>()> unreadable = {};
};
void setSecretStoreForTests(std::optional<SecretStore> store);
void resetMcpTokenForTests();

} // namespace FeatureSettings
} // namespace tavix
