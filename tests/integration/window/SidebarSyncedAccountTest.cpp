// The sidebar and the message list over a store synced from the real Dovecot: what the sidebar
// shows for the account, what its clicks select, and a row dragged onto a folder reaching the
// server through the journal.
#include "StoreFlush.h"
#include "StoreServerAccount.h"

#include "core/model/MailDragTypes.h"
#include "core/model/StoredMessageRef.h"
#include "services/actions/ActionEngine.h"
#include "views/kit/InAppDrag.h"
#include "views/kit/InstantButton.h"
#include "views/list/MessageListModel.h"
#include "views/list/MessageListView.h"
#include "views/sidebar/SidebarRows.h"
#include "views/sidebar/SidebarView.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QMimeData>
#include <QTest>

namespace sidebar_synced_account_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;

namespace {

QByteArray plainMessage(const QByteArray &subject)
{
    QByteArray raw("From: Ada <ada@example.test>\r\nTo: you@example.test\r\nSubject: ");
    raw.append(subject);
    raw.append("\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nAbout it.\r\n");
    return raw;
}

class SidebarSyncedAccount : public StoreServerAccount {
protected:
    void SetUp() override
    {
        StoreServerAccount::SetUp();
        signIn(user.password);
        InstantButton::uptime() = [this] { return clicks += 1; };
    }
    void TearDown() override
    {
        MessageRowList::dragStarter() = savedDrag;
        InstantButton::uptime() = savedUptime;
        StoreServerAccount::TearDown();
    }
    void sync()
    {
        ASSERT_NO_FATAL_FAILURE(syncStore(store));
        ASSERT_EQ(store.errorMessage(), std::nullopt);
    }
    void click(SidebarView &sidebar, const QString &key)
    {
        SidebarRow *row = sidebar.row(key);
        ASSERT_NE(row, nullptr) << key.toStdString();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    }
    QString accountKey() const { return QStringLiteral("account:") + account.id.toString(QUuid::WithoutBraces); }

    double clicks = 1000;
    std::function<double()> savedUptime = InstantButton::uptime();
    std::function<void(QWidget *, const QString &)> savedDrag = MessageRowList::dragStarter();
};

} // namespace

TEST_F(SidebarSyncedAccount, ShowsTheAccountAndItsCountsAndSelectsWhatIsClicked)
{
    servers().deliver(user, plainMessage("First news"));
    servers().deliver(user, plainMessage("Second news"));
    servers().deliver(user, plainMessage("Seen news"), QStringLiteral("INBOX"), {QStringLiteral("\\Seen")});
    servers().deliver(user, plainMessage("Sent note"), QStringLiteral("Sent"));
    sync();

    SidebarView sidebar(store);
    sidebar.resize(260, 900);
    sidebar.show();
    ASSERT_NE(sidebar.row(accountKey()), nullptr);
    EXPECT_EQ(sidebar.row(accountKey())->look().title, QStringLiteral("Ada"));
    EXPECT_EQ(sidebar.row(QStringLiteral("allInboxes"))->look().badge, 2);
    // A count of 0 draws no badge.
    EXPECT_EQ(sidebar.row(QStringLiteral("folder:trash"))->look().badge.value_or(0), 0);
    // A custom IMAP account has no All Mail view.
    EXPECT_EQ(sidebar.row(QStringLiteral("special:allMail")), nullptr);

    click(sidebar, accountKey());
    EXPECT_EQ(store.selectedAccountId(), account.id);
    EXPECT_TRUE(sidebar.row(accountKey())->look().selected);
    click(sidebar, QStringLiteral("folder:sent"));
    EXPECT_EQ(store.selectedFolder(), MailFolder::sent);
    ASSERT_EQ(store.filteredMessages().size(), 1);
    EXPECT_EQ(store.filteredMessages().first().subject, QStringLiteral("Sent note"));

    // A message read elsewhere in the app lowers the badge at once.
    click(sidebar, QStringLiteral("folder:inbox"));
    store.actionEngine().markAllInboxRead();
    EXPECT_EQ(sidebar.row(QStringLiteral("allInboxes"))->look().badge.value_or(0), 0);
}

TEST_F(SidebarSyncedAccount, ARowDraggedOntoArchiveMovesTheMessageOnTheServer)
{
    servers().deliver(user, plainMessage("Keep me"));
    servers().deliver(user, plainMessage("File me"));
    sync();

    QWidget window;
    window.resize(760, 900);
    auto *sidebar = new SidebarView(store, {}, &window);
    sidebar->setGeometry(0, 0, 260, 900);
    auto *list = new MessageListView(store, &window);
    list->setGeometry(260, 0, 500, 900);
    window.show();
    click(*sidebar, QStringLiteral("folder:inbox"));
    list->model().refresh();
    list->refresh();
    ASSERT_EQ(list->model().messageCount(), 2);

    // The system's drag loop is stood in for by delivering the drag's own data to the folder row.
    SidebarRow *archive = sidebar->row(QStringLiteral("folder:archive"));
    ASSERT_NE(archive, nullptr);
    bool accepted = false;
    MessageRowList::dragStarter() = [&](QWidget *, const QString &id) {
        const std::unique_ptr<QMimeData> data(InAppDrag::mimeData(MailMessageDrag::message(id).transferText()));
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(archive, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(archive, &drop);
        accepted = drop.isAccepted();
    };
    int row = 0;
    while (row < 2 && list->model().message(row)->subject != QStringLiteral("File me"))
        ++row;
    ASSERT_LT(row, 2);
    const QString id = list->model().message(row)->id;
    QWidget *viewport = list->list()->viewport();
    const QPoint start = list->list()->rowRect(row).center() - QPoint(60, 0);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, start + QPoint(0, QApplication::startDragDistance() + 4));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start);
    ASSERT_TRUE(accepted);

    ASSERT_TRUE(store.message(id));
    EXPECT_EQ(store.message(id)->folder, MailFolder::archive);
    QStringList journaled;
    for (const MailMutation &mutation : store.actionEngine().pendingMutations())
        journaled.append(mutation.messageId);
    EXPECT_THAT(journaled, Contains(id));

    flushJournal(store);
    EXPECT_THAT(servers().subjects(user, QStringLiteral("Archive")).values(), Contains(QStringLiteral("File me")));
    EXPECT_THAT(servers().subjects(user, QStringLiteral("INBOX")).values(),
                testing::ElementsAre(QStringLiteral("Keep me")));
}

} // namespace sidebar_synced_account_test
