// Work of the store that ends before its answer: an account fetch the caller cancels.
#include "services/MailStore.h"

#include "FakeAccountSecrets.h"
#include "FakeServer.h"

#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"

#include <gmock/gmock.h>

#include <QTest>

#include <chrono>

using namespace tavix;
using namespace std::chrono_literals;

namespace {

const QUuid ada = QUuid::fromString(QStringLiteral("6F1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D"));

// A peer that accepts and stays silent until the test lets it go.
test::Script silentUntilResumed()
{
    // The script never sends a byte before it closes, so a result seen before resume() cannot have
    // come from the peer.
    return test::parseScript(QStringLiteral("pause\nclose"));
}

MailAccount accountAt(quint16 port)
{
    return MailAccount::make({.id = ada, .email = QStringLiteral("ada@example.org"), .displayName = QStringLiteral("Ada"),
                              .provider = MailProvider::custom, .imapHost = QStringLiteral("127.0.0.1"),
                              .imapPort = port});
}

class MailStoreCancellation : public testing::Test {
protected:
    // The account store receives the address of a member of this fixture, so TearDown resets it
    // while that member still exists.
    void SetUp() override { AccountStore::resetForTests(&secrets); }
    void TearDown() override { AccountStore::resetForTests(); }

    void addAccount(MailStore &store, const MailAccount &account)
    {
        store.setAccounts({account});
        ASSERT_FALSE(AccountStore::setPassword(QStringLiteral("secret"), account, {account}).has_value());
    }

    test::FakeAccountSecrets secrets;
};

} // namespace

TEST_F(MailStoreCancellation, ACancelledFetchEndsAtOnceWithTheCachedMailNoSentenceAndNoRetry)
{
    // One connection is expected, but three scripts are laid out, so a retry would be accepted and
    // counted rather than fail unnoticed.
    test::FakeServer server(QList<test::Script>(3, silentUntilResumed()), {});
    MailStore store;
    addAccount(store, accountAt(server.port()));
    MailMessage cached;
    cached.id = StoredMessageRef::makeId(ada, MailFolder::inbox, 7);
    cached.accountId = ada;
    cached.folder = MailFolder::inbox;
    store.setMessages({cached});

    std::stop_source cancel;
    std::optional<MailStore::AccountMailResult> result;
    // The lambda captures nothing: it is a temporary that is gone after this statement, while the
    // coroutine lives on with its parameters in its own frame. A QCoro task starts at once and
    // keeps running although the returned object is dropped.
    [](MailStore &s, std::stop_token token, std::optional<MailStore::AccountMailResult> &out) -> QCoro::Task<void> {
        out = co_await s.fetchMail(s.accounts().first(), MailFetchScope::inbox(), token);
    }(store, cancel.get_token(), result);
    // Stopping before the connection is accepted would test a fetch that had not yet reached the
    // network.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.connectionsAccepted() == 1; }, 10000));

    const auto cancelled = std::chrono::steady_clock::now();
    cancel.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 3s);
    EXPECT_EQ(result->error, std::nullopt);
    ASSERT_EQ(result->messages.size(), 1);
    EXPECT_EQ(result->messages.first().id, cached.id);
    // The event loop runs on for 100 ms, so that a retry queued after the result has time to
    // connect.
    QTest::qWait(100);
    EXPECT_EQ(server.connectionsAccepted(), 1) << "a cancelled fetch was tried again";
    server.resume();
}
