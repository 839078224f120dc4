#include "services/store/MailStore.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <memory>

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

// The start-up sync writes one account after another: each write changes conversations while a
// warm-up's build runs. That build is left to end and one more is made from the array as the burst
// left it, not one per change, each over a copy of its own.
TEST(MailStoreThreadWarm, ABurstOfChangesWhileABuildRunsCostsOneMoreBuild)
{
    MailStore store(nullptr, [] { return now; });
    std::atomic<int> builds = 0;
    QSemaphore held;
    store.setThreadWarmBuildHook([&] {
        if (builds.fetch_add(1) == 0)
            held.acquire();
    });
    QList<MailMessage> messages{mail("a", "<a@x>")};
    store.setMessages(messages);
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds.load() == 1; }, 10000));
    for (int reply = 0; reply < 10; ++reply) {
        const QByteArray id = QByteArray("r") + QByteArray::number(reply);
        const QByteArray messageId = QByteArray("<") + id + QByteArray("@x>");
        messages.prepend(mail(id.constData(), messageId.constData(), "<a@x>"));
        store.setMessages(messages);
        // Each change gets its turn, as the sync's writes do.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(builds.load(), 1);
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.hasThreadIndex(); }, 10000));
    EXPECT_EQ(builds.load(), 2);
    EXPECT_EQ(store.ensureThreadIndex(), MailThreadIndex::build(store.messages()));

    // The owner gone while a build is held: the build ends on the worker and lands nowhere.
    struct Held {
        std::atomic<bool> started = false;
        std::atomic<bool> ended = false;
        QSemaphore release;
    };
    const auto hold = std::make_shared<Held>();
    auto gone = std::make_unique<MailStore>(nullptr, [] { return now; });
    gone->setThreadWarmBuildHook([hold] {
        hold->started = true;
        hold->release.acquire();
        hold->ended = true;
    });
    gone->setMessages(messages);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold->started.load(); }, 10000));
    gone.reset();
    hold->release.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return hold->ended.load(); }, 10000));
}

} // namespace

} // namespace mail_store_thread_warm_test
