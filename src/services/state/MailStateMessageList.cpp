/*
 * Flips the list between two densities; any value other than compact turns into compact.
 */
#include "services/state/MailState.h"

namespace tavix {

void MailState::toggleListDensity()
{
    setListDensity(m_listDensity == MessageListDensity::compact ? MessageListDensity::comfortable
                                                                : MessageListDensity::compact);
}

} // namespace tavix
