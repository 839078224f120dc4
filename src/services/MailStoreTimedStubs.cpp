/*
 * Gives userArchive and userDelete empty bodies that ignore their ids.
 */
#include "services/MailStore.h"

namespace tavix {

void MailStore::userArchive(const QStringList &) {}

void MailStore::userDelete(const QStringList &) {}

} // namespace tavix
