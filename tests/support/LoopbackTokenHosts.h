#pragma once

#include "core/oauth/OAuthProviderSettings.h"

#include <QString>

namespace tavix::test {

// While it lives, access tokens of Gmail and Outlook accounts may go to servers on 127.0.0.1, so a
// scripted or local server can play the provider's mail server.
class LoopbackTokenHosts {
public:
    LoopbackTokenHosts()
    {
        OAuthTestOverrides overrides;
        overrides.tokenHosts = {QStringLiteral("127.0.0.1")};
        OAuthProviderSettings::setTestOverrides(std::move(overrides));
    }
    ~LoopbackTokenHosts() { OAuthProviderSettings::clearTestOverrides(); }
    LoopbackTokenHosts(const LoopbackTokenHosts &) = delete;
    LoopbackTokenHosts &operator=(const LoopbackTokenHosts &) = delete;
};

} // namespace tavix::test
