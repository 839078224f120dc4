// The views over a store whose mail server went away and came back: while it is away People and
// Follow-ups say so, and once a sync of the account goes well again neither keeps the sentence.
#include "StoreFlush.h"
#include "StoreServerAccount.h"

#include "app/MainWindow.h"
#include "core/store/AttachmentStore.h"
#include "services/state/ToastCenter.h"
#include "views/attachments/AttachmentPreviewPanel.h"
#include "views/attachments/QuickLookCoordinator.h"
#include "views/kit/ViewEnvironment.h"
#include "views/windows/AttachmentHubView.h"
#include "services/mailviews/TavixSpecialView.h"
#include "services/sync/SyncBanner.h"
#include "services/sync/SyncEngine.h"
#include "views/list/MessageListView.h"

#include <gmock/gmock.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTcpServer>
#include <QTest>

namespace outage_recovery_views_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// A loopback port nothing listens on.
quint16 closedPort()
{
    // Listening without a port number makes the system choose a free one; once the server is
    // closed, a connection to that number is refused at once instead of running into a timeout.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

void syncInbox(MailStore &store, const QUuid &accountId)
{
    bool done = false;
    // The coroutine gets what it needs as parameters, not captures: parameters live in its frame,
    // while the lambda object is a temporary that is gone after the first suspension. The id is
    // taken by value for the same reason.
    [](MailStore &s, QUuid id, bool &flag) -> QCoro::Task<void> {
        co_await s.syncEngine().syncInboxOnly(id);
        flag = true;
    }(store, accountId, done);
    // Runs the event loop until the coroutine has set the flag, which makes the asynchronous sync
    // look like a plain call to the tests.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
}

class OutageRecovery : public StoreServerAccount {
protected:
    void SetUp() override
    {
        StoreServerAccount::SetUp();
        signIn(user.password);
    }
    // Finds the label by its object name and gives null when the window has none.
    QLabel *windowBanner(MainWindow &window) { return window.findChild<QLabel *>(QStringLiteral("banner")); }
};

} // namespace

TEST_F(OutageRecovery, AGoodSyncAfterTheOutageClearsPeopleAndFollowUps)
{
    servers().deliver(user, "From: Ann <ann@example.test>\r\nTo: you@example.test\r\nSubject: Plans\r\n"
                            "Date: Tue, 05 Mar 2024 10:20:30 +0000\r\n\r\nHello.\r\n");
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_EQ(store.errorMessage(), std::nullopt);
    // Built while the store has no error, so the banner seen later must come from the window
    // following the store's change.
    MainWindow window(store);

    // The outage: nothing answers at the account's server any more.
    MailAccount away = account;
    // Only the port differs; the copy keeps the account's id, so the store sees the same account
    // with its mail already synced, not a new one.
    away.imapPort = closedPort();
    store.setAccounts({away});
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_TRUE(store.errorMessage().has_value());
    const QString outage = *store.errorMessage();
    // The expected text is the saved-mail sentence, an empty line, then the account's name and its
    // reason; the reason itself is left open.
    EXPECT_TRUE(outage.startsWith(SyncBanner::savedMailSentence + QStringLiteral("\n\nAda: "))) << outage.toStdString();

    store.selectFolder(MailFolder::people);
    // The window is never shown in this test, so isVisible() would be false for every child;
    // isVisibleTo() asks whether the label would show along with its window.
    EXPECT_TRUE(windowBanner(window)->isVisibleTo(&window));
    EXPECT_EQ(windowBanner(window)->text(), outage);
    store.selectFolder(MailFolder::inbox);
    store.setSpecialView(TavixSpecialView::followUps);
    // Refreshes the list on each call, so the waits below poll the title of the present state and
    // not one drawn earlier.
    const auto emptyTitle = [&] {
        window.messageList()->refresh();
        return window.messageList()->shownEmptyState().title;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return emptyTitle() == QStringLiteral("Could not load mail"); }, 5000))
        << emptyTitle().toStdString();

    // Back: the inbox sync that a reconnected IDLE watcher runs goes well.
    store.setAccounts({account});
    // Goes through the inbox-only sync instead of syncStore, to prove that this narrower path
    // clears the error as well.
    ASSERT_NO_FATAL_FAILURE(syncInbox(store, account.id));
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return emptyTitle() == QStringLiteral("Follow-ups"); }, 5000))
        << emptyTitle().toStdString();
    EXPECT_EQ(window.messageList()->errorBanner(), nullptr);
    store.setSpecialView(std::nullopt);
    store.selectFolder(MailFolder::people);
    EXPECT_FALSE(windowBanner(window)->isVisibleTo(&window));
}

TEST_F(OutageRecovery, TheAttachmentsBrowsersButtonsWorkAgainOnceTheServerIsBack)
{
    // A real, decodable image, so the preview has something to open once the download works.
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    servers().deliver(user, "From: Ann <ann@example.test>\r\nTo: you@example.test\r\nSubject: Report\r\n"
                            "Date: Tue, 05 Mar 2024 10:20:30 +0000\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                            "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
                            "--b\r\nContent-Type: image/png; name=\"chart.png\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment; filename=\"chart.png\"\r\n\r\n"
                            + png.toBase64() + "\r\n--b--\r\n");
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.allAttachments().isEmpty(); }, 30000));
    // Only the server has the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isSyncing(); }, 30000));
    AttachmentStore::clearAll();
    QList<QUrl> previewed;
    // The coordinator is shared and outlives the test, while the slot writes to a local list; the
    // connection is kept so it can be cut at the end.
    const QMetaObject::Connection watch = QObject::connect(&QuickLookCoordinator::shared(), &QuickLookCoordinator::shown,
                                                           [&](const QUrl &url) { previewed.append(url); });
    // The toast centre is shared too: a toast left by an earlier test would be taken for this
    // one's.
    ToastCenter::shared().dismiss();

    MainWindow window(store);
    store.setShowAttachmentHub(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.attachmentHubSheet() != nullptr; }, 5000));
    AttachmentHubView &hub = *window.attachmentHubSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hub));
    // Presses the first row's preview button as a person would and returns when that row is no
    // longer busy, whether the download went well or failed. The callers tell the two apart by the
    // toast and the list of previewed files.
    const auto press = [&] {
        // Each download names the message's files afresh, and the row's id with them.
        const QString id = store.allAttachments().first().id();
        // The button is painted in the row, not a widget of its own, so its rectangle is asked for
        // and the click goes to the list's viewport.
        const QRect face = hub.buttonRect(hub.rowOf(id), AttachmentHubView::RowButton::preview);
        ASSERT_FALSE(face.isEmpty());
        QTest::mouseClick(hub.list()->viewport(), Qt::LeftButton, {}, face.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hub.busyIds().contains(id); }, 150000));
    };

    MailAccount away = account;
    away.imapPort = closedPort();
    store.setAccounts({away});
    ASSERT_NO_FATAL_FAILURE(press());
    EXPECT_TRUE(previewed.isEmpty());
    ASSERT_TRUE(ToastCenter::shared().current().has_value());
    EXPECT_EQ(ToastCenter::shared().current()->message, QStringLiteral("Could not open this attachment"));
    // Dismissed here so that the check after the second press can only see a new toast.
    ToastCenter::shared().dismiss();

    store.setAccounts({account});
    ASSERT_NO_FATAL_FAILURE(syncStore(store));
    {
        bool done = false;
        // Waits for the message's files to be fetched before pressing again. The attachment's id
        // may change on the way, which is why the press looks it up anew.
        [](MailStore &s, QString messageId, bool &flag) -> QCoro::Task<void> {
            co_await s.syncEngine().ensureMessageAttachments(messageId);
            flag = true;
        }(store, store.allAttachments().first().message.id, done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    }
    ASSERT_NO_FATAL_FAILURE(press());
    // The list was never emptied, so one entry in total means the failed press added none and the
    // good one exactly one.
    EXPECT_EQ(previewed.size(), 1);
    EXPECT_FALSE(ToastCenter::shared().current().has_value())
        << ToastCenter::shared().current()->message.toStdString();
    // Cut before the list it writes to goes out of scope.
    QObject::disconnect(watch);
    // The panel belongs to the shared coordinator and would otherwise stay open for the tests
    // after this one.
    if (AttachmentPreviewPanel *panel = QuickLookCoordinator::shared().panel())
        panel->close();
}

} // namespace outage_recovery_views_test
