#include "services/MailStore.h"

// Members the window calls whose real bodies belong to other parts of the store. Each body here is
// the least that keeps the window usable until the real one replaces it.

namespace tavix {

void MailStore::openAppSettings()
{
    setShowAppSettings(true);
}

void MailStore::openAccountSettings(const QUuid &accountId)
{
    setAccountSettingsId(accountId);
}

void MailStore::openDigest() {}
void MailStore::unsubscribe(const MailMessage &) {}
void MailStore::openInTarnBot(const MailMessage &, std::optional<QString>) {}
void MailStore::beginTarnBotDispatch(const MailMessage &, std::optional<QString>) {}
void MailStore::beginAddToCalendar(const MailMessage &, std::optional<QString>) {}

} // namespace tavix
