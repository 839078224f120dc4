#include "services/MailStore.h"

// Members that other engines define; the smallest bodies until they land.

namespace tavix {

void MailStore::permanentlyDeleteMessage(const QString &) {}

} // namespace tavix
