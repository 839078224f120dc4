/*
 * Requests to load attachments or edit a draft return without effect.
 */
#include "services/MailStore.h"

namespace tavix {

void MailStore::scheduleAttachmentLoad(const QString &) {}
void MailStore::editDraft(const MailMessage &) {}

} // namespace tavix
