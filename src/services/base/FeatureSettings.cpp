#include "services/base/FeatureSettings.h"

#include "platform/KeychainHelper.h"
#include "platform/UserDefaults.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <array>
#include <mutex>

namespace tavix {

QString label(QuickAction action)
{
    switch (action) {
    case QuickAction::archive:
        return QStringLiteral("Archive");
    case QuickAction::deleteMessage:
        return QStringLiteral("Delete");
    case QuickAction::snooze:
        return QStringLiteral("Snooze");
    case QuickAction::star:
        return QStringLiteral("Star / unstar");
    case QuickAction::toggleRead:
        return QStringLiteral("Mark read / unread");
    case QuickAction::followUp:
        return QStringLiteral("Follow up");
    }
    return QString();
}

QString icon(QuickAction action)
{
    switch (action) {
    case QuickAction::archive:
        return QStringLiteral("archivebox");
    case QuickAction::deleteMessage:
        return QStringLiteral("trash");
    case QuickAction::snooze:
        return QStringLiteral("clock");
    case QuickAction::star:
        return QStringLiteral("star");
    case QuickAction::toggleRead:
        return QStringLiteral("envelope.open");
    case QuickAction::followUp:
        return QStringLiteral("flag");
    }
    return QString();
}

namespace {

const QString sidebarOrderKey = QStringLiteral("tavixmail.sidebarSectionOrder");
const QString quickActionsKey = QStringLiteral("tavixmail.quickActions");
const QString legacyMcpTokenKey = QStringLiteral("tavixmail.mcpToken");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString key(const char *name)
{
    return QStringLiteral("tavixmail.") + QLatin1String(name);
}

// Any stored value, even an explicit false, decides; only an absent key reads as on.
bool switchDefaultOn(const char *name)
{
    const QString k = key(name);
    return !defaults().contains(k) || defaults().boolValue(k);
}

bool switchDefaultOff(const char *name)
{
    return defaults().boolValue(key(name));
}

void setSwitch(const char *name, bool on)
{
    defaults().set(key(name), on);
}

qint64 number(const char *name, qint64 fallback, qint64 low, qint64 high)
{
    const QString k = key(name);
    if (!defaults().contains(k))
        return fallback;
    return std::clamp(defaults().integerValue(k), low, high);
}

void setNumber(const char *name, qint64 value, qint64 low, qint64 high)
{
    defaults().set(key(name), std::clamp(value, low, high));
}

template <RawValueEnum E>
QStringList rawValues(const QList<E> &values)
{
    QStringList raw;
    raw.reserve(values.size());
    for (E value : values)
        raw.append(rawValue(value));
    return raw;
}

template <RawValueEnum E>
QList<E> parsedValues(const QStringList &raw)
{
    QList<E> values;
    for (const QString &text : raw) {
        if (auto value = fromRawValue<E>(text))
            values.append(*value);
    }
    return values;
}

// Guards the token held for the run, the read-make-save path and the stand-in of tests.
std::mutex tokenLock;
std::optional<QString> knownToken;
std::optional<QString> tokenProblem;
std::optional<FeatureSettings::SecretStore> secretStoreOverride;

KeychainHelper::SecretLookup readTokenLocked()
{
    using State = KeychainHelper::SecretLookup::State;
    const QString name = QLatin1String(FeatureSettings::mcpTokenSecretName);
    if (!secretStoreOverride)
        return KeychainHelper::lookupSecret(name);
    if (secretStoreOverride->unreadable) {
        if (std::optional<QString> problem = secretStoreOverride->unreadable())
            return {State::unavailable, {}, *problem};
    }
    if (std::optional<QString> value = secretStoreOverride->read(name))
        return {State::found, *value, {}};
    return {State::absent, {}, {}};
}

void saveTokenLocked(const QString &token)
{
    const QString name = QLatin1String(FeatureSettings::mcpTokenSecretName);
    if (secretStoreOverride)
        secretStoreOverride->save(token, name);
    else
        KeychainHelper::saveSecret(token, name);
}

bool trySaveTokenLocked(const QString &token)
{
    try {
        saveTokenLocked(token);
        tokenProblem.reset();
        return true;
    } catch (const KeychainError &error) {
        tokenProblem = error.sentence();
        return false;
    }
}

QString unreadableSentence(const QString &reason)
{
    return QStringLiteral("Tavix Mail couldn't read the MCP access token, because %1. MCP clients are refused "
                          "until it can be read.")
        .arg(reason);
}

} // namespace

QList<SidebarSection> loadSidebarSectionOrder()
{
    QList<SidebarSection> order;
    if (auto stored = defaults().stringArrayValue(sidebarOrderKey)) {
        for (SidebarSection section : parsedValues<SidebarSection>(*stored)) {
            if (!order.contains(section))
                order.append(section);
        }
    }
    for (SidebarSection section : allCases<SidebarSection>()) {
        if (!order.contains(section))
            order.append(section);
    }
    return order;
}

void saveSidebarSectionOrder(const QList<SidebarSection> &order)
{
    defaults().set(sidebarOrderKey, rawValues(order));
}

namespace FeatureSettings {

QString makeMcpToken()
{
    std::array<quint32, 6> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool menuBarEnabled() { return switchDefaultOn("menuBarEnabled"); }
void setMenuBarEnabled(bool on) { setSwitch("menuBarEnabled", on); }
bool notifyVIPOnly() { return switchDefaultOn("notifyVIPOnly"); }
void setNotifyVIPOnly(bool on) { setSwitch("notifyVIPOnly", on); }
bool phishingGuard() { return switchDefaultOn("phishingGuard"); }
void setPhishingGuard(bool on) { setSwitch("phishingGuard", on); }
bool quickActionsEnabled() { return switchDefaultOn("quickActionsEnabled"); }
void setQuickActionsEnabled(bool on) { setSwitch("quickActionsEnabled", on); }
bool onePasswordBrowserEnabled() { return switchDefaultOn("onePasswordBrowserEnabled"); }
void setOnePasswordBrowserEnabled(bool on) { setSwitch("onePasswordBrowserEnabled", on); }
bool aiOnDevice() { return switchDefaultOn("aiOnDevice"); }
void setAiOnDevice(bool on) { setSwitch("aiOnDevice", on); }
bool aiQuickRepliesEnabled() { return switchDefaultOn("aiQuickRepliesEnabled"); }
void setAiQuickRepliesEnabled(bool on) { setSwitch("aiQuickRepliesEnabled", on); }

bool autoArchiveOnOpen() { return switchDefaultOff("autoArchiveOnOpen"); }
void setAutoArchiveOnOpen(bool on) { setSwitch("autoArchiveOnOpen", on); }
bool notificationsEnabled() { return switchDefaultOff("notificationsEnabled"); }
void setNotificationsEnabled(bool on) { setSwitch("notificationsEnabled", on); }
bool autoFollowUpSent() { return switchDefaultOff("autoFollowUpSent"); }
void setAutoFollowUpSent(bool on) { setSwitch("autoFollowUpSent", on); }
bool aiAutoBucket() { return switchDefaultOff("aiAutoBucket"); }
void setAiAutoBucket(bool on) { setSwitch("aiAutoBucket", on); }
bool aiSummariesEnabled() { return switchDefaultOff("aiSummariesEnabled"); }
void setAiSummariesEnabled(bool on) { setSwitch("aiSummariesEnabled", on); }
bool aiAutoReview() { return switchDefaultOff("aiAutoReview"); }
void setAiAutoReview(bool on) { setSwitch("aiAutoReview", on); }
bool vaultIntegrationEnabled() { return switchDefaultOff("vaultIntegrationEnabled"); }
void setVaultIntegrationEnabled(bool on) { setSwitch("vaultIntegrationEnabled", on); }
bool openLinksInDefaultBrowser() { return switchDefaultOff("openLinksInDefaultBrowser"); }
bool mcpEnabled() { return switchDefaultOff("mcpEnabled"); }
void setMcpEnabled(bool on) { setSwitch("mcpEnabled", on); }
bool mcpAllowSend() { return switchDefaultOff("mcpAllowSend"); }
void setMcpAllowSend(bool on) { setSwitch("mcpAllowSend", on); }

qint64 undoSendSeconds() { return number("undoSendSeconds", 5, 0, 30); }
void setUndoSendSeconds(qint64 seconds) { setNumber("undoSendSeconds", seconds, 0, 30); }
qint64 autoFollowUpDays() { return number("autoFollowUpDays", 3, 1, 30); }
void setAutoFollowUpDays(qint64 days) { setNumber("autoFollowUpDays", days, 1, 30); }

QString onePasswordAccountID()
{
    const QVariant value = defaults().object(key("onePasswordAccountID"));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void setOnePasswordAccountID(const QString &accountID)
{
    defaults().set(key("onePasswordAccountID"), accountID);
}

QString browserSearchHost()
{
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    const QVariant value = defaults().object(key("browserSearchHost"));
    const QString host = value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
    return hostName.match(host).hasMatch() ? host : QStringLiteral("www.google.com");
}

void setBrowserSearchHost(const QString &host)
{
    defaults().set(key("browserSearchHost"), host);
}

QList<QuickAction> quickActions()
{
    const auto stored = defaults().stringArrayValue(quickActionsKey);
    if (!stored)
        return {QuickAction::archive, QuickAction::deleteMessage, QuickAction::snooze, QuickAction::star};
    return parsedValues<QuickAction>(*stored);
}

void setQuickActions(const QList<QuickAction> &actions)
{
    defaults().set(quickActionsKey, rawValues(actions));
}

std::optional<QString> mcpToken()
{
    std::lock_guard guard(tokenLock);
    if (knownToken)
        return knownToken;

    using State = KeychainHelper::SecretLookup::State;
    const KeychainHelper::SecretLookup stored = readTokenLocked();
    if (stored.state == State::found && !stored.value.isEmpty()) {
        tokenProblem.reset();
        knownToken = stored.value;
        return knownToken;
    }

    // A token of older versions is one that clients already hold: it serves even while the
    // keychain refuses it, and its key goes only once the keychain has it.
    if (const QVariant legacy = defaults().object(legacyMcpTokenKey);
        legacy.typeId() == QMetaType::QString && !legacy.toString().isEmpty()) {
        if (stored.state != State::unavailable && trySaveTokenLocked(legacy.toString()))
            defaults().remove(legacyMcpTokenKey);
        else if (stored.state == State::unavailable)
            tokenProblem = unreadableSentence(stored.problem);
        knownToken = legacy.toString();
        return knownToken;
    }

    // A keychain that could not be read may well hold the token that clients are set up with: a
    // new one would shut them out for good once the keyring opens. And a token the keychain
    // refused would last this run only.
    if (stored.state == State::unavailable) {
        tokenProblem = unreadableSentence(stored.problem);
        return std::nullopt;
    }
    const QString token = makeMcpToken();
    if (!trySaveTokenLocked(token))
        return std::nullopt;
    knownToken = token;
    return knownToken;
}

std::optional<QString> knownMcpToken()
{
    std::lock_guard guard(tokenLock);
    return knownToken;
}

StoredMcpToken storedMcpToken()
{
    std::lock_guard guard(tokenLock);
    if (knownToken)
        return {StoredMcpToken::State::found, *knownToken, {}};
    using State = KeychainHelper::SecretLookup::State;
    const KeychainHelper::SecretLookup stored = readTokenLocked();
    if (stored.state == State::found && !stored.value.isEmpty())
        return {StoredMcpToken::State::found, stored.value, {}};
    if (const QVariant legacy = defaults().object(legacyMcpTokenKey);
        legacy.typeId() == QMetaType::QString && !legacy.toString().isEmpty())
        return {StoredMcpToken::State::found, legacy.toString(), {}};
    if (stored.state == State::unavailable)
        return {StoredMcpToken::State::unreadable, {}, stored.problem};
    return {StoredMcpToken::State::none, {}, {}};
}

void setMcpToken(const QString &token)
{
    std::lock_guard guard(tokenLock);
    saveTokenLocked(token);
    knownToken = token;
    tokenProblem.reset();
}

std::optional<QString> mcpTokenProblem()
{
    std::lock_guard guard(tokenLock);
    return tokenProblem;
}

void setSecretStoreForTests(std::optional<SecretStore> store)
{
    std::lock_guard guard(tokenLock);
    secretStoreOverride = std::move(store);
    knownToken.reset();
    tokenProblem.reset();
}

void resetMcpTokenForTests()
{
    std::lock_guard guard(tokenLock);
    knownToken.reset();
    tokenProblem.reset();
}

} // namespace FeatureSettings
} // namespace tavix
