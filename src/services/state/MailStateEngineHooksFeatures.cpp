#include "services/state/MailState.h"

namespace tavix {

// The state alone has no features engine: the store above fills these in.

void MailState::refreshFollowUps() {}

} // namespace tavix
