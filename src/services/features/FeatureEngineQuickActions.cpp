#include "services/features/FeatureEngine.h"

namespace tavix {

void FeatureEngine::performQuickAction(QuickAction action, const MailMessage &message)
{
    switch (action) {
    case QuickAction::archive:
        m_state.userArchive({message.id});
        return;
    case QuickAction::deleteMessage:
        m_state.userDelete({message.id});
        return;
    case QuickAction::snooze:
        snooze(message.id, SnoozePreset::tomorrow);
        return;
    case QuickAction::star:
        m_state.toggleStar(message.id);
        return;
    case QuickAction::toggleRead:
        m_state.toggleRead(message.id);
        return;
    case QuickAction::followUp:
        addFollowUp(message, SnoozePreset::tomorrow);
        return;
    }
}

} // namespace tavix
