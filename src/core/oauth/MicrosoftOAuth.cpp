/*
 * Binds the shared sign-in and token functions to Microsoft: each coroutine passes
 * OAuthProvider::microsoft, moves its argument on and awaits the shared function, so results and
 * exceptions reach the caller unchanged and nothing is kept here.
 */
#include "core/oauth/MicrosoftOAuth.h"

#include "core/oauth/OAuthSignIn.h"
#include "core/oauth/OAuthTokens.h"

namespace tavix::MicrosoftOAuth {

QCoro::Task<OAuthTokenSet> signIn(std::stop_token stop)
{
    co_return co_await OAuthSignIn::signIn(OAuthProvider::microsoft, std::move(stop));
}

QCoro::Task<OAuthTokenSet> validAccessToken(OAuthTokenSet tokens)
{
    co_return co_await OAuthTokens::validAccessToken(OAuthProvider::microsoft, std::move(tokens));
}

QCoro::Task<OAuthTokenSet> refresh(OAuthTokenSet tokens)
{
    co_return co_await OAuthTokens::refresh(OAuthProvider::microsoft, std::move(tokens));
}

} // namespace tavix::MicrosoftOAuth
