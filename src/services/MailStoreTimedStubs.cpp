#include "services/MailStore.h"

namespace tavix {

void MailStore::userArchive(const QStringList &) {}

void MailStore::userDelete(const QStringList &) {}

void MailStore::cancelBodyWork(const QString &) {}

} // namespace tavix
