// The message list's keys and error banner over a store synced from the real Dovecot: letter keys
// pressed in the focused list reach the server through the journal, and a failed sign-in shows its
// sentence above the list for 10 seconds of the test clock.
#include "StoreFlush.h"
#include "StoreServerAccount.h"

#include "platform/Clock.h"
#include "services/actions/ActionEngine.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/list/SyncErrorBanner.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QTest>

namespace list_keys_synced_account_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;
using testing::Contains;
using testing::Not;
using testing::UnorderedElementsAre;

namespace {

// Builds a raw message that differs from its neighbours only in subject and minute, so the minute
// alone decides where it stands by date. Subjects have to be unique within a test, since the
// checks find messages by them.
QByteArray dated(const QByteArray &subject, int minute)
{
    QByteArray raw("From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: ");
    raw.append(subject);
    raw.append("\r\nDate: Tue, 05 Mar 2024 10:");
    // Pads the minute to two digits: 4 becomes "04" and the time reads 10:04:00.
    raw.append(QByteArray::number(minute).rightJustified(2, '0'));
    raw.append(":00 +0000\r\n\r\nAbout it.\r\n");
    return raw;
}

class ListKeysSyncedAccount : public StoreServerAccount {
protected:
    // Holds fatal assertions, so callers wrap it in ASSERT_NO_FATAL_FAILURE; without that a failed
    // activation would end only this helper and the test would go on.
    void showFocusedPane()
    {
        pane = std::make_unique<MessageListView>(store);
        pane->resize(460, 720);
        pane->show();
        pane->activateWindow();
        // Keys are sent to the application's focus widget, which exists only while one of its
        // windows is active, so the focus is set after this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        pane->setFocus();
        pane->model().refresh();
        pane->refresh();
    }
    void TearDown() override
    {
        // The pane was built on the fixture's store, so it goes before the base class takes the
        // account down.
        pane.reset();
        StoreServerAccount::TearDown();
    }
    void key(char typed) { QTest::keyClick(QApplication::focusWidget(), typed); }
    QString subjectOf(const std::optional<QString> &id) const
    {
        // No id, or an id the store does not know, gives an empty string, so a comparison fails
        // with a readable message instead of dereferencing an empty optional.
        return id && store.message(*id) ? store.message(*id)->subject : QString();
    }

    std::unique_ptr<MessageListView> pane;
};

} // namespace

TEST_F(ListKeysSyncedAccount, LetterKeysInTheListReachTheServer)
{
    // Minutes 4 down to 1 make Alpha the newest, while it is delivered first: the order the test
    // walks through comes from the dates, not from the order of arrival.
    servers().deliver(user, dated("Alpha", 4));
    servers().deliver(user, dated("Bravo", 3));
    servers().deliver(user, dated("Charlie", 2));
    servers().deliver(user, dated("Delta", 1));
    signIn(user.password);
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_EQ(store.errorMessage(), std::nullopt);
    store.selectFolder(MailFolder::inbox);
    ASSERT_NO_FATAL_FAILURE(showFocusedPane());
    ASSERT_EQ(store.filteredMessages().size(), 4);

    // The first "j" opens the newest message, which marks it read; "s" stars it, "u" makes it unread again.
    key('j');
    const std::optional<QString> alpha = store.selectedMessageId();
    ASSERT_EQ(subjectOf(alpha), QStringLiteral("Alpha"));
    // The read mark has to be there before "u" is pressed; otherwise the key would meet a message
    // that is still unread, and a late mark could undo it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.message(*alpha)->unread; }, 5000));
    key('s');
    key('u');
    EXPECT_TRUE(store.message(*alpha)->starred);
    EXPECT_TRUE(store.message(*alpha)->unread);

    key('j');
    ASSERT_EQ(subjectOf(store.selectedMessageId()), QStringLiteral("Bravo"));
    key('e');
    // With Bravo archived the list is Alpha, Charlie, Delta, so index 1 is Charlie; the assertion
    // below proves it before anything is deleted.
    const QString charlie = store.filteredMessages().at(1).id;
    ASSERT_EQ(subjectOf(charlie), QStringLiteral("Charlie"));
    // Selected by id, so that "#" does not depend on where the selection went after the archive
    // key.
    store.selectMessage(charlie);
    key('#');

    // The keys have changed the local store so far; the journal must be played out before the
    // mailboxes on the server are compared.
    flushJournal(store);
    EXPECT_THAT(servers().subjects(user, QStringLiteral("INBOX")).values(),
                UnorderedElementsAre(QStringLiteral("Alpha"), QStringLiteral("Delta")));
    EXPECT_THAT(servers().subjects(user, QStringLiteral("Archive")).values(), Contains(QStringLiteral("Bravo")));
    EXPECT_THAT(servers().subjects(user, QStringLiteral("Trash")).values(), Contains(QStringLiteral("Charlie")));
    const QMap<quint32, QString> inbox = servers().subjects(user, QStringLiteral("INBOX"));
    const QMap<quint32, QStringList> flags = servers().flags(user, QStringLiteral("INBOX"));
    // Flags are keyed by UID, so the UID is looked up by subject first. Were Alpha missing, the
    // list would be empty and the flagged check would fail.
    const QStringList alphaFlags = flags.value(inbox.key(QStringLiteral("Alpha")));
    EXPECT_THAT(alphaFlags, Contains(QStringLiteral("\\Flagged")));
    EXPECT_THAT(alphaFlags, Not(Contains(QStringLiteral("\\Seen"))));
}

TEST_F(ListKeysSyncedAccount, ARefusedSignInShowsItsSentenceForTenSeconds)
{
    servers().deliver(user, dated("Alpha", 1));
    signIn(QStringLiteral("not the password"));
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_TRUE(store.errorMessage().has_value());
    const QString sentence = *store.errorMessage();

    TestClock clock;
    // Installed before the pane is made, so the banner's ten seconds are counted on the test clock
    // and nobody has to wait for them.
    Clock::setShared(&clock);
    ASSERT_NO_FATAL_FAILURE(showFocusedPane());
    SyncErrorBanner *banner = pane->errorBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isShowing());
    EXPECT_EQ(banner->message(), sentence);
    EXPECT_TRUE(sentence.contains(QStringLiteral("Ada"))) << sentence.toStdString();
    clock.advance(10s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(banner->isShowing());
    // Only the banner goes away with time; the store keeps its error.
    EXPECT_EQ(store.errorMessage(), sentence);
    // The clock is a local of this test, so the pane that was shown under it goes first, then the
    // shared pointer to it.
    pane.reset();
    Clock::setShared(nullptr);
}

} // namespace list_keys_synced_account_test
