#pragma once

// How a new or converted account record is made from what the user entered or what a browser
// sign-in returned: the provider's servers, the fallbacks for an empty name, the address an add
// is keyed by. Pure; the store's account operations call it.

#include "core/model/MailAccount.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tavix::AccountSetup {

inline const QString alreadyConnectedSentence = QStringLiteral("That account is already connected in Tavix Mail.");

// The servers a provider's new accounts connect to. The hosts are empty for a custom provider.
struct ProviderPresets {
    QString imapHost;
    QString smtpHost;
    quint16 imapPort = 993;
    quint16 pop3Port = 995;
    quint16 smtpPort = 587;
    // Tried after smtpPort when that one does not take the account's mail: a custom server may
    // offer submission only with TLS from the first byte.
    std::optional<quint16> smtpFallbackPort;

    friend bool operator==(const ProviderPresets &, const ProviderPresets &) = default;
};
using PresetLookup = std::function<ProviderPresets(MailProvider)>;

// The providers' published servers: IMAP 993, POP3 995, SMTP 465 for Gmail and Yahoo, else 587;
// a custom server's SMTP falls back from 587 (STARTTLS) to 465 (TLS).
ProviderPresets standardPresets(MailProvider provider);

// The add-account sheet's entries, as typed.
struct PasswordEntry {
    QString email;
    QString displayName;
    QString password;
    MailProvider provider = MailProvider::custom;
    QString imapHost;
    QString smtpHost;
    MailIncomingProtocol incomingProtocol = MailIncomingProtocol::imap;
};

// An app-password account: the address lower-cased as typed, the typed name or else the part of
// the address before its first at sign in its typed case, entered hosts or else the presets.
MailAccount passwordAccount(const PasswordEntry &entry, qint64 colorIndex, const ProviderPresets &presets);

// The SMTP ports a password add tries, in order: the account's own, then the presets' fallback
// when there is one that differs.
QList<quint16> outgoingPorts(const MailAccount &account, const ProviderPresets &presets);

// A sign-in account of Gmail or Outlook at the provider's servers. `displayName` is trimmed; an
// empty one gives the address's part before its at sign.
MailAccount signInAccount(const QString &email, const QString &displayName, MailProvider provider, qint64 colorIndex,
                          const ProviderPresets &presets);

// An existing account moved over to sign-in with `provider`: its servers are the provider's, so
// the provider's token can never reach a host the account was set up with before. Its id, name
// and colour stay.
MailAccount convertedToSignIn(MailAccount account, MailProvider provider, const ProviderPresets &presets);

// The address a Microsoft add is keyed by: the override when its trimmed form holds an at sign,
// else the signed-in address; normalised either way.
QString outlookAddress(const QString &mailboxOverride, const QString &signedInEmail);

// The position of the account whose normalised address is the normalised `email`.
std::optional<qsizetype> positionOfAddress(const QList<MailAccount> &accounts, const QString &email);
std::optional<qsizetype> positionOfId(const QList<MailAccount> &accounts, const QUuid &id);

// The banner when a renewal signed in with another address than the account's, naming the
// provider the user signed in with (Google unless it was Microsoft).
QString mismatchSentence(const QString &signedInEmail, const QString &accountEmail,
                         MailProvider signInProvider = MailProvider::gmail);

} // namespace tavix::AccountSetup
