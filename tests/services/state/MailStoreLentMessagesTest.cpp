// Background jobs (search corpus, thread index, cache write) borrow the message array; a change of
// messages made meanwhile takes it back instead of copying it, and what the jobs were for still
// happens, from the array as it is after the change.
#include "MailActionsFixture.h"

#include "core/store/MessageCache.h"
#include "services/actions/ActionEngine.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_lent_messages_test {

using namespace tavix;
using namespace tavix::test;

namespace {

class MailStoreLentMessages : public MailActionsTest {
protected:
    void SetUp() override
    {
        MailActionsTest::SetUp();
        QList<MailMessage> messages;
        for (qint64 uid = 1; uid <= 40; ++uid)
            messages.append(actionMail(serverId(uid), [](MailMessage &m) { m.unread = true; }));
        // A new array: the corpus build and the thread warm now hold it, waiting for their turn.
        store.setMessages(std::move(messages));
        for (qint64 uid = 1; uid <= 20; ++uid)
            selection.insert(serverId(uid));
        store.setMultiSelectedIds(selection);
    }

    // What the message cache file holds once every queued write has run.
    bool cacheFileShows(const std::function<bool(const MailMessage &)> &wanted) const
    {
        const QList<MailMessage> cached = MessageCache::loadState().messages;
        return cached.size() == 40
            && std::all_of(cached.cbegin(), cached.cend(),
                           [&](const MailMessage &m) { return !selection.contains(m.id) || wanted(m); });
    }

    QSet<QString> selection;
};

} // namespace

TEST_F(MailStoreLentMessages, AChangeWhileJobsHoldTheArrayChangesItInPlaceAndTheJobsStillLand)
{
    const MailMessage *array = store.messages().constData();
    store.actionEngine().bulkMarkRead(false);
    EXPECT_EQ(store.messages().constData(), array); // taken back, not copied
    EXPECT_FALSE(store.message(serverId(1))->unread);

    EXPECT_TRUE(QTest::qWaitFor([&] { return store.searchCorpusReady() && store.hasThreadIndex(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cacheFileShows([](const MailMessage &m) { return !m.unread; }); }, 10000));
}

TEST_F(MailStoreLentMessages, AWriteTakenBackByAChangeWithoutASaveOfItsOwnIsQueuedAgain)
{
    store.actionEngine().bulkMarkRead(false);
    // A single star waits 1.5 s for its own save, which this test's clock never reaches; the
    // write of the bulk change it may have taken back must still reach the file.
    store.actionEngine().toggleStar(serverId(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cacheFileShows([](const MailMessage &m) { return !m.unread; }); }, 10000));

    store.actionEngine().bulkStar(true);
    store.actionEngine().bulkMarkRead(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cacheFileShows([](const MailMessage &m) { return m.unread && m.starred; }); }, 10000));
}

} // namespace mail_store_lent_messages_test
