/*
 * Takes a message to print and returns without touching it.
 */
#include "services/MailStore.h"

namespace tavix {

void MailStore::printMessage(const MailMessage &) {}

} // namespace tavix
