#include "core/access/CachedMailHandoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cached_mail_handoff_test {

using namespace tavix;

namespace {

QList<MailMessage> twoMessages()
{
    return {MailMessage{.id = QStringLiteral("a"), .subject = QStringLiteral("First")},
            MailMessage{.id = QStringLiteral("b"), .subject = QStringLiteral("Second")}};
}

} // namespace

// The worker blocks until the caller gives the gathering; what the caller does afterwards (a late
// withdraw as its frame ends) takes nothing back from the worker.
TEST(CachedMailHandoff, AWaitingWorkerGetsTheGatheringGivenLater)
{
    CachedMailHandoff handoff;
    QList<MailMessage> received;
    std::thread worker([&] { received = handoff.wait([] { return false; }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    handoff.give(twoMessages());
    worker.join();
    handoff.withdraw();

    EXPECT_EQ(received, twoMessages());
    EXPECT_EQ(handoff.wait({}), twoMessages());
}

// A caller that ended without a gathering, or a fetch abandoned meanwhile, ends the wait with a
// cancellation, never with an empty list.
TEST(CachedMailHandoff, AWorkerStopsWaitingWhenWithdrawnOrAbandoned)
{
    for (const bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "abandoned" : "withdrawn");
        CachedMailHandoff handoff;
        std::atomic<bool> stop = false;
        bool cancelled = false;
        std::thread worker([&] {
            try {
                handoff.wait([&] { return stop.load(); });
            } catch (const OperationCancelledError &) {
                cancelled = true;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (abandoned)
            stop = true;
        else
            handoff.withdraw();
        worker.join();
        EXPECT_TRUE(cancelled);
        // Given too late: the worker has gone, and nothing revives the handoff.
        handoff.give(twoMessages());
        if (!abandoned) {
            EXPECT_THROW(handoff.wait({}), OperationCancelledError);
        }
    }
}

} // namespace cached_mail_handoff_test
