#include "core/oauth/GoogleOAuth.h"

#include "core/oauth/OAuthSignIn.h"
#include "core/oauth/OAuthTokens.h"

namespace tavix::GoogleOAuth {

QCoro::Task<OAuthTokenSet> signIn(std::stop_token stop)
{
    co_return co_await OAuthSignIn::signIn(OAuthProvider::google, std::move(stop));
}

QCoro::Task<OAuthTokenSet> validAccessToken(OAuthTokenSet tokens)
{
    co_return co_await OAuthTokens::validAccessToken(OAuthProvider::google, std::move(tokens));
}

QCoro::Task<OAuthTokenSet> refresh(OAuthTokenSet tokens)
{
    co_return co_await OAuthTokens::refresh(OAuthProvider::google, std::move(tokens));
}

} // namespace tavix::GoogleOAuth
