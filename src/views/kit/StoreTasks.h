#pragma once

// Starts a store operation that runs on as a main-thread task; the click that started it returns
// at once and the store reports any failure itself.

#include <QUuid>

namespace tavix {

class MailStore;

namespace StoreTasks {

void sync(MailStore &store);
void syncAccount(MailStore &store, const QUuid &accountId);
void loadOlderMessages(MailStore &store);
void generateDigest(MailStore &store);

} // namespace StoreTasks

} // namespace tavix
