#pragma once

// Microsoft sign-in for Outlook accounts (the "common" tenant). Client settings and errors:
// core/OAuthProviderSettings.h.

#include "core/model/MailAuthModels.h"
#include "core/oauth/OAuthProviderSettings.h"

#include <QCoroTask>

#include <stop_token>

namespace tavix::MicrosoftOAuth {

// The browser sign-in; the new record (address lower-cased) for the caller to store. Fails with
// MicrosoftOAuthError (GoogleOAuthError::listenerFailed when the listener cannot start), or
// MailClientError::networkUnavailable when the token endpoint is unreachable. Requesting `stop`
// cancels it with userCancelled.
QCoro::Task<OAuthTokenSet> signIn(std::stop_token stop = {});
// The record while its access token has more than 60 seconds to run, else refresh(). Writes nothing.
QCoro::Task<OAuthTokenSet> validAccessToken(OAuthTokenSet tokens);
QCoro::Task<OAuthTokenSet> refresh(OAuthTokenSet tokens);

} // namespace tavix::MicrosoftOAuth
