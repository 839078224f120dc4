#pragma once

// Starts a store operation that runs on as a main-thread task; the click that started it returns
// at once and the store reports any failure itself.

#include <QString>
#include <QUuid>

namespace tavix {

class AskInboxController;
class MailStore;

namespace StoreTasks {

void sync(MailStore &store);
void syncAccount(MailStore &store, const QUuid &accountId);
void loadOlderMessages(MailStore &store);
// A question of the Ask-inbox pane; the store fills its turn in the controller's transcript.
void askInbox(MailStore &store, const QString &question, AskInboxController &controller);
void generateDigest(MailStore &store);

} // namespace StoreTasks

} // namespace tavix
