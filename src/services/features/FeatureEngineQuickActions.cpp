/*
 * Routes one quick action on one message to the action engine, or to this engine's own snooze and
 * follow-up methods.
 */
#include "services/features/FeatureEngine.h"

namespace tavix {

void FeatureEngine::performQuickAction(QuickAction action, const MailMessage &message)
{
    switch (action) {
    case QuickAction::archive:
        m_actions.userArchive({message.id});
        return;
    case QuickAction::deleteMessage:
        m_actions.userDelete({message.id});
        return;
    case QuickAction::snooze:
        snooze(message.id, SnoozePreset::tomorrow);
        return;
    case QuickAction::star:
        m_actions.toggleStar(message.id);
        return;
    case QuickAction::toggleRead:
        m_actions.toggleRead(message.id);
        return;
    case QuickAction::followUp:
        // Takes the whole message, not its id, so a reminder can be set even when the message is
        // not cached.
        addFollowUp(message, SnoozePreset::tomorrow);
        return;
    }
}

} // namespace tavix
