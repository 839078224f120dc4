/*
 * Defines printMessage with an empty body, so calling it does nothing.
 */
#include "services/state/MailState.h"

namespace tavix {

void MailState::printMessage(const MailMessage &) {}

} // namespace tavix
