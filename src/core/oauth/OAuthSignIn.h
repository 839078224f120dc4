#pragma once

// The browser sign-in both providers share: OAuth 2.0 for native apps, with a PKCE S256 proof
// (RFC 7636) and a redirect to a loopback listener (RFC 8252). GoogleOAuth::signIn() and
// MicrosoftOAuth::signIn() are this flow for their provider.

#include "core/oauth/LoopbackRedirectServer.h"
#include "core/model/MailAuthModels.h"
#include "core/oauth/OAuthProviderSettings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tavix::OAuthSignIn {

// How long the user has to finish in the browser.
inline constexpr std::chrono::seconds redirectWait{240};

// RFC 4648 base64url without padding.
QString base64URLEncoded(const QByteArray &bytes);
// `count` secure random bytes, base64url-encoded; none when the system could not produce them.
std::optional<QString> randomURLSafeString(qsizetype count);
// The S256 challenge of a verifier: base64url of the SHA-256 of its UTF-8 bytes.
QString codeChallenge(const QString &verifier);

// "http://127.0.0.1:<port>" for Google, "http://localhost:<port>" for Microsoft.
QString redirectURI(OAuthProvider provider, quint16 port);
// The provider's authorization endpoint with the request's nine query items in their order.
QUrl authorizationURL(OAuthProvider provider, const QString &clientID, const QString &redirectURI, const QString &state,
                      const QString &challenge);
// The authorization code of the browser's redirect, or the provider's error: a state that is
// missing or differs, a refusal (access_denied is the user's cancel), or no code.
QString evaluateRedirect(OAuthProvider provider, const RedirectQuery &query, const QString &state);

// One whole sign-in. Stopping `stop` (from any thread) cancels it with the provider's
// userCancelled. The listener is closed on every way out; nothing is stored.
QCoro::Task<OAuthTokenSet> signIn(OAuthProvider provider, std::stop_token stop);

} // namespace tavix::OAuthSignIn
