/*
 * Builds account records from what was typed or what a sign-in returned, and answers small lookups
 * over an account list. The builders take the server presets as an argument instead of asking
 * standardPresets themselves, so a caller may hand in other servers. For a password add,
 * passwordAccount picks the port and outgoingPorts then reads it back from the finished record.
 * Nothing is kept between calls, and address lookups normalise both sides before comparing.
 */
#include "services/state/AccountSetup.h"

#include "core/base/TextSemantics.h"
#include "core/model/MailCredentials.h"

namespace tavix::AccountSetup {

namespace {

// The part before the first at sign, or the whole text when it has none.
QString localPart(const QString &email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // Text that starts with an at sign gives an empty string, since left(0) is empty.
    return at < 0 ? email : email.left(at);
}

} // namespace

ProviderPresets standardPresets(MailProvider provider)
{
    // Only a custom provider gets a fallback port. For the others the optional stays empty, and
    // outgoingPorts then yields a single port.
    return ProviderPresets{.imapHost = imapHost(provider),
                           .smtpHost = smtpHost(provider),
                           .imapPort = imapPort(provider),
                           .pop3Port = 995,
                           .smtpPort = smtpPort(provider),
                           .smtpFallbackPort = provider == MailProvider::custom ? std::optional<quint16>(465)
                                                                                : std::nullopt};
}

QList<quint16> outgoingPorts(const MailAccount &account, const ProviderPresets &presets)
{
    QList<quint16> ports{account.smtpPort};
    // The comparison keeps one port from being tried twice: an account on 587 with fallback 465
    // gives 587, 465, while one already on 465 gives 465 alone.
    if (presets.smtpFallbackPort && *presets.smtpFallbackPort != account.smtpPort)
        ports.append(*presets.smtpFallbackPort);
    return ports;
}

MailAccount passwordAccount(const PasswordEntry &entry, qint64 colorIndex, const ProviderPresets &presets)
{
    // The record has one incoming port, imapPort, for both protocols, so a POP3 entry stores the
    // POP3 preset there.
    const bool pop3 = entry.incomingProtocol == MailIncomingProtocol::pop3;
    // The entry's password is not copied into the record, so the caller has to take it from the
    // entry.
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = entry.email,
                              .displayName = entry.displayName.isEmpty() ? localPart(entry.email) : entry.displayName,
                              .provider = entry.provider,
                              .imapHost = entry.imapHost.isEmpty() ? presets.imapHost : entry.imapHost,
                              .imapPort = pop3 ? presets.pop3Port : presets.imapPort,
                              .smtpHost = entry.smtpHost.isEmpty() ? presets.smtpHost : entry.smtpHost,
                              .smtpPort = presets.smtpPort,
                              .colorIndex = colorIndex,
                              .authMethod = MailAuthMethod::appPassword,
                              .incomingProtocol = entry.incomingProtocol});
}

MailAccount signInAccount(const QString &email, const QString &displayName, MailProvider provider, qint64 colorIndex,
                          const ProviderPresets &presets)
{
    // Normalised before the name is derived, so a fallback name comes from the normalised address
    // here, not from the typed one as in passwordAccount.
    const QString address = MailCredentials::normalizeEmail(email);
    const QString name = text::trimmedWhitespaceAndNewlines(displayName);
    return MailAccount::make({.id = QUuid::createUuid(),
                              .email = address,
                              .displayName = name.isEmpty() ? localPart(address) : name,
                              .provider = provider,
                              .imapHost = presets.imapHost,
                              .imapPort = presets.imapPort,
                              .smtpHost = presets.smtpHost,
                              .smtpPort = presets.smtpPort,
                              .colorIndex = colorIndex,
                              .authMethod = MailAuthMethod::oauth,
                              .incomingProtocol = MailIncomingProtocol::imap});
}

MailAccount convertedToSignIn(MailAccount account, MailProvider provider, const ProviderPresets &presets)
{
    account.provider = provider;
    account.authMethod = MailAuthMethod::oauth;
    // Has to change together with the port below: a POP3 account carries its POP3 port in
    // imapPort, and that must not stay once the protocol is IMAP.
    account.incomingProtocol = MailIncomingProtocol::imap;
    account.imapHost = presets.imapHost;
    account.imapPort = presets.imapPort;
    account.smtpHost = presets.smtpHost;
    account.smtpPort = presets.smtpPort;
    return account;
}

QString outlookAddress(const QString &mailboxOverride, const QString &signedInEmail)
{
    const QString mailbox = text::trimmedWhitespaceAndNewlines(mailboxOverride);
    return MailCredentials::normalizeEmail(mailbox.contains(QLatin1Char('@')) ? mailbox : signedInEmail);
}

std::optional<qsizetype> positionOfAddress(const QList<MailAccount> &accounts, const QString &email)
{
    const QString wanted = MailCredentials::normalizeEmail(email);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        // The stored address is normalised as well, so a record kept in another form still
        // matches.
        if (MailCredentials::normalizeEmail(accounts[i].email) == wanted)
            return i;
    }
    return std::nullopt;
}

std::optional<qsizetype> positionOfId(const QList<MailAccount> &accounts, const QUuid &id)
{
    // The result is a position, so it holds only until the list is reordered or loses an item.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (accounts[i].id == id)
            return i;
    }
    return std::nullopt;
}

QString mismatchSentence(const QString &signedInEmail, const QString &accountEmail, MailProvider signInProvider)
{
    const QString issuer =
        signInProvider == MailProvider::outlook ? QStringLiteral("Microsoft") : QStringLiteral("Google");
    return QStringLiteral("Signed in as ") + MailCredentials::normalizeEmail(signedInEmail)
        + QStringLiteral(", but this account is ") + MailCredentials::normalizeEmail(accountEmail)
        + QStringLiteral(". Sign in with the matching ") + issuer + QStringLiteral(" account.");
}

} // namespace tavix::AccountSetup
