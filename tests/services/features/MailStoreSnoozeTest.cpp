// Snoozing hides mail until its wake time and brings it back unread; all of it stays local.
#include "ActionStore.h"
#include <QSignalSpy>
#include <QTest>

#include "core/store/MindfulStore.h"
#include "services/actions/ActionEngine.h"
#include "services/features/FeatureEngine.h"

#include <gmock/gmock.h>

namespace mail_store_snooze_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::IsEmpty;

namespace {

class MailStoreSnooze : public ActionStoreTest {
protected:
    void SetUp() override
    {
        ActionStoreTest::SetUp();
        now = springForwardEve;
        store.setMessages({mail(1), mail(2), mail(3, MailFolder::inbox, [](MailMessage &m) { m.unread = false; })});
    }
};

} // namespace

TEST_F(MailStoreSnooze, SnoozingToAPresetCrossesTheClockChangeAndUndoOnlyClearsTheWakeTime)
{
    store.setSelectedMessageId(actionId(3));
    store.featureEngine().snooze(actionId(3), SnoozePreset::tomorrow);

    EXPECT_EQ(current(actionId(3)).snoozeUntil, springForwardMorning);
    EXPECT_FALSE(store.selectedMessageId().has_value()); // the open message closes
    EXPECT_EQ(toastText(), QStringLiteral("Snoozed until Mar 8, 2026, 8:00\u202FAM"));
    EXPECT_EQ(ToastCenter::shared().current()->actionTitle, QStringLiteral("Undo"));
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(store.snoozedCount(), 1);

    ToastCenter::shared().performAction();
    const MailMessage back = current(actionId(3));
    EXPECT_FALSE(back.snoozeUntil.has_value());
    EXPECT_FALSE(back.unread); // read before, read after
    EXPECT_FALSE(store.selectedMessageId().has_value()); // the selection is not restored
}

TEST_F(MailStoreSnooze, EachPresetGivesItsOwnWakeTime)
{
    const Calendar calendar = store.userCalendar();
    for (const auto &entry : RawValues<SnoozePreset>::cases) {
        store.featureEngine().snooze(actionId(1), entry.first);
        EXPECT_EQ(current(actionId(1)).snoozeUntil, date(entry.first, now, calendar)) << entry.second.toString().toStdString();
    }
}

TEST_F(MailStoreSnooze, SnoozingAnotherMessageLeavesTheOpenOneAndUnknownIdsChangeNothing)
{
    store.setSelectedMessageId(actionId(1));
    store.setMultiSelectedIds({actionId(2), actionId(3)});
    store.featureEngine().snooze(actionId(2), now.addingSeconds(600));
    EXPECT_EQ(store.selectedMessageId(), actionId(1));
    EXPECT_EQ(store.multiSelectedIds(), QSet<QString>{actionId(3)});

    ToastCenter::shared().dismiss();
    const QList<MailMessage> before = store.messages();
    store.featureEngine().snooze(actionId(99), now.addingSeconds(600));
    EXPECT_EQ(store.messages(), before);
    EXPECT_FALSE(ToastCenter::shared().current().has_value());
}

TEST_F(MailStoreSnooze, SnoozingTheSelectionIsOneChangeAndEmptiesTheSelection)
{
    store.setSelectedMessageId(actionId(1));
    store.setMultiSelectedIds({actionId(1), actionId(2), actionId(3)});
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().snoozeSelected(SnoozePreset::tomorrow);

    EXPECT_EQ(changes.size(), 1);
    for (const qint64 uid : {1, 2, 3})
        EXPECT_EQ(current(actionId(uid)).snoozeUntil, springForwardMorning);
    EXPECT_FALSE(store.selectedMessageId().has_value());
    EXPECT_THAT(store.multiSelectedIds(), IsEmpty());
    EXPECT_EQ(toastText(), QStringLiteral("Snoozed 3 until Mar 8, 2026, 8:00\u202FAM"));
    EXPECT_FALSE(ToastCenter::shared().current()->actionTitle.has_value());
}

TEST_F(MailStoreSnooze, TheLoopSleepsFirstAndWakesMailUnreadOnTime)
{
    // Start-up with nothing snoozed starts no loop; the first snooze does.
    store.featureEngine().wakeSnoozed(now);
    store.featureEngine().startSnoozeWake();
    EXPECT_EQ(clock.sleepers(), 0);

    store.featureEngine().snooze(actionId(3), now.addingSeconds(90)); // read before
    store.featureEngine().snooze(actionId(2), now.addingSeconds(-30)); // already past: accepted
    EXPECT_TRUE(current(actionId(2)).snoozeUntil.has_value()); // nothing happens before the first sleep ends

    advance(60s);
    EXPECT_FALSE(current(actionId(2)).snoozeUntil.has_value());
    EXPECT_TRUE(current(actionId(2)).unread);
    EXPECT_TRUE(current(actionId(3)).snoozeUntil.has_value());

    advance(30s); // the wake time itself is not yet a pass
    EXPECT_TRUE(current(actionId(3)).snoozeUntil.has_value());
    advance(30s);
    EXPECT_FALSE(current(actionId(3)).snoozeUntil.has_value());
    EXPECT_TRUE(current(actionId(3)).unread); // read before the snooze, unread after the wake
    EXPECT_THAT(store.actionEngine().pendingMutations(), IsEmpty());
    EXPECT_EQ(clock.sleepers(), 1); // the loop keeps running, alone once the toasts are gone
}

TEST_F(MailStoreSnooze, AWakeTimeEqualToThePassTimeWakes)
{
    store.updateMessage(0, [&](MailMessage &m) { m.snoozeUntil = now; });
    QSignalSpy changes(&store, &MailStore::messagesChanged);
    store.featureEngine().wakeSnoozed(now.addingSeconds(-1));
    EXPECT_EQ(changes.size(), 0);
    store.featureEngine().wakeSnoozed(now);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_FALSE(current(actionId(1)).snoozeUntil.has_value());
}

TEST_F(MailStoreSnooze, ASnoozedOrWokenDavivovCopyIsSavedInItsOwnFile)
{
    MailMessage copy = mail(7, MailFolder::mindful, [](MailMessage &m) { m.id = QStringLiteral("mindful-7A"); });
    store.setMessages({copy, mail(1)});
    store.featureEngine().snooze(copy.id, now.addingSeconds(60));
    const auto storedWake = [] {
        const QList<MailMessage> saved = MindfulStore::load();
        return saved.isEmpty() ? std::optional<Date>() : saved.first().snoozeUntil;
    };
    EXPECT_EQ(storedWake(), now.addingSeconds(60));
    store.featureEngine().wakeSnoozed(now.addingSeconds(60));
    EXPECT_FALSE(storedWake().has_value());
}

} // namespace mail_store_snooze_test
