#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_thread_warm_test {

using namespace tavix;

namespace {

const Date now = Date::fromReferenceSeconds(800000000);

MailMessage mail(const char *id, const char *messageId, const char *inReplyTo = nullptr)
{
    MailMessage m;
    m.id = QString::fromLatin1(id);
    m.accountId = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));
    m.internetMessageId = QString::fromLatin1(messageId);
    if (inReplyTo)
        m.inReplyTo = QString::fromLatin1(inReplyTo);
    m.fromEmail = QStringLiteral("ada@example.org");
    m.subject = QStringLiteral("Plans");
    m.date = now;
    return m;
}

// A VIP edit changes what the list shows but no conversation: the index warming on a worker must
// still land, or the first conversation opened builds it on the main thread.
TEST(MailStoreThreadWarm, AVIPChangeLeavesTheWarmUpRunning)
{
    MailStore store(nullptr, [] { return now; });
    store.setMessages({mail("b", "<b@x>", "<a@x>"), mail("a", "<a@x>")});
    const qint64 generation = store.listGeneration();
    store.setVipSenders({QStringLiteral("ada@example.org")});
    EXPECT_GT(store.listGeneration(), generation);
    EXPECT_TRUE(QTest::qWaitFor([&store] { return store.hasThreadIndex(); }, 10000));

    // A change of structure still calls off a warm-up started before it, and starts its own.
    store.setMessages({mail("a", "<a@x>")});
    EXPECT_FALSE(store.hasThreadIndex());
    EXPECT_TRUE(QTest::qWaitFor([&store] { return store.hasThreadIndex(); }, 10000));
}

} // namespace

} // namespace mail_store_thread_warm_test
