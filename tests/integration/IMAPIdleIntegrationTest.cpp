// The IDLE watch against the real Dovecot: mail submitted through Postfix and mail removed by
// doveadm reach the watcher while it idles, and a stop ends it without error.
#include "core/imap/IMAPClient.h"

#include "core/model/MailClientError.h"
#include "core/smtp/SMTPClient.h"
#include "TestMailServers.h"

#include <gmock/gmock.h>

#include <QScopeGuard>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <stop_token>

namespace imap_idle_integration_test {

using namespace tavix;
using namespace tavix::test;
using namespace std::chrono_literals;

namespace {

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

QByteArray message(const QByteArray &subject, const QString &to)
{
    return "From: <" + to.toUtf8() + ">\r\nTo: <" + to.toUtf8() + ">\r\nSubject: " + subject
        + "\r\nDate: Tue, 05 Mar 2024 10:20:30 +0000\r\nMessage-ID: <" + subject.toLower().replace(' ', '-')
        + "@example.test>\r\n\r\nAbout " + subject + ".\r\n";
}

// Counts the watcher's calls and lets the test wait for the next one.
class Changes {
public:
    void record()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // True when the count passed `seen` within the time.
    bool waitBeyond(int seen, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_count > seen; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

class IMAPIdleIntegration : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_THROW(servers()) << "the test mail servers are not running"; }
};

} // namespace

TEST_F(IMAPIdleIntegration, ReportsMailSubmittedThroughPostfixAndMailExpungedByDoveadm)
{
    const TestUser user = servers().createUser();
    const MailAccount account = MailAccount::make({.id = QUuid::createUuid(),
                                                   .email = user.address,
                                                   .imapHost = servers().host,
                                                   .imapPort = servers().imaps});
    const MailAuthSession auth = MailAuthSession::password(user.password);
    IMAPClient client;
    Changes changes;
    std::stop_source stop;
    auto watch = std::async(std::launch::async, [&]() -> std::exception_ptr {
        try {
            client.idleOnInbox(account, auth, [&] { changes.record(); }, stop.get_token());
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
    const auto abandonOnFailure = qScopeGuard([&] {
        if (watch.valid() && watch.wait_for(0s) != std::future_status::ready)
            client.abandon();
    });

    // Until the first call, the watch may not have opened the inbox yet: a message saved before
    // SELECT would go unnoticed, so mail goes in until one is noticed.
    quint32 primed = 0;
    for (int attempt = 0; attempt < 10 && changes.count() == 0; ++attempt) {
        primed = servers().deliver(user, message("Priming " + QByteArray::number(attempt), user.address));
        changes.waitBeyond(0, 2s);
    }
    ASSERT_GT(changes.count(), 0) << "the watch noticed none of the saved messages";
    ASSERT_EQ(watch.wait_for(0s), std::future_status::timeout) << "the watch ended";

    // Mail submitted through Postfix and delivered by LMTP.
    const int beforeSubmission = changes.count();
    const auto submitted = std::chrono::steady_clock::now();
    MailAccount sender = account;
    sender.smtpHost = servers().host;
    sender.smtpPort = servers().submission;
    ASSERT_NO_THROW(SMTPClient::send(sender, auth,
                                     {.to = user.address, .subject = QStringLiteral("Through Postfix"),
                                      .body = QStringLiteral("Submitted while the inbox is watched.")}));
    ASSERT_TRUE(changes.waitBeyond(beforeSubmission, 30s)) << "the submitted message was not noticed";
    std::cout << "[ watch    ] submission to IDLE notice: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - submitted).count()
              << " ms\n";

    // Mail removed by another client.
    const int beforeExpunge = changes.count();
    servers().expunge(user, QStringLiteral("INBOX"), primed);
    ASSERT_TRUE(changes.waitBeyond(beforeExpunge, 30s)) << "the expunge was not noticed";

    // A stop seen between cycles ends the watch at once; one seen while idling waits for the read,
    // which the next delivery ends.
    stop.request_stop();
    servers().deliver(user, message("Wake up", user.address));
    ASSERT_EQ(watch.wait_for(30s), std::future_status::ready) << "the stopped watch did not end";
    const std::exception_ptr error = watch.get();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &caught) {
            FAIL() << "the stopped watch failed: " << caught.what();
        }
    }
    EXPECT_FALSE(client.isConnected());
}

TEST_F(IMAPIdleIntegration, AWrongPasswordEndsTheWatchBeforeIdling)
{
    const TestUser user = servers().createUser();
    const MailAccount account = MailAccount::make({.id = QUuid::createUuid(),
                                                   .email = user.address,
                                                   .imapHost = servers().host,
                                                   .imapPort = servers().imap});
    IMAPClient client;
    int calls = 0;
    try {
        client.idleOnInbox(account, MailAuthSession::password(QStringLiteral("wrong")), [&] { ++calls; }, {});
        FAIL() << "a wrong password was accepted";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.errorCase(), MailClientError::Case::authenticationFailed);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(client.isConnected());
}

} // namespace imap_idle_integration_test
