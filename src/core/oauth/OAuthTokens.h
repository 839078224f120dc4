#pragma once

// The token side of Google and Microsoft sign-in: exchanging an authorization code for a token
// record, refreshing the access token from 60 seconds before it expires, and the one form POST to
// a provider's token endpoint. Everything runs as coroutines on the main thread's event loop.
//
// Failures: OAuthError (tokenExchangeFailed, missingRefreshToken, missingEmail, and userCancelled
// when a sign-in is stopped during its code exchange); a token request that never got an HTTP
// answer (no network, time-out, TLS) is MailClientError::networkUnavailable, so a sync that cannot
// refresh offline reports being offline rather than a broken sign-in.

#include "core/model/MailAuthModels.h"
#include "core/oauth/OAuthProviderSettings.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <stop_token>
#include <utility>

namespace tavix {

// True from 60 seconds before the access token's expiry on.
bool isExpired(const OAuthTokenSet &tokens, Date now);

namespace OAuthTokens {

using Form = QList<std::pair<QString, QString>>;

// The record itself while it is not expired (no request is made), otherwise refresh().
QCoro::Task<OAuthTokenSet> validAccessToken(OAuthProvider provider, OAuthTokenSet tokens);
// The same at the issuer of the account's mail service: Google for Gmail, Microsoft for Outlook.
// An OAuth account of any other service fails with MailClientError::authenticationFailed, so no
// token is ever sent to another provider.
QCoro::Task<OAuthTokenSet> validAccessTokenFor(MailProvider provider, OAuthTokenSet tokens);
// A copy with a new access token and expiry; the refresh token is replaced only when the reply
// carries a new one; the address and scope never change.
QCoro::Task<OAuthTokenSet> refresh(OAuthProvider provider, OAuthTokenSet tokens);
// The first record of a sign-in; `redirectURI` exactly as sent in the authorization request.
QCoro::Task<OAuthTokenSet> exchangeCode(OAuthProvider provider, QString code, QString verifier,
                                            QString redirectURI, std::stop_token stop = {});

// One POST of a form to the provider's token endpoint (30-second limit); the reply's JSON object,
// or an empty one when the body is not a JSON object. A status outside 2xx fails with
// tokenExchangeFailed carrying tokenError() of the reply.
QCoro::Task<QJsonObject> postToken(OAuthProvider provider, Form form, std::stop_token stop = {});
// application/x-www-form-urlencoded: letters, marks, digits and "-._~" stay, every other
// character becomes %XX per UTF-8 byte.
QString encodeForm(const Form &form);
// The text tokenExchangeFailed carries for an error reply: "code: description" or the code alone
// ("unknown_error" when there is none); Google's adds how to supply a client secret when the
// provider complains about one.
QString tokenError(OAuthProvider provider, const QJsonObject &reply);

} // namespace OAuthTokens
} // namespace tavix
