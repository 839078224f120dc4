/*
 * Gives scheduleBodyPrefetch an empty body, so calling it changes nothing.
 */
#include "services/MailStore.h"

namespace tavix {

void MailStore::scheduleBodyPrefetch() {}

} // namespace tavix
