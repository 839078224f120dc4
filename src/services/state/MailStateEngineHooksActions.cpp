#include "services/state/MailState.h"

// A state without the action engine keeps no journal and moves no mail: each of these does nothing.

namespace tavix {

void MailState::markMessageReadOnOpen(const QString &) {}

void MailState::flushAutoArchiveCandidate(const std::optional<QString> &) {}

void MailState::purgeExpiredTrash(Date) {}

std::function<bool()> MailState::journalBeforeCacheWrite()
{
    return {};
}

QSet<QString> MailState::journalMessageIds() const
{
    return {};
}

} // namespace tavix
