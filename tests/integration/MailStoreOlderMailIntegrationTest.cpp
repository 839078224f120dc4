// Older mail and server search of the store against the real Dovecot: an inbox fuller than a sync
// fetches, widened by a load or searched for the message the sync left on the server.
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include "PlainMessage.h"
#include "StoreServerAccount.h"

#include "core/model/MailClientError.h"
#include "core/model/StoredMessageRef.h"

#include <gmock/gmock.h>

#include <QTest>

namespace mail_store_older_mail_integration_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// More than the 100 newest inbox messages a sync lists.
constexpr int inboxSize = 105;

class MailStoreOlderMailIntegration : public StoreServerAccount {
protected:
    void SetUp() override
    {
        StoreServerAccount::SetUp();
        // The oldest message holds a word no other has, for the search.
        servers().importIntoInbox(user, inboxSize, [](int i) {
            return plainMessage(i == 1 ? QByteArray("Quarterly zebra report") : "Note " + QByteArray::number(i));
        });
        QObject::connect(&store, &MailStore::statusChanged, [this] {
            if (store.isServerSearching() && !searching)
                ++searchesRun;
            searching = store.isServerSearching();
        });
    }
    // Types the text and waits for the search it starts to end.
    void search(const QString &text)
    {
        const int before = searchesRun;
        store.setSearchQuery(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return searchesRun > before && !store.isServerSearching(); }, 30000));
    }

    template <typename Start>
    void run(Start startTask)
    {
        bool done = false;
        [](Start begin, bool &flag) -> QCoro::Task<void> {
            co_await begin();
            flag = true;
        }(std::move(startTask), done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    }
    void sync()
    {
        run([this] { return store.syncEngine().sync(); });
    }
    qsizetype inboxCount(const QUuid &accountId) const
    {
        return std::count_if(store.messages().cbegin(), store.messages().cend(), [&](const MailMessage &m) {
            return m.accountId == accountId && m.folder == MailFolder::inbox;
        });
    }
    int searchesRun = 0;
    bool searching = false;

    std::optional<MailMessage> zebra() const
    {
        for (const MailMessage &message : store.messages()) {
            if (message.subject == QStringLiteral("Quarterly zebra report"))
                return message;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(MailStoreOlderMailIntegration, ALoadWidensTheInboxWindowAndLaterSyncsKeepIt)
{
    signIn(user.password);
    sync();
    ASSERT_EQ(inboxCount(account.id), 100);

    run([this] { return store.syncEngine().loadOlderMessages(); });

    EXPECT_EQ(store.olderMailDays().value(account.id).value(MailFolder::inbox), 5);
    EXPECT_EQ(inboxCount(account.id), inboxSize);
    EXPECT_EQ(store.errorMessage(), std::nullopt);
    sync();
    EXPECT_EQ(inboxCount(account.id), inboxSize);
}

TEST_F(MailStoreOlderMailIntegration, AnAccountThatCannotSignInKeepsItsWindowWhileTheOtherWidens)
{
    signIn(user.password);
    const TestUser other = servers().createUser();
    const MailAccount bo = MailAccount::make({.id = QUuid::createUuid(), .email = other.address,
                                              .displayName = QStringLiteral("Bo"), .provider = MailProvider::custom,
                                              .imapHost = servers().host, .imapPort = servers().imaps});
    store.setAccounts({account, bo});
    ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("not the password"), bo, store.accounts()).has_value());

    run([this] { return store.syncEngine().loadOlderMessages(); });

    EXPECT_EQ(store.olderMailDays().value(account.id).value(MailFolder::inbox), 5);
    EXPECT_FALSE(store.olderMailDays().contains(bo.id));
    EXPECT_EQ(inboxCount(account.id), inboxSize);
    const QString sentence =
        MailClientError::authenticationFailed(MailProvider::custom, MailAuthMethod::appPassword).errorDescription();
    ASSERT_TRUE(store.errorMessage().has_value());
    EXPECT_TRUE(store.errorMessage()->endsWith(QStringLiteral("Bo: ") + sentence)) << store.errorMessage()->toStdString();
    EXPECT_FALSE(store.isLoadingMore());
}

TEST_F(MailStoreOlderMailIntegration, ServerSearchHitsJoinTheListAndStayPinnedUntilTheSearchIsCleared)
{
    signIn(user.password);
    sync();
    ASSERT_FALSE(zebra().has_value());

    search(QStringLiteral(" zebra "));

    const std::optional<MailMessage> hit = zebra();
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->folder, MailFolder::inbox);
    EXPECT_EQ(store.serverSearchPinnedIds(), QSet<QString>{hit->id});
    // A sync lists only the newest 100 again; the pin keeps the hit.
    sync();
    EXPECT_TRUE(zebra().has_value());

    // A search that finds nothing keeps the earlier hits.
    search(QStringLiteral("no such words anywhere"));
    EXPECT_TRUE(store.serverSearchActive());
    EXPECT_EQ(store.serverSearchPinnedIds(), QSet<QString>{hit->id});

    store.setSearchQuery(QString());
    EXPECT_FALSE(store.serverSearchActive());
    EXPECT_TRUE(store.serverSearchPinnedIds().isEmpty());
    // Unpinned, it stays cached like any mail beyond the newest that the server still has (its flags
    // refreshed at each sync), until the trim or the server takes it.
    servers().doveadm({QStringLiteral("flags"), QStringLiteral("add"), QStringLiteral("-u"), user.address,
                       QStringLiteral("\\Flagged"), QStringLiteral("mailbox"), QStringLiteral("INBOX"),
                       QStringLiteral("uid"), QString::number(StoredMessageRef::fromMessageId(hit->id)->uid)});
    sync();
    ASSERT_TRUE(zebra().has_value());
    EXPECT_TRUE(zebra()->starred) << "another client's star reached the cached hit";
    servers().expunge(user, QStringLiteral("INBOX"), quint32(StoredMessageRef::fromMessageId(hit->id)->uid));
    sync();
    EXPECT_FALSE(zebra().has_value()) << "gone from the server, gone from the store";
}

} // namespace mail_store_older_mail_integration_test
