/*
 * Pins down the timing and banner text that AutoSyncRules computes, using plain calls with literal
 * inputs and no clock, store or server. Minutes become a sync interval, the previous wait and the
 * length of the last connection become the next retry wait, and up to three optional texts become
 * one banner.
 */
#include "services/sync/AutoSyncRules.h"

#include <gmock/gmock.h>

namespace auto_sync_rules_test {

using namespace tavix;
using namespace std::chrono_literals;
using testing::ElementsAre;

TEST(AutoSyncRules, TheIntervalIsAtLeastAMinute)
{
    EXPECT_EQ(AutoSyncRules::autoSyncInterval(0), Clock::Duration(60s));
    EXPECT_EQ(AutoSyncRules::autoSyncInterval(-4), Clock::Duration(60s));
    EXPECT_EQ(AutoSyncRules::autoSyncInterval(1), Clock::Duration(60s));
    EXPECT_EQ(AutoSyncRules::autoSyncInterval(5), Clock::Duration(300s));
}

TEST(AutoSyncRules, WatcherWaitsDoubleFromFiveUpToFiveMinutesAndStartOverAfterALongConnection)
{
    QList<double> waits;
    double wait = AutoSyncRules::idleFirstRetrySeconds;
    // The wait is doubled before it is recorded, so the first entry is 10 rather than 5; after 160
    // the double would be 320, which the cap turns into 300.
    for (int attempt = 0; attempt < 8; ++attempt)
        waits.append(wait = AutoSyncRules::nextIdleRetrySeconds(wait, 0.5));
    EXPECT_THAT(waits, ElementsAre(10, 20, 40, 80, 160, 300, 300, 300));

    EXPECT_EQ(AutoSyncRules::nextIdleRetrySeconds(300, 121), 5);
    EXPECT_EQ(AutoSyncRules::nextIdleRetrySeconds(40, 120), 80) << "exactly 120 seconds counts as short";
}

TEST(AutoSyncRules, TheInboxSyncBannerJoinsNoteAndProblemAfterTheProtectedFileText)
{
    const QString note = QStringLiteral("The mailbox was reset.");
    const QString problem = QStringLiteral("Mail sync timed out.");
    EXPECT_EQ(AutoSyncRules::inboxSyncBanner(QStringLiteral("Work"), note, problem, std::nullopt),
              QStringLiteral("Work: The mailbox was reset. Mail sync timed out."));
    EXPECT_EQ(AutoSyncRules::inboxSyncBanner(QStringLiteral("Work"), std::nullopt, problem,
                                             QStringLiteral("messages.json could not be read.")),
              QStringLiteral("messages.json could not be read.\n\nWork: Mail sync timed out."));
    // The protected file text alone makes no banner: with neither note nor problem the result is
    // nullopt.
    EXPECT_EQ(AutoSyncRules::inboxSyncBanner(QStringLiteral("Work"), std::nullopt, std::nullopt,
                                             QStringLiteral("messages.json could not be read.")),
              std::nullopt);
}

} // namespace auto_sync_rules_test
