#include "views/kit/StoreTasks.h"

#include "services/messageai/MessageAIEngine.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"
#include "services/workspace/AskInboxController.h"

#include <QPointer>

namespace tavix {

namespace {

QCoro::Task<void> awaitSync(QPointer<MailStore> store)
{
    if (store)
        co_await store->syncEngine().sync();
}

QCoro::Task<void> awaitAccountSync(QPointer<MailStore> store, QUuid accountId)
{
    if (store)
        co_await store->syncEngine().syncAccount(accountId);
}

QCoro::Task<void> awaitOlderMail(QPointer<MailStore> store)
{
    if (store)
        co_await store->syncEngine().loadOlderMessages();
}

QCoro::Task<void> awaitAnswer(QPointer<MailStore> store, QString question, QPointer<AskInboxController> controller)
{
    if (store && controller)
        co_await store->answerAskInbox(question, *controller);
}

QCoro::Task<void> awaitDigest(QPointer<MailStore> store)
{
    if (store)
        co_await store->messageAI().generateDigest();
}

} // namespace

void StoreTasks::askInbox(MailStore &store, const QString &question, AskInboxController &controller)
{
    awaitAnswer(&store, question, &controller);
}

void StoreTasks::generateDigest(MailStore &store)
{
    awaitDigest(&store);
}

void StoreTasks::sync(MailStore &store)
{
    awaitSync(&store);
}

void StoreTasks::syncAccount(MailStore &store, const QUuid &accountId)
{
    awaitAccountSync(&store, accountId);
}

void StoreTasks::loadOlderMessages(MailStore &store)
{
    awaitOlderMail(&store);
}

} // namespace tavix
