#pragma once

// Runs one replay of a store's journal, or one sync pass, to its end, the test's event loop turning
// meanwhile.

#include "services/actions/ActionEngine.h"
#include "services/store/MailStore.h"
#include "services/sync/SyncEngine.h"

#include <gtest/gtest.h>

#include <QTest>

namespace tavix::test {

inline void flushJournal(MailStore &store, int timeoutMilliseconds = 60000)
{
    // A replay the store started on its own (its flush timer) would make this call return at once,
    // before that replay has ended: it is let finish, and this one replays what it left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.actionEngine().mutationFlushInFlight(); }, timeoutMilliseconds));
    bool done = false;
    [](MailStore &s, bool &flag) -> QCoro::Task<void> {
        co_await s.actionEngine().flushMutations();
        flag = true;
    }(store, done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, timeoutMilliseconds));
}

inline void syncStore(MailStore &store, int timeoutMilliseconds = 60000)
{
    bool done = false;
    [](MailStore &s, bool &flag) -> QCoro::Task<void> {
        co_await s.syncEngine().sync();
        flag = true;
    }(store, done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, timeoutMilliseconds));
}

} // namespace tavix::test
