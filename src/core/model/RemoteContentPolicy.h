#pragma once

#include "core/model/MailModels.h"

namespace tavix::RemoteContentPolicy {

// Remote images and styles in mail always load; nothing is blocked.
inline bool shouldBlock(const MailMessage &)
{
    return false;
}

} // namespace tavix::RemoteContentPolicy
