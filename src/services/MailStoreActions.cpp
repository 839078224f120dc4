#include "services/MailStore.h"

// The mailbox actions and the change journal fill these in; start-up and the field writes call
// them already.

namespace tavix {

void MailStore::migrateTrashTimestampsIfNeeded() {}

void MailStore::purgeExpiredTrash(Date) {}

void MailStore::startTrashMaintenance() {}

void MailStore::flushAutoArchiveCandidate(const std::optional<QString> &) {}

} // namespace tavix
