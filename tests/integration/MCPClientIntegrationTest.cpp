// The local MCP server as a real client sees it: the official TypeScript SDK client connects over
// streamable HTTP with the bearer token, or over stdio through the built program's --mcp bridge,
// and calls every tool against a store synced from the test Dovecot. What the tools change is read
// back from the servers: flags and moves in Dovecot, sent mail in the recipient's INBOX.
#include "services/store/MailStore.h"

#include "FakeAccountSecrets.h"
#include "ServerAccount.h"
#include "StoreFlush.h"
#include "TestMailServers.h"

#include "core/mime/MIMEParser.h"
#include "core/model/StoredMessageRef.h"
#include "core/store/AccountStore.h"
#include "platform/UserDefaults.h"
#include "services/actions/ActionEngine.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/MCPBridge.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

namespace mcp_client_integration_test {

using namespace tavix;
using namespace tavix::test;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

const QString clientSource = QStringLiteral(TAVIX_MCP_CLIENT_SOURCE);
const QString clientWork = QStringLiteral(TAVIX_MCP_CLIENT_WORK);
const QString clientToken = QStringLiteral("sdk-client-token-0123456789abcdefgh");

const TestMailServers &servers()
{
    return TestMailServers::instance();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The SDK was installed from the lock file by scripts/install-mcp-client before the tests started
// (they run without network); only the client script is copied, so an edit of it needs no install.
// The problem, or nothing.
std::optional<QString> prepareClient()
{
    const QByteArray lock = fileBytes(clientSource + QStringLiteral("/package-lock.json"));
    if (fileBytes(clientWork + QStringLiteral("/node_modules/.installed-lock.json")) != lock)
        return QStringLiteral("the MCP SDK client is not installed from its current lock file: run "
                              "scripts/install-mcp-client %1 (scripts/test does)")
            .arg(QFileInfo(clientWork).path());
    const QString script = clientWork + QStringLiteral("/client.mjs");
    QFile::remove(script);
    if (!QFile::copy(clientSource + QStringLiteral("/client.mjs"), script))
        return QStringLiteral("could not copy client.mjs into %1").arg(clientWork);
    return std::nullopt;
}

QJsonObject call(const QString &name, const QJsonObject &arguments = {})
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}};
}

// One tool result as the SDK client read it.
struct SDKToolResult {
    QString name;
    bool isError = false;
    QString text;

    QJsonArray array() const { return QJsonDocument::fromJson(text.toUtf8()).array(); }
    QJsonObject object() const { return QJsonDocument::fromJson(text.toUtf8()).object(); }
};

struct SDKClientReport {
    QJsonObject server;
    QString instructions;
    QJsonArray tools;
    QList<SDKToolResult> results;
};

QStringList idsIn(const QJsonArray &summaries)
{
    QStringList ids;
    for (const QJsonValue &summary : summaries)
        ids.append(summary.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

QString header(const QByteArray &raw, const char *name)
{
    const auto split = MIMEParser::splitRawMessage(raw);
    return split ? MIMEParser::headerValue(split->headers, QString::fromLatin1(name)).value_or(QString()) : QString();
}

// The raw message of the list whose Subject is `subject`; empty when none.
QByteArray withSubject(const QList<QByteArray> &messages, const QString &subject)
{
    for (const QByteArray &raw : messages)
        if (header(raw, "Subject") == subject)
            return raw;
    return {};
}

// Parameter: the transport the client uses, "http", "stdio" or "stdio-discovery".
class MCPClientIntegration : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(servers()) << "the test mail servers are not running";
        AccountStore::resetForTests(&secrets);
        FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
            [](const QString &) -> std::optional<QString> { return clientToken; }, [](const QString &, const QString &) {}});
        FeatureSettings::setMcpEnabled(true);
        FeatureSettings::setMcpAllowSend(true);

        me = servers().createUser();
        bob = servers().createUser();
        account = serverAccount(servers(), me);
        ASSERT_FALSE(AccountStore::setPassword(me.password, account, {account}).has_value());
        store.setAccounts({account});

        // Oldest first; each from bob, so that a reply goes to a mailbox the test can read.
        budget = deliver("Budget for March", "<budget.1@tavix.test>", "Mon, 04 Mar 2024 09:00:00 +0000",
                         "The budget is in the shared folder.\r\nNumbers follow on Monday.");
        lunch = deliver("Lunch on Friday", "<lunch.2@tavix.test>", "Tue, 05 Mar 2024 10:00:00 +0000",
                        "Noodles or pizza?");
        trip = deliver("Plans for the trip", "<trip.3@tavix.test>", "Wed, 06 Mar 2024 11:00:00 +0000",
                       "Shall we take the early train?");
        sync();
        ASSERT_EQ(store.errorMessage(), std::nullopt) << store.errorMessage().value_or(QString()).toStdString();
        ASSERT_TRUE(store.message(trip).has_value()) << "the sync did not bring the INBOX in";

        TavixMailMCPHTTPServer &server = TavixMailMCPHTTPServer::shared();
        server.setBridge(&store.mcpBridge());
        server.setPort(0); // any free port: the fixed one may be taken
        server.start();
        ASSERT_TRUE(server.isStarted()) << server.startProblem().value_or(QString()).toStdString();
    }
    void TearDown() override
    {
        TavixMailMCPHTTPServer::shared().stop();
        TavixMailMCPHTTPServer::shared().setBridge(nullptr);
        // A send starts a sync of its account; it ends before the store does.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store.isSyncing(); }, 30000));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpEnabled"));
        UserDefaults::standard().remove(QStringLiteral("tavixmail.mcpAllowSend"));
        FeatureSettings::setSecretStoreForTests(std::nullopt);
        FeatureSettings::resetMcpTokenForTests();
        AccountStore::resetForTests();
    }

    // Puts a message from bob into my INBOX; its id in the store once synced.
    QString deliver(const QByteArray &subject, const QByteArray &messageId, const QByteArray &date, const QByteArray &body)
    {
        const QByteArray raw = "From: Bob <" + bob.address.toUtf8() + ">\r\nTo: Me <" + me.address.toUtf8()
                             + ">\r\nSubject: " + subject + "\r\nDate: " + date + "\r\nMessage-ID: " + messageId
                             + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
        return StoredMessageRef::makeId(account.id, MailFolder::inbox, servers().deliver(me, raw));
    }
    void sync()
    {
        ASSERT_NO_FATAL_FAILURE(syncStore(store));
    }
    // The actions start the journal themselves, and a flush while one runs returns at once: flush
    // until nothing is left.
    void settleJournal()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!store.actionEngine().pendingMutations().isEmpty())
                    flushJournal(store);
                return store.actionEngine().pendingMutations().isEmpty();
            },
            60000))
            << store.actionEngine().pendingMutations().size() << " changes left";
    }
    static quint32 uidOf(const QString &id) { return quint32(StoredMessageRef::fromMessageId(id)->uid); }

    // Runs the SDK client over this test's transport with the plan of calls, the test's event loop
    // turning meanwhile (the server answers on this thread). Fails the test when the client does.
    std::optional<SDKClientReport> runClient(const QJsonArray &plan)
    {
        const std::optional<QString> problem = prepareClient();
        if (problem) {
            ADD_FAILURE() << problem->toStdString();
            return std::nullopt;
        }
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) {
            ADD_FAILURE() << "node is not installed (scripts/install-deps installs it)";
            return std::nullopt;
        }
        const QString url =
            QStringLiteral("http://127.0.0.1:%1/mcp").arg(TavixMailMCPHTTPServer::shared().listeningPort());
        QProcess client;
        client.start(node, {clientWork + QStringLiteral("/client.mjs"), QStringLiteral("--transport"),
                            QString::fromLatin1(GetParam()), QStringLiteral("--url"), url, QStringLiteral("--token"),
                            clientToken, QStringLiteral("--program"), QStringLiteral(TAVIX_PROGRAM)});
        client.write(QJsonDocument(plan).toJson(QJsonDocument::Compact));
        client.closeWriteChannel();
        if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 180000)) {
            client.kill();
            client.waitForFinished();
            ADD_FAILURE() << "the client hung: " << client.readAllStandardError().toStdString();
            return std::nullopt;
        }
        const QByteArray output = client.readAllStandardOutput().trimmed();
        if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
            ADD_FAILURE() << client.readAllStandardError().toStdString() << output.toStdString();
            return std::nullopt;
        }
        const QJsonObject json = QJsonDocument::fromJson(output).object();
        EXPECT_EQ(json.value(QStringLiteral("transport")).toString(), QString::fromLatin1(GetParam()));
        SDKClientReport report{json.value(QStringLiteral("server")).toObject(),
                               json.value(QStringLiteral("instructions")).toString(),
                               json.value(QStringLiteral("tools")).toArray(),
                               {}};
        for (const QJsonValue &value : json.value(QStringLiteral("results")).toArray()) {
            const QJsonObject result = value.toObject();
            report.results.append({result.value(QStringLiteral("name")).toString(),
                                   result.value(QStringLiteral("isError")).toBool(),
                                   result.value(QStringLiteral("text")).toString()});
        }
        if (report.results.size() != plan.size()) {
            ADD_FAILURE() << "the client reported " << report.results.size() << " results for " << plan.size()
                          << " calls: " << output.toStdString();
            return std::nullopt;
        }
        return report;
    }

    FakeAccountSecrets secrets;
    TestUser me;
    TestUser bob;
    MailAccount account;
    MailStore store{nullptr};
    QString budget, lunch, trip;
};

TEST_P(MCPClientIntegration, ReadingToolsSeeTheMailboxSyncedFromTheServer)
{
    const QString id = QStringLiteral("id");
    const QJsonArray plan{
        call(QStringLiteral("list_accounts")),
        call(QStringLiteral("list_messages")),
        call(QStringLiteral("list_messages"), {{QStringLiteral("limit"), 2}}),
        call(QStringLiteral("search_mail"), {{QStringLiteral("query"), QStringLiteral("subject:lunch is:unread")}}),
        call(QStringLiteral("search_mail"), {{QStringLiteral("query"), QStringLiteral("early train")}}),
        call(QStringLiteral("read_message"), {{id, budget}}),
        call(QStringLiteral("unread_summary")),
        call(QStringLiteral("read_message"), {{id, QStringLiteral("nope")}}),
    };
    const std::optional<SDKClientReport> report = runClient(plan);
    ASSERT_TRUE(report.has_value());

    EXPECT_EQ(report->server.value(QStringLiteral("name")).toString(), QStringLiteral("tavix-mail"));
    EXPECT_EQ(report->server.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.0"));
    EXPECT_TRUE(report->instructions.startsWith(QStringLiteral("Tavix Mail is running.")));
    QStringList toolNames;
    for (const QJsonValue &tool : report->tools) {
        toolNames.append(tool.toObject().value(QStringLiteral("name")).toString());
        EXPECT_EQ(tool.toObject().value(QStringLiteral("inputSchema")).toObject().value(QStringLiteral("type")),
                  QStringLiteral("object"));
    }
    EXPECT_EQ(toolNames, (QStringList{QStringLiteral("list_accounts"), QStringLiteral("list_messages"),
                                      QStringLiteral("search_mail"), QStringLiteral("read_message"),
                                      QStringLiteral("unread_summary"), QStringLiteral("draft_email"),
                                      QStringLiteral("send_email"), QStringLiteral("reply_to_message"),
                                      QStringLiteral("archive_message"), QStringLiteral("mark_read")}));

    const QList<SDKToolResult> &r = report->results;
    for (const SDKToolResult &result : r.first(r.size() - 1))
        EXPECT_FALSE(result.isError) << result.name.toStdString() << ": " << result.text.toStdString();

    const QJsonArray accounts = r[0].array();
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0].toObject().value(QStringLiteral("email")).toString(), me.address);
    EXPECT_EQ(accounts[0].toObject().value(QStringLiteral("id")).toString(),
              account.id.toString(QUuid::WithoutBraces).toUpper());

    // The ids the client is given are the store's own, newest first.
    EXPECT_THAT(idsIn(r[1].array()), ElementsAre(trip, lunch, budget));
    EXPECT_THAT(idsIn(r[2].array()), ElementsAre(trip, lunch));
    const QJsonObject newest = r[1].array().at(0).toObject();
    EXPECT_EQ(newest.value(QStringLiteral("subject")).toString(), QStringLiteral("Plans for the trip"));
    EXPECT_EQ(newest.value(QStringLiteral("from")).toString(), QStringLiteral("Bob <") + bob.address + u'>');
    EXPECT_EQ(newest.value(QStringLiteral("date")).toString(), QStringLiteral("2024-03-06T11:00:00Z"));
    EXPECT_EQ(newest.value(QStringLiteral("account")).toString(), me.address);
    EXPECT_TRUE(newest.value(QStringLiteral("unread")).toBool());

    EXPECT_THAT(idsIn(r[3].array()), ElementsAre(lunch));
    EXPECT_THAT(idsIn(r[4].array()), ElementsAre(trip));

    // The sync brought headers and a preview; reading fetches the whole body from the server.
    const QJsonObject read = r[5].object();
    EXPECT_EQ(read.value(QStringLiteral("id")).toString(), budget);
    EXPECT_THAT(read.value(QStringLiteral("body")).toString().toStdString(),
                HasSubstr("The budget is in the shared folder.\nNumbers follow on Monday."));
    EXPECT_TRUE(read.value(QStringLiteral("body_loaded")).toBool());
    EXPECT_THAT(read.value(QStringLiteral("to")).toString().toStdString(), HasSubstr(me.address.toStdString()));

    const QJsonObject summary = r[6].object();
    EXPECT_EQ(summary.value(QStringLiteral("unread_count")).toInt(), 3);
    EXPECT_THAT(idsIn(summary.value(QStringLiteral("messages")).toArray()), ElementsAre(trip, lunch, budget));

    // A tool's failure reaches the client as an error result, not as a broken call.
    EXPECT_TRUE(r[7].isError);
    EXPECT_EQ(r[7].text, QStringLiteral("No message with id nope"));
}

TEST_P(MCPClientIntegration, WritingToolsChangeTheServerAndDeliverThroughPostfix)
{
    const QString id = QStringLiteral("id");
    const QJsonArray plan{
        call(QStringLiteral("draft_email"), {{QStringLiteral("to"), bob.address},
                                             {QStringLiteral("subject"), QStringLiteral("A draft only")},
                                             {QStringLiteral("body"), QStringLiteral("Not sent yet.")}}),
        call(QStringLiteral("mark_read"), {{id, lunch}}),
        call(QStringLiteral("archive_message"), {{id, budget}}),
        call(QStringLiteral("send_email"), {{QStringLiteral("to"), bob.address},
                                            {QStringLiteral("subject"), QStringLiteral("Sent by the SDK client")},
                                            {QStringLiteral("body"), QStringLiteral("Hello from MCP.")}}),
        call(QStringLiteral("reply_to_message"), {{id, trip},
                                                  {QStringLiteral("body"), QStringLiteral("Yes, the 7:10 one.")},
                                                  {QStringLiteral("send"), true}}),
        call(QStringLiteral("archive_message"), {{id, QStringLiteral("nope")}}),
    };
    const std::optional<SDKClientReport> report = runClient(plan);
    ASSERT_TRUE(report.has_value());
    const QList<SDKToolResult> &r = report->results;
    for (const SDKToolResult &result : r.first(r.size() - 1))
        EXPECT_FALSE(result.isError) << result.name.toStdString() << ": " << result.text.toStdString();
    EXPECT_EQ(r[0].text, QStringLiteral("Opened a compose window in Tavix Mail. It has not been sent."));
    EXPECT_EQ(r[1].text, QStringLiteral("Marked read: ") + lunch);
    EXPECT_EQ(r[2].text, QStringLiteral("Archived ") + budget);
    EXPECT_EQ(r[3].text, QStringLiteral("Sent to ") + bob.address);
    // A reply goes to the sender by the name the message came with.
    EXPECT_EQ(r[4].text, QStringLiteral("Sent to Bob <%1>").arg(bob.address));
    EXPECT_TRUE(r[5].isError);
    EXPECT_EQ(r[5].text, QStringLiteral("No message with id nope"));

    // The draft waits in the store's compose draft, unsent.
    EXPECT_TRUE(store.showCompose());
    EXPECT_EQ(store.composeDraft().accountId, account.id);
    EXPECT_EQ(store.composeDraft().to, bob.address);
    EXPECT_EQ(store.composeDraft().subject, QStringLiteral("A draft only"));
    EXPECT_EQ(store.composeDraft().body, QStringLiteral("Not sent yet."));

    // Read and archived here at once, and on the server once the journal has run.
    ASSERT_TRUE(store.message(lunch).has_value());
    EXPECT_FALSE(store.message(lunch)->unread);
    // Once the server has moved it, the message goes by the id the server gave it there.
    const std::optional<MailMessage> archived = store.message(store.actionEngine().resolveRemappedId(budget));
    ASSERT_TRUE(archived.has_value());
    EXPECT_EQ(archived->folder, MailFolder::archive);
    settleJournal();
    EXPECT_NE(store.actionEngine().resolveRemappedId(budget), budget);
    const QMap<quint32, QStringList> inboxFlags = servers().flags(me, QStringLiteral("INBOX"));
    EXPECT_THAT(inboxFlags.value(uidOf(lunch)), Contains(QStringLiteral("\\Seen")));
    EXPECT_THAT(inboxFlags.value(uidOf(trip)), Not(Contains(QStringLiteral("\\Seen"))));
    EXPECT_THAT(servers().subjects(me, QStringLiteral("Archive")).values(), ElementsAre(QStringLiteral("Budget for March")));
    EXPECT_THAT(servers().subjects(me, QStringLiteral("INBOX")).values(), Not(Contains(QStringLiteral("Budget for March"))));

    // Both sends reach bob's INBOX from my account; the reply threads under the original.
    const QList<QByteArray> arrived = servers().arrivedMessages(bob, 2);
    ASSERT_EQ(arrived.size(), 2);
    const QByteArray sent = withSubject(arrived, QStringLiteral("Sent by the SDK client"));
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_THAT(header(sent, "From").toStdString(), HasSubstr(me.address.toStdString()));
    EXPECT_TRUE(sent.contains("Hello from MCP."));
    const QByteArray reply = withSubject(arrived, QStringLiteral("Re: Plans for the trip"));
    ASSERT_FALSE(reply.isEmpty());
    EXPECT_THAT(header(reply, "From").toStdString(), HasSubstr(me.address.toStdString()));
    EXPECT_EQ(header(reply, "In-Reply-To"), QStringLiteral("<trip.3@tavix.test>"));
    EXPECT_EQ(header(reply, "References"), QStringLiteral("<trip.3@tavix.test>"));
    EXPECT_TRUE(reply.contains("Yes, the 7:10 one."));
}

// stdio-discovery: the bridge started with the user's folders only, as clients often start it,
// finds the server, its port and its token through the discovery file.
INSTANTIATE_TEST_SUITE_P(Transports, MCPClientIntegration, testing::Values("http", "stdio", "stdio-discovery"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace

} // namespace mcp_client_integration_test
