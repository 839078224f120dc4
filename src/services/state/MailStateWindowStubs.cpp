#include "services/state/MailState.h"

// Members the window calls whose real bodies belong to other parts of the store. Each body here is
// the least that keeps the window usable until the real one replaces it.

namespace tavix {

void MailState::openAppSettings()
{
    setShowAppSettings(true);
}

void MailState::openAccountSettings(const QUuid &accountId)
{
    setAccountSettingsId(accountId);
}

void MailState::openDigest()
{
    setShowDigest(true);
}
void MailState::unsubscribe(const MailMessage &) {}
void MailState::openInTarnBot(const MailMessage &, std::optional<QString>) {}
void MailState::beginTarnBotDispatch(const MailMessage &, std::optional<QString>) {}

} // namespace tavix
