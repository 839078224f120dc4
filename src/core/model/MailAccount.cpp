/*
 * Supplies each provider's servers, ports and wording, and builds, repairs, stores and compares
 * account records. make() fills in settings that were left out, while fromJson() takes stored ones
 * as they are, blank hosts and zero ports included. Such gaps can be closed in two ways: the
 * resolved host methods fall back for one lookup and leave the record alone, and
 * repairingServerSettings() returns a copy with the gaps filled. Equality and hashing work on the
 * stored values, not the resolved ones.
 */
#include "core/model/MailAccount.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"
#include "core/base/TextSemantics.h"

namespace tavix {
namespace {

// The providers' published server names for mail clients. Configuration, kept in one place.
struct ProviderServers {
    // The views point at string literals, which live as long as the program, so the table can be
    // constexpr; callers get QString copies.
    MailProvider provider;
    QStringView imapHost;
    QStringView smtpHost;
};

// `custom` has no row on purpose. Any other provider added without one would get empty hosts in
// the same way.
constexpr std::array<ProviderServers, 4> providerServerTable{{
    {MailProvider::gmail, u"imap.gmail.com", u"smtp.gmail.com"},
    {MailProvider::outlook, u"outlook.office365.com", u"smtp.office365.com"},
    {MailProvider::icloud, u"imap.mail.me.com", u"smtp.mail.me.com"},
    {MailProvider::yahoo, u"imap.mail.yahoo.com", u"smtp.mail.yahoo.com"},
}};

// Also handed out through appleAccountSiteHost(), so the setup note and the iCloud sign-in error
// name the same site.
constexpr QStringView appleAccountSite = u"appleid.apple.com";
constexpr QStringView googleAppPasswordsPage = u"myaccount.google.com/apppasswords";
constexpr QStringView yahooSignInSite = u"login.yahoo.com";

// Returns a pointer into the static table, valid for the whole run, or null when the provider has
// no row; callers must test it.
const ProviderServers *serversOf(MailProvider provider)
{
    for (const ProviderServers &servers : providerServerTable) {
        if (servers.provider == provider)
            return &servers;
    }
    return nullptr; // custom
}

// Spaces and line breaks alone count as blank, so a host of "  " is treated like one never
// entered.
bool isBlank(const QString &text)
{
    return text::trimmedWhitespaceAndNewlines(text).isEmpty();
}

} // namespace

QString label(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
        return QStringLiteral("Gmail");
    case MailProvider::outlook:
        return QStringLiteral("Outlook");
    case MailProvider::icloud:
        return QStringLiteral("iCloud");
    case MailProvider::yahoo:
        return QStringLiteral("Yahoo");
    case MailProvider::custom:
        return QStringLiteral("Other IMAP");
    }
    return QString();
}

QString symbolName(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
        return QStringLiteral("envelope.badge.fill");
    case MailProvider::outlook:
        return QStringLiteral("envelope.badge.shield.half.filled");
    case MailProvider::icloud:
        return QStringLiteral("icloud.fill");
    case MailProvider::yahoo:
        return QStringLiteral("envelope.open.fill");
    case MailProvider::custom:
        return QStringLiteral("server.rack");
    }
    return QString();
}

QString imapHost(MailProvider provider)
{
    const ProviderServers *servers = serversOf(provider);
    return servers ? servers->imapHost.toString() : QString();
}

QString smtpHost(MailProvider provider)
{
    const ProviderServers *servers = serversOf(provider);
    return servers ? servers->smtpHost.toString() : QString();
}

quint16 imapPort(MailProvider)
{
    // The standard port for IMAP over TLS, the same for every provider, `custom` included. The
    // incoming protocol plays no part here, so this is not a port for POP3.
    return 993;
}

// 465 is the port for mail submission inside TLS from the first byte; 587 is the submission port
// where a session commonly starts in plain text and upgrades with STARTTLS.
// repairingServerSettings() makes the same split in its own code, so a change here belongs there
// too.
quint16 smtpPort(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
    case MailProvider::yahoo:
        return 465;
    case MailProvider::outlook:
    case MailProvider::icloud:
    case MailProvider::custom:
        return 587;
    }
    return 587;
}

QString appleAccountSiteHost()
{
    return appleAccountSite.toString();
}

std::optional<QString> setupNote(MailProvider provider)
{
    switch (provider) {
    case MailProvider::gmail:
        return QStringLiteral("Sign in with Google for Gmail IMAP/SMTP (recommended), or use a Google App Password from ")
            + googleAppPasswordsPage + u'.';
    case MailProvider::outlook:
        return QStringLiteral("Use your Outlook password, or an app password if your account requires it.");
    case MailProvider::icloud:
        return QStringLiteral("Use an app-specific password from ") + appleAccountSite
            + QStringLiteral(" \u2192 Sign-In and Security \u2192 App-Specific Passwords.");
    case MailProvider::yahoo:
        return QStringLiteral("Use a Yahoo app password from ") + yahooSignInSite
            + QStringLiteral(" \u2192 Account Security \u2192 Generate app password.");
    case MailProvider::custom:
        return QStringLiteral("Enter your IMAP email address and password.");
    }
    // Reached only by a value outside the enum, as each case above returns a text.
    return std::nullopt;
}

MailAccount MailAccount::make(Fields fields)
{
    MailAccount account;
    account.id = fields.id;
    account.email = text::lowercased(fields.email);
    account.displayName = std::move(fields.displayName);
    account.provider = fields.provider;
    // The `tavix::` prefix is needed: inside the class the plain name means the member and hides
    // the function. value_or() replaces only an absent value, so an empty host or a port of 0 that
    // the caller did pass is kept.
    account.imapHost = fields.imapHost.value_or(tavix::imapHost(fields.provider));
    account.imapPort = fields.imapPort.value_or(tavix::imapPort(fields.provider));
    account.smtpHost = fields.smtpHost.value_or(tavix::smtpHost(fields.provider));
    account.smtpPort = fields.smtpPort.value_or(tavix::smtpPort(fields.provider));
    account.colorIndex = fields.colorIndex;
    // The default does not depend on the provider; an account that signs in through the browser
    // must be given oauth explicitly.
    account.authMethod = fields.authMethod.value_or(MailAuthMethod::appPassword);
    account.incomingProtocol = fields.incomingProtocol;
    return account;
}

QString MailAccount::signInLabel() const
{
    // label() words every oauth sign-in as Google's, so Outlook has to be caught first. Outlook
    // with an app password goes on to label() and reads "App password".
    if (authMethod == MailAuthMethod::oauth && provider == MailProvider::outlook)
        return QStringLiteral("Microsoft sign-in");
    return label(authMethod);
}

// Works on a trimmed copy, so " mail.example.org " connects to "mail.example.org" while the record
// keeps its spaces. For `custom` there is nothing to fall back on, and a blank host gives an empty
// result that callers must expect.
QString MailAccount::resolvedIMAPHost() const
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(imapHost);
    return trimmed.isEmpty() ? tavix::imapHost(provider) : trimmed;
}

QString MailAccount::resolvedSMTPHost() const
{
    const QString trimmed = text::trimmedWhitespaceAndNewlines(smtpHost);
    return trimmed.isEmpty() ? tavix::smtpHost(provider) : trimmed;
}

MailAccount MailAccount::repairingServerSettings() const
{
    // All changes go to the copy. A host with text in it is left exactly as it is, surrounding
    // spaces included, because only the resolved host methods trim.
    MailAccount repaired = *this;
    if (isBlank(repaired.imapHost))
        repaired.imapHost = tavix::imapHost(provider);
    if (isBlank(repaired.smtpHost))
        repaired.smtpHost = tavix::smtpHost(provider);
    // A POP3 account's incoming port is its own: 993 would send POP3 to an IMAP port.
    if (repaired.imapPort == 0)
        repaired.imapPort = isPOP3() ? defaultPort(MailIncomingProtocol::pop3) : quint16(993);
    // Zero stands for a port that was never set; any other number is taken as the user's choice. A
    // Yahoo account with 0 gets 465, an iCloud one 587.
    if (repaired.smtpPort == 0)
        repaired.smtpPort = (provider == MailProvider::gmail || provider == MailProvider::yahoo) ? 465 : 587;
    return repaired;
}

// The key names are the stored format: they must stay in step with fromJson(), or saved accounts
// stop loading.
QJsonObject MailAccount::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("displayName"), displayName)
        .set(QStringLiteral("provider"), rawValue(provider))
        .set(QStringLiteral("imapHost"), imapHost)
        .set(QStringLiteral("imapPort"), int(imapPort))
        .set(QStringLiteral("smtpHost"), smtpHost)
        .set(QStringLiteral("smtpPort"), int(smtpPort))
        .set(QStringLiteral("colorIndex"), colorIndex)
        .set(QStringLiteral("authMethod"), rawValue(authMethod))
        .set(QStringLiteral("incomingProtocol"), rawValue(incomingProtocol))
        .object();
}

// Required keys are read one after another and the first bad one throws, so a caller never
// receives a half-filled account.
MailAccount MailAccount::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("account"));
    MailAccount account;
    account.id = reader.requiredUuid(QStringLiteral("id"));
    account.email = reader.requiredString(QStringLiteral("email"));
    account.displayName = reader.requiredString(QStringLiteral("displayName"));
    account.provider = reader.requiredEnum(QStringLiteral("provider"), fromRawValue<MailProvider>);
    account.imapHost = reader.requiredString(QStringLiteral("imapHost"));
    // The limits are the range of quint16; without them 70000 would wrap to 4464 in the cast. Zero
    // is within them, so a record with an unset port still loads and can be repaired afterwards.
    account.imapPort = quint16(reader.requiredInteger(QStringLiteral("imapPort"), 0, 65535));
    account.smtpHost = reader.requiredString(QStringLiteral("smtpHost"));
    account.smtpPort = quint16(reader.requiredInteger(QStringLiteral("smtpPort"), 0, 65535));
    account.colorIndex = reader.requiredInteger(QStringLiteral("colorIndex"));
    // Files from before these fields existed, or with values this version does not know, still load.
    const QJsonValue method = reader.object().value(QStringLiteral("authMethod"));
    // toString() turns a missing key or a value that is not a string into text that names no
    // method, so both end in the fallback just as an unknown name does.
    account.authMethod = fromRawValue<MailAuthMethod>(method.toString()).value_or(MailAuthMethod::appPassword);
    const QJsonValue protocol = reader.object().value(QStringLiteral("incomingProtocol"));
    account.incomingProtocol =
        fromRawValue<MailIncomingProtocol>(protocol.toString()).value_or(MailIncomingProtocol::imap);
    return account;
}

// Hosts and ports are compared as stored, so an account differs from its repaired copy whenever a
// setting was filled in.
bool operator==(const MailAccount &a, const MailAccount &b)
{
    using record::sameText;
    return a.id == b.id && sameText(a.email, b.email) && sameText(a.displayName, b.displayName)
        && a.provider == b.provider && sameText(a.imapHost, b.imapHost) && a.imapPort == b.imapPort
        && sameText(a.smtpHost, b.smtpHost) && a.smtpPort == b.smtpPort && a.colorIndex == b.colorIndex
        && a.authMethod == b.authMethod && a.incomingProtocol == b.incomingProtocol;
}

// Takes in every field that operator== compares, so an account used as a hash key must not be
// edited while it is in the container.
size_t qHash(const MailAccount &account, size_t seed)
{
    return record::Hasher(seed)
        .add(account.id)
        .add(account.email)
        .add(account.displayName)
        .add(account.provider)
        .add(account.imapHost)
        .add(qint64(account.imapPort))
        .add(account.smtpHost)
        .add(qint64(account.smtpPort))
        .add(account.colorIndex)
        .add(account.authMethod)
        .add(account.incomingProtocol)
        .result();
}

} // namespace tavix
