// New-mail notifications against a small notification service of the test's own on the session
// bus, under a bus name of this process so parallel test programs never meet.
#include "platform/TavixNotifier.h"

#include "core/store/VIPStore.h"
#include "services/base/FeatureSettings.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

namespace tavix_notifier_test {

namespace TavixNotifier = tavix::TavixNotifier;

namespace {

class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    QList<Call> calls;
    QSet<uint> shown;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(expireTimeout);
        calls.append({appName, replacesId, summary, body, hints});
        const uint id = replacesId != 0 && shown.contains(replacesId) ? replacesId : m_nextId++;
        shown.insert(id);
        return id;
    }

    void CloseNotification(uint id)
    {
        if (shown.remove(id))
            Q_EMIT NotificationClosed(id, 3);
    }

    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);

private:
    uint m_nextId = 41;
};

class TavixNotifierTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serviceBus.isConnected()) << "no session bus";
        ASSERT_TRUE(serviceBus.registerService(busName));
        ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        TavixNotifier::setServiceForTests(busName);
    }

    void TearDown() override
    {
        serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        serviceBus.unregisterService(busName);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    bool waitForCalls(qsizetype count)
    {
        return QTest::qWaitFor([&] { return service.calls.size() >= count; }, 5000);
    }

    // One answered call to the service over the notifier's own connection. The bus keeps each
    // sender's messages in order, so whatever the service sent before this answer (replies, closing
    // signals) has reached the notifier when it returns, and so has each call the notifier made
    // before it to the service.
    bool roundTrip()
    {
        QDBusPendingCallWatcher answer(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            busName, QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("GetCapabilities"))));
        // The watcher's signal, unlike isFinished(), comes through this thread's events in order.
        bool answered = false;
        QObject::connect(&answer, &QDBusPendingCallWatcher::finished, [&answered] { answered = true; });
        return QTest::qWaitFor([&] { return answered; }, 5000) && !answer.isError();
    }

    // A fresh name per test: each test's service is a new connection, a new owner.
    static inline int serial = 0;
    const QString busName =
        QStringLiteral("org.tavix.test.Notifications.p%1.t%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    FakeNotificationService service;
};

TEST_F(TavixNotifierTest, PostsEscapedTitleAndBodyWithNewMessageFallback)
{
    TavixNotifier::notifyNewMail(QStringLiteral("Ann & Bob <team>"), QString(), QStringLiteral("msg-1"));
    TavixNotifier::notifyNewMail(QStringLiteral("Carol"), QStringLiteral("Q3 <b>numbers</b>"), QStringLiteral("msg-2"));
    ASSERT_TRUE(waitForCalls(2));

    EXPECT_EQ(service.calls[0].appName, QStringLiteral("Tavix Mail"));
    EXPECT_EQ(service.calls[0].summary, QStringLiteral("Ann &amp; Bob &lt;team&gt;"));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("New message"));
    EXPECT_EQ(service.calls[0].replacesId, 0u);
    EXPECT_EQ(service.calls[0].hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
    EXPECT_EQ(service.calls[1].body, QStringLiteral("Q3 &lt;b&gt;numbers&lt;/b&gt;"));
    EXPECT_EQ(service.calls[1].replacesId, 0u);
}

TEST_F(TavixNotifierTest, SameMessageReplacesItsNotification)
{
    // The second call comes before the service has answered the first.
    TavixNotifier::notifyNewMail(QStringLiteral("Dan"), QStringLiteral("Lunch"), QStringLiteral("msg-3"));
    TavixNotifier::notifyNewMail(QStringLiteral("Dan"), QStringLiteral("Lunch moved"), QStringLiteral("msg-3"));
    ASSERT_TRUE(waitForCalls(2));
    // The first for the answers to both calls, the second for a third call those answers caused.
    ASSERT_TRUE(roundTrip());
    ASSERT_TRUE(roundTrip());

    ASSERT_EQ(service.calls.size(), 2);
    EXPECT_NE(service.calls[1].replacesId, 0u);
    EXPECT_EQ(service.shown.size(), 1);
    EXPECT_EQ(service.calls[1].body, QStringLiteral("Lunch moved"));
}

TEST_F(TavixNotifierTest, ClosedNotificationIsForgotten)
{
    TavixNotifier::notifyNewMail(QStringLiteral("Eve"), QStringLiteral("Hi"), QStringLiteral("msg-4"));
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_TRUE(roundTrip()); // the notifier has the id the service gave
    const uint first = *service.shown.begin();
    service.CloseNotification(first);
    ASSERT_TRUE(roundTrip()); // and has heard that it was closed

    TavixNotifier::notifyNewMail(QStringLiteral("Eve"), QStringLiteral("Hi again"), QStringLiteral("msg-4"));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(service.calls[1].replacesId, 0u);
}

// The store's choice of new mail, as the notification service receives it.
class MailStoreNewMailNotifications : public TavixNotifierTest {
protected:
    void SetUp() override
    {
        TavixNotifierTest::SetUp();
        tavix::FeatureSettings::setNotificationsEnabled(true);
        tavix::FeatureSettings::setNotifyVIPOnly(false);
    }
    void TearDown() override
    {
        tavix::FeatureSettings::setNotificationsEnabled(false);
        tavix::FeatureSettings::setNotifyVIPOnly(true);
        if (tavix::VIPStore::all().contains(QStringLiteral("boss@example.org")))
            tavix::VIPStore::toggle(QStringLiteral("boss@example.org"));
        TavixNotifierTest::TearDown();
    }

    // Unread inbox mail numbered from `first`, newer with each number.
    void arrive(int first, int count, const QString &from = QStringLiteral("ann@example.org"))
    {
        QList<tavix::MailMessage> messages = store.messages();
        for (int n = first; n < first + count; ++n) {
            tavix::MailMessage m;
            m.id = QStringLiteral("m%1").arg(n);
            m.folder = tavix::MailFolder::inbox;
            m.unread = true;
            m.fromEmail = from;
            m.subject = QStringLiteral("Subject %1").arg(n);
            m.date = tavix::Date::fromReferenceSeconds(800000000 + n);
            messages.append(m);
        }
        store.setMessages(messages);
    }
    QStringList postedSummaries()
    {
        EXPECT_TRUE(roundTrip());
        QStringList summaries;
        for (const auto &call : service.calls)
            summaries.append(call.body);
        return summaries;
    }

    tavix::MailStore store{nullptr, [] { return tavix::Date::fromReferenceSeconds(800001000); }};
};

TEST_F(MailStoreNewMailNotifications, TheFirstPassIsSilentAndLaterPassesAnnounceTheFiveNewest)
{
    arrive(1, 30);
    store.syncEngine().finalizeSyncPass();
    EXPECT_THAT(postedSummaries(), testing::IsEmpty());

    arrive(100, 7);
    store.syncEngine().finalizeSyncPass();
    ASSERT_TRUE(waitForCalls(5));
    EXPECT_THAT(postedSummaries(), testing::ElementsAre(QStringLiteral("Subject 106"), QStringLiteral("Subject 105"),
                                                        QStringLiteral("Subject 104"), QStringLiteral("Subject 103"),
                                                        QStringLiteral("Subject 102")));
    // The two left out are known now and never announced.
    store.syncEngine().finalizeSyncPass();
    EXPECT_EQ(postedSummaries().size(), 5);
    EXPECT_EQ(service.calls[0].summary, QStringLiteral("ann@example.org"));
}

TEST_F(MailStoreNewMailNotifications, VipOnlyAnnouncesVipSendersWrittenInAnyCase)
{
    tavix::VIPStore::toggle(QStringLiteral("boss@example.org"));
    tavix::FeatureSettings::setNotifyVIPOnly(true);
    store.syncEngine().finalizeSyncPass();
    arrive(1, 1, QStringLiteral("Boss@Example.ORG"));
    arrive(2, 1);
    store.syncEngine().finalizeSyncPass();
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_THAT(postedSummaries(), testing::ElementsAre(QStringLiteral("Subject 1")));
}

TEST_F(MailStoreNewMailNotifications, MailMergedWhileNotificationsAreOffIsNeverAnnounced)
{
    store.syncEngine().finalizeSyncPass();
    tavix::FeatureSettings::setNotificationsEnabled(false);
    arrive(1, 2);
    store.syncEngine().finalizeSyncPass();
    tavix::FeatureSettings::setNotificationsEnabled(true);
    store.syncEngine().finalizeSyncPass();
    EXPECT_THAT(postedSummaries(), testing::IsEmpty());
}

} // namespace

} // namespace tavix_notifier_test

#include "TavixNotifierTest.moc"
