#pragma once

// A store with one account on the test Dovecot, under a user of the test's own; the account's
// password is stored by signIn(). Secrets live in memory for the test's length.

#include "FakeAccountSecrets.h"
#include "TestMailServers.h"

#include "core/store/AccountStore.h"
#include "services/store/MailStore.h"

#include <gtest/gtest.h>

namespace tavix::test {

class StoreServerAccount : public testing::Test {
protected:
    static const TestMailServers &servers() { return TestMailServers::instance(); }

    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        user = servers().createUser();
        account = MailAccount::make({.id = QUuid::createUuid(), .email = user.address, .displayName = QStringLiteral("Ada"),
                                     .provider = MailProvider::custom, .imapHost = servers().host,
                                     .imapPort = servers().imaps});
        store.setAccounts({account});
    }
    void TearDown() override { AccountStore::resetForTests(); }

    void signIn(const QString &password)
    {
        ASSERT_FALSE(AccountStore::setPassword(password, account, {account}).has_value());
    }

    FakeAccountSecrets secrets;
    TestUser user;
    MailAccount account;
    MailStore store{nullptr};
};

} // namespace tavix::test
