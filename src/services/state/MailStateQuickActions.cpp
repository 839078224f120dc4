/*
 * Maps each quick action on a message to the store operation behind it. Archive and delete take a
 * set of ids, so the message goes in as a set of one; snooze and follow-up use the tomorrow
 * preset.
 */
#include "services/state/MailState.h"

namespace tavix {

void MailState::performQuickAction(QuickAction action, const MailMessage &message)
{
    switch (action) {
    case QuickAction::archive:
        userArchive({message.id});
        return;
    case QuickAction::deleteMessage:
        userDelete({message.id});
        return;
    case QuickAction::snooze:
        snooze(message.id, SnoozePreset::tomorrow);
        return;
    case QuickAction::star:
        toggleStar(message.id);
        return;
    case QuickAction::toggleRead:
        toggleRead(message.id);
        return;
    case QuickAction::followUp:
        addFollowUp(message, SnoozePreset::tomorrow);
        return;
    }
}

} // namespace tavix
