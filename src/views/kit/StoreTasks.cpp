#include "views/kit/StoreTasks.h"

#include "services/messageai/MessageAIEngine.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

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

QCoro::Task<void> awaitDigest(QPointer<MailStore> store)
{
    if (store)
        co_await store->messageAI().generateDigest();
}

} // namespace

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
