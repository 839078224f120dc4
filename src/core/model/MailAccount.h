#pragma once

// One connected mail account and the mail services the client knows. Passwords and tokens are not
// part of the record: they live in the secrets store.

#include "core/model/ColorAsset.h"
#include "core/model/MailAuthModels.h"
#include "core/model/MailModels.h"
#include "core/base/RawValueEnum.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace tavix {

enum class MailProvider { gmail, outlook, icloud, yahoo, custom };

template <>
struct RawValues<MailProvider> {
    static constexpr bool listable = true;
    static constexpr std::array<std::pair<MailProvider, QStringView>, 5> cases{{
        {MailProvider::gmail, u"gmail"},
        {MailProvider::outlook, u"outlook"},
        {MailProvider::icloud, u"icloud"},
        {MailProvider::yahoo, u"yahoo"},
        {MailProvider::custom, u"custom"},
    }};
};

QString label(MailProvider provider);
QString symbolName(MailProvider provider);
// The provider's published servers for mail clients; empty for `custom`, whose servers the user
// enters.
QString imapHost(MailProvider provider);
QString smtpHost(MailProvider provider);
quint16 imapPort(MailProvider provider);
quint16 smtpPort(MailProvider provider);
// The host of Apple's account site, where iCloud app-specific passwords are made.
QString appleAccountSiteHost();
// The sign-in hint shown under the provider while an account is added; every provider has one.
std::optional<QString> setupNote(MailProvider provider);

struct MailAccount {
    QUuid id{};
    QString email{};
    QString displayName{};
    MailProvider provider = MailProvider::custom;
    QString imapHost{}; // the incoming server, IMAP or POP3; may be empty
    quint16 imapPort = 0;
    QString smtpHost{};
    quint16 smtpPort = 0;
    qint64 colorIndex = 0;
    MailAuthMethod authMethod = MailAuthMethod::appPassword;
    MailIncomingProtocol incomingProtocol = MailIncomingProtocol::imap;

    // The arguments of a new account; the servers and the sign-in method may be left out.
    struct Fields {
        QUuid id{};
        QString email{};
        QString displayName{};
        MailProvider provider = MailProvider::custom;
        std::optional<QString> imapHost{};
        std::optional<quint16> imapPort{};
        std::optional<QString> smtpHost{};
        std::optional<quint16> smtpPort{};
        qint64 colorIndex = 0;
        std::optional<MailAuthMethod> authMethod{};
        MailIncomingProtocol incomingProtocol = MailIncomingProtocol::imap;
    };
    // Lower-cases the address (without trimming it) and fills what was left out from the provider.
    // A POP3 account is given its port by the caller (995).
    static MailAccount make(Fields fields);

    // The host every incoming session connects to: `imapHost` trimmed, else the provider's.
    QString resolvedIMAPHost() const;
    // How the account signs in, as its chips say it: a browser sign-in names the provider that
    // issued it, so an Outlook account never claims to be signed in with Google.
    QString signInLabel() const;
    QString resolvedSMTPHost() const;
    // A copy with blank hosts and zero ports filled in; the identity and sign-in are never changed.
    MailAccount repairingServerSettings() const;
    bool isPOP3() const { return incomingProtocol == MailIncomingProtocol::pop3; }
    ColorAsset color() const { return ColorAsset{colorIndex}; }

    // Writes all eleven keys.
    QJsonObject toJson() const;
    // The first nine keys are required (throws StoredFormError naming the key); a missing or unknown
    // `authMethod` reads as appPassword and `incomingProtocol` as imap. Nothing is repaired.
    static MailAccount fromJson(const QJsonValue &value);

    friend bool operator==(const MailAccount &a, const MailAccount &b);
};

size_t qHash(const MailAccount &account, size_t seed = 0);

} // namespace tavix
