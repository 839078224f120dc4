// The MCP send tools through the store's send road into the real Postfix, read back from the
// recipient's Dovecot INBOX.
#include "MCPTestCalls.h"

#include "AppFolderFiles.h"
#include "FakeAccountSecrets.h"
#include "ServerAccount.h"
#include "TestMailServers.h"

#include "core/mime/MIMEParser.h"
#include "core/store/AccountStore.h"
#include "platform/UserDefaults.h"
#include "services/base/FeatureSettings.h"

#include <gmock/gmock.h>

namespace mcp_send_integration_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// The instance is expected to throw when the servers are down, so SetUp calls this once under
// ASSERT_NO_THROW before anything else relies on it.
const TestMailServers &servers()
{
    return TestMailServers::instance();
}

class MCPSendIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        // The fixture's own secrets have to be in place before the setPassword calls below, or the
        // passwords would go to whatever store was set before.
        AccountStore::resetForTests(&secrets);
        FeatureSettings::setMcpAllowSend(true);
        QList<MailAccount> accounts;
        // The order matters: "me" becomes the first account and "other" the second, and the reply
        // test picks its sender with accounts().at(1).
        for (TestUser *user : {&me, &other}) {
            *user = servers().createUser();
            accounts.append(serverAccount(servers(), *user));
        }
        // This is a second loop because setPassword takes the whole account list, which is
        // complete only now. A returned value is an error, so none may come back.
        for (const MailAccount &account : accounts)
            ASSERT_FALSE(AccountStore::setPassword(account.email == me.address ? me.password : other.password, account,
                                                   accounts)
                             .has_value());
        store.setAccounts(accounts);
    }
    void TearDown() override
    {
        // Lets go of the pointer to the fixture's secrets while they still exist; the members are
        // destroyed after TearDown.
        AccountStore::resetForTests();
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpAllowSend"));
    }

    // Gives an empty string both when the raw message cannot be split and when the header is
    // absent, so a test sees a failed comparison rather than an empty optional being read.
    static QString header(const QByteArray &raw, const char *name)
    {
        const auto split = MIMEParser::splitRawMessage(raw);
        return split ? MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()) : QString();
    }

    FakeAccountSecrets secrets;
    TestUser me;
    TestUser other;
    MailStore store{nullptr};
};

} // namespace

TEST_F(MCPSendIntegration, SendEmailDeliversFromTheNamedAccount)
{
    const TestUser bob = servers().createUser();
    // The account is named in capitals, so it has to be matched without regard to case. It is also
    // the second account, so taking the first one by default would fail the From check.
    const ToolReply reply = callTool(store, QStringLiteral("send_email"),
                                     {{QStringLiteral("to"), bob.address},
                                      {QStringLiteral("subject"), QStringLiteral("From a client")},
                                      {QStringLiteral("body"), QStringLiteral("Sent over MCP")},
                                      {QStringLiteral("account"), other.address.toUpper()}});
    EXPECT_FALSE(reply.isError) << reply.text.toStdString();
    EXPECT_EQ(reply.text, QStringLiteral("Sent to ") + bob.address);
    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    // An assertion rather than an expectation, because arrived[0] below needs an element.
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(header(arrived[0], "Subject"), QStringLiteral("From a client"));
    // A substring match, since the From header may carry a display name around the address.
    EXPECT_THAT(header(arrived[0], "From").toStdString(), testing::HasSubstr(other.address.toStdString()));
    EXPECT_TRUE(arrived[0].contains("Sent over MCP"));
}

TEST_F(MCPSendIntegration, ASentReplyGoesFromTheAccountOfTheMessageItAnswers)
{
    // Two accounts and none selected: the message decides the account.
    const TestUser bob = servers().createUser();
    MailMessage original;
    original.id = QStringLiteral("original");
    // This is the account of "other". The call below names no account, so the sender can come only
    // from this field.
    original.accountId = store.accounts().at(1).id;
    original.fromEmail = bob.address;
    original.to = other.address;
    original.subject = QStringLiteral("re: Plans");
    // The angle brackets belong to the identifier and must come back unchanged in In-Reply-To.
    original.internetMessageId = QStringLiteral("<plans.1@example.org>");
    original.bodyText = QStringLiteral("Shall we?");
    original.bodyLoaded = true;
    store.setMessages({original});

    const ToolReply reply = callTool(store, QStringLiteral("reply_to_message"),
                                     {{QStringLiteral("id"), QStringLiteral("original")},
                                      {QStringLiteral("body"), QStringLiteral("Yes, let's.")},
                                      {QStringLiteral("send"), true}});
    EXPECT_FALSE(reply.isError) << reply.text.toStdString();
    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 1);
    ASSERT_EQ(arrived.size(), 1);
    // "re:" is not "Re:": the prefix is added.
    EXPECT_EQ(header(arrived[0], "Subject"), QStringLiteral("Re: re: Plans"));
    EXPECT_THAT(header(arrived[0], "From").toStdString(), testing::HasSubstr(other.address.toStdString()));
    EXPECT_EQ(header(arrived[0], "In-Reply-To"), QStringLiteral("<plans.1@example.org>"));
}

} // namespace mcp_send_integration_test
