/*
 * Words the sign-in methods and stores, reads and compares the tokens of an OAuth sign-in.
 * toJson() writes both tokens in readable form, so its result needs the same care as the tokens.
 */
#include "core/model/MailAuthModels.h"

#include "core/base/RecordComparison.h"
#include "core/base/StoredJson.h"

namespace tavix {

// Says Google whoever issued the sign-in; MailAccount::signInLabel() handles Outlook before it
// calls this.
QString label(MailAuthMethod method)
{
    return method == MailAuthMethod::oauth ? QStringLiteral("Google sign-in") : QStringLiteral("App password");
}

QJsonObject OAuthTokenSet::toJson() const
{
    return json::Writer()
        .set(QStringLiteral("accessToken"), accessToken)
        .set(QStringLiteral("refreshToken"), refreshToken)
        .set(QStringLiteral("expiry"), expiry)
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("scope"), scope)
        .object();
}

OAuthTokenSet OAuthTokenSet::fromJson(const QJsonValue &value)
{
    const json::Reader reader = json::Reader::of(value, QStringLiteral("tokens"));
    OAuthTokenSet tokens;
    tokens.accessToken = reader.requiredString(QStringLiteral("accessToken"));
    tokens.refreshToken = reader.requiredString(QStringLiteral("refreshToken"));
    // Only read, not compared with the current time: an expired set loads like any other, and its
    // user has to check.
    tokens.expiry = reader.requiredDate(QStringLiteral("expiry"));
    tokens.email = reader.requiredString(QStringLiteral("email"));
    tokens.scope = reader.requiredString(QStringLiteral("scope"));
    return tokens;
}

bool operator==(const OAuthTokenSet &a, const OAuthTokenSet &b)
{
    using record::sameText;
    return sameText(a.accessToken, b.accessToken) && sameText(a.refreshToken, b.refreshToken)
        && a.expiry == b.expiry && sameText(a.email, b.email) && sameText(a.scope, b.scope);
}

} // namespace tavix
