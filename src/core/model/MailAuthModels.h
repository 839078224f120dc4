#pragma once

// How an account signs in, and the credential one connection signs in with.

#include "core/base/Date.h"
#include "core/base/RawValueEnum.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>

namespace tavix {

enum class MailAuthMethod { oauth, appPassword };

template <>
struct RawValues<MailAuthMethod> {
    static constexpr bool listable = false;
    static constexpr std::array<std::pair<MailAuthMethod, QStringView>, 2> cases{{
        {MailAuthMethod::oauth, u"oauth"},
        {MailAuthMethod::appPassword, u"appPassword"},
    }};
};

// What the account screens call a sign-in method.
QString label(MailAuthMethod method);

// An OAuth access token or a password, handed unchanged to the sign-in of one session. It holds a
// secret, so it has no text form of its own.
class MailAuthSession {
public:
    enum class Kind { oauth, password };

    static MailAuthSession oauth(QString accessToken) { return MailAuthSession(Kind::oauth, std::move(accessToken)); }
    static MailAuthSession password(QString password) { return MailAuthSession(Kind::password, std::move(password)); }

    Kind kind() const { return m_kind; }
    // The access token of an OAuth session, the password of a password session.
    const QString &secret() const { return m_secret; }

    friend bool operator==(const MailAuthSession &, const MailAuthSession &) = default;

private:
    MailAuthSession(Kind kind, QString secret) : m_kind(kind), m_secret(std::move(secret)) {}

    Kind m_kind;
    QString m_secret;
};

// The tokens of one OAuth sign-in (Google's or Microsoft's), kept in the secrets store as JSON text.
struct OAuthTokenSet {
    QString accessToken{};
    QString refreshToken{};
    Date expiry{};
    QString email{}; // the account the tokens belong to
    QString scope{};

    QJsonObject toJson() const;
    // Every key is required; throws StoredFormError naming the key.
    static OAuthTokenSet fromJson(const QJsonValue &value);

    friend bool operator==(const OAuthTokenSet &a, const OAuthTokenSet &b);
};

} // namespace tavix
