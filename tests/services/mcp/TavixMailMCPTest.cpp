/*
 * Tests how the mail program tells other programs where its MCP server is and which token opens
 * it. Two files are involved: a discovery file, written for the port that listens and removed with
 * it, and Cursor's own configuration, into which one server entry is merged. The merge is first
 * tested on bytes alone, then through real files under a temporary home folder. A replaceable
 * secret store supplies the token, so the system keychain is not needed. The discovery tests write
 * a file, read back its state, and then check whether the clean-up calls remove or keep it.
 */
#include "services/mcp/TavixMailMCP.h"

#include "AppFolderFiles.h"
#include "OtherProcesses.h"

#include "platform/FileError.h"
#include "platform/KeychainHelper.h"
#include "services/base/FeatureSettings.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <ostream>

namespace tavix_mail_mcp_test {

using namespace tavix;
using namespace tavix::test;

namespace {

// Bytes that are no JSON object give an empty object, so the value checks that follow fail without
// a separate parse check.
QJsonObject objectOf(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Uses a fixed program path so that the result can match ENTRY below. Only the token varies.
QJsonObject entryWithToken(const QString &token)
{
    return TavixMailMCP::stdioServerEntry(QStringLiteral("/usr/bin/tavixmail"), token);
}

TEST(TavixMailMCP, EndpointAndTokens)
{
    EXPECT_EQ(TavixMailMCP::httpURL(), QStringLiteral("http://127.0.0.1:17832/mcp"));
    const QString token = FeatureSettings::makeMcpToken();
    // 32 characters from the URL-safe Base64 alphabet, so the token fits into a header or a JSON
    // string without escaping.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(token).hasMatch()) << token.toStdString();
    // A second call must give a different value: the function makes a token each time and does not
    // return a stored one.
    EXPECT_NE(FeatureSettings::makeMcpToken(), token);
}

struct Merge {
    const char *name;
    // Nothing means that there is no file, which is merged into a new one. An empty byte array
    // means a file that exists but is empty, which is refused.
    std::optional<QByteArray> present;
    std::optional<QByteArray> expected; // compared as JSON; nothing: refused
};

// GoogleTest finds this by the namespace of Merge, so it has to stay beside the type. Without it,
// failures would show the parameter as raw bytes.
void PrintTo(const Merge &merge, std::ostream *out)
{
    *out << merge.name;
}

class CursorConfigMerge : public testing::TestWithParam<Merge> {};

TEST_P(CursorConfigMerge, MaintainsOnlyItsOwnEntry)
{
    const std::optional<QByteArray> merged = TavixMailMCP::mergedCursorConfig(GetParam().present, entryWithToken(QStringLiteral("T")));
    // Has to be an ASSERT: once both sides agree on having a value, the expected one can be
    // dereferenced below.
    ASSERT_EQ(merged.has_value(), GetParam().expected.has_value());
    if (merged) {
        // Compared as parsed objects, so key order and white space do not matter.
        EXPECT_EQ(objectOf(*merged), objectOf(*GetParam().expected)) << merged->toStdString();
    }
}

// A macro and not a constant, because the compiler joins only adjacent string literals, and the
// cases below splice this text into longer ones. It has to equal entryWithToken("T") together with
// the address from httpURL().
#define ENTRY R"({"command":"/usr/bin/tavixmail","args":["--mcp"],"env":{"TAVIX_MAIL_MCP_URL":"http://127.0.0.1:17832/mcp","TAVIX_MAIL_MCP_TOKEN":"T"}})"

// The document around the entry is kept, but the entry itself is replaced whole, so "disabled"
// from the earlier one is gone. A "mcpServers" of the wrong type is replaced as well, while a file
// whose top level is no object is refused, even when it is valid JSON such as "[]". The names
// become part of the test names, where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, CursorConfigMerge,
    testing::Values(
        Merge{"NoFile", std::nullopt, QByteArray(R"({"mcpServers":{"tavix-mail":)" ENTRY "}}")},
        Merge{"OtherServersAndMembersKept",
              QByteArray(R"({"theme":"dark","mcpServers":{"other":{"command":"x"}}})"),
              QByteArray(R"({"theme":"dark","mcpServers":{"other":{"command":"x"},"tavix-mail":)" ENTRY "}}")},
        Merge{"EarlierEntryReplacedWhole",
              QByteArray(R"({"mcpServers":{"tavix-mail":{"command":"old","disabled":true}}})"),
              QByteArray(R"({"mcpServers":{"tavix-mail":)" ENTRY "}}")},
        Merge{"ServerListOfAnotherTypeReplaced", QByteArray(R"({"mcpServers":[1],"keep":1})"),
              QByteArray(R"({"keep":1,"mcpServers":{"tavix-mail":)" ENTRY "}}")},
        Merge{"BrokenJSONRefused", QByteArray(R"({"mcpServers":)"), std::nullopt},
        Merge{"ArrayRefused", QByteArray("[]"), std::nullopt},
        Merge{"EmptyFileRefused", QByteArray(), std::nullopt}),
    [](const testing::TestParamInfo<Merge> &info) { return std::string(info.param.name); });

// Gives each test an empty home folder, a token from memory and no discovery file.
class TavixMailMCPFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The old value is read before HOME is pointed at the temporary folder, so that TearDown
        // can put it back for the rest of the process.
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        // The reader returns the token member as it is at the time of the call, and the writer
        // discards what it is given. The lambda holds the fixture's address, so TearDown has to
        // take this store out again.
        FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
            [this](const QString &) -> std::optional<QString> { return token; }, [](const QString &, const QString &) {}});
        removeStoreFile(storePath(QLatin1String(TavixMailMCP::discoveryFileName)));
    }
    void TearDown() override
    {
        qputenv("HOME", oldHome);
        FeatureSettings::setSecretStoreForTests(std::nullopt);
        // InstallCreatesTheFolderAndMergesWithTheCurrentToken sets a token of its own, which must
        // not carry over into the next test.
        FeatureSettings::resetMcpTokenForTests();
    }

    // Lies under the temporary home, so the configuration of whoever runs the tests is left alone.
    QString cursorFile() const { return home.path() + QStringLiteral("/.cursor/mcp.json"); }
    static QString discoveryFile() { return storePath(QLatin1String(TavixMailMCP::discoveryFileName)); }

    QTemporaryDir home;
    QByteArray oldHome;
    QString token = QStringLiteral("first-token");
};

TEST_F(TavixMailMCPFiles, DiscoveryFileIsOwnerOnlyAndNamesTheListeningPortTokenAndBridge)
{
    TavixMailMCP::writeDiscoveryFile(40123, token);
    // Readable and writable by the owner alone, because the file holds the token.
    EXPECT_EQ(permissionsOf(discoveryFile()), 0600);
    const QJsonObject discovery = objectOf(readFile(discoveryFile()));
    // The address carries the port that was passed in, 40123, and not the 17832 of httpURL().
    EXPECT_EQ(discovery.value(QStringLiteral("url")).toString(), QStringLiteral("http://127.0.0.1:40123/mcp"));
    EXPECT_EQ(discovery.value(QStringLiteral("token")).toString(), token);
    EXPECT_EQ(discovery.value(QStringLiteral("stdio_command")).toString(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(discovery.value(QStringLiteral("stdio_args")).toArray(), QJsonArray{QStringLiteral("--mcp")});

    const TavixMailMCP::DiscoveryRead read = TavixMailMCP::readDiscoveryFile(discoveryFile());
    EXPECT_EQ(read.state, TavixMailMCP::DiscoveryRead::State::found);
    EXPECT_EQ(read.discovery.url, QStringLiteral("http://127.0.0.1:40123/mcp"));
    EXPECT_EQ(read.discovery.token, token);

    // Only the file of the server on that port goes: another server's stays.
    TavixMailMCP::removeDiscoveryFile(40124);
    EXPECT_TRUE(QFileInfo::exists(discoveryFile()));
    TavixMailMCP::removeDiscoveryFile(40123);
    EXPECT_FALSE(QFileInfo::exists(discoveryFile()));
    // A file that is absent has a state of its own, apart from stale and unusable.
    EXPECT_EQ(TavixMailMCP::readDiscoveryFile(discoveryFile()).state, TavixMailMCP::DiscoveryRead::State::missing);
}

// The file names the process that listens, so that a client can tell a file a killed run left
// behind from the file of a server that runs: a process that has ended, or whose id the system has
// since given to another program, is no server, and nothing that names no process is trusted.
TEST_F(TavixMailMCPFiles, DiscoveryFileOfAProcessThatIsGoneIsStaleAndIsRemovedAtStart)
{
    TavixMailMCP::writeDiscoveryFile(40123, token);
    EXPECT_EQ(objectOf(readFile(discoveryFile())).value(QStringLiteral("pid")).toInteger(), QCoreApplication::applicationPid());
    EXPECT_EQ(TavixMailMCP::readDiscoveryFile(discoveryFile()).discovery.pid, QCoreApplication::applicationPid());

    // The id of a process that has already finished. Zero or less would mean that none could be
    // had, and the first case would prove nothing.
    const qint64 endedPid = endedProcessId();
    ASSERT_GT(endedPid, 0);
    // Has to stay alive through the loop below, since two of the cases rely on its process id
    // being in use.
    const RunningProgram running;
    ASSERT_TRUE(running.running());
    const QString sleepProgram = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    const QString self = QCoreApplication::applicationFilePath();

    struct Case {
        const char *name;
        QByteArray content;
        TavixMailMCP::DiscoveryRead::State state;
        // Whether the file is still there after removeStaleDiscoveryFile(). It is separate from
        // the state, because the last case reads as found and is removed all the same.
        bool keptAtStart;
    };
    QJsonObject withoutPid = objectOf(TavixMailMCP::discoveryFileContent(token, self, 40123));
    withoutPid.remove(QStringLiteral("pid"));
    using State = TavixMailMCP::DiscoveryRead::State;
    // The third and fourth cases use the same live process id and differ in the program path. With
    // this test's path the id belongs to another program and the file is stale. With the path of
    // sleep, which is what runs there, it counts as a live server. Calls without a fourth argument
    // record this process.
    const Case cases[] = {
        {"an ended process", TavixMailMCP::discoveryFileContent(token, self, 40123, endedPid), State::stale, false},
        {"no process", QJsonDocument(withoutPid).toJson(), State::stale, false},
        {"an id now another program's", TavixMailMCP::discoveryFileContent(token, self, 40123, running.pid()),
         State::stale, false},
        {"another running copy", TavixMailMCP::discoveryFileContent(token, sleepProgram, 40123, running.pid()),
         State::found, true},
        // Written by this very process, which is starting its server again: it is not listening.
        {"this process", TavixMailMCP::discoveryFileContent(token, self, 40123), State::found, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(discoveryFile());
        // Written with owner-only access, so that the state depends on the process and the file is
        // not turned down for its permissions.
        AppSupport::writeProtected(c.content, discoveryFile());
        // The state is read before the clean-up, which may delete the file.
        EXPECT_EQ(TavixMailMCP::readDiscoveryFile(discoveryFile()).state, c.state);
        TavixMailMCP::removeStaleDiscoveryFile();
        EXPECT_EQ(QFileInfo::exists(discoveryFile()), c.keptAtStart);
    }
}

// The file carries the token: one that others could have written or may read is not trusted.
TEST_F(TavixMailMCPFiles, DiscoveryFileOthersMayReadOrThatLacksATokenIsNotUsed)
{
    TavixMailMCP::writeDiscoveryFile(40123, token);
    // Mode 0604: the content is still the valid file just written, so the one extra read bit is
    // what makes it unusable.
    ASSERT_TRUE(QFile::setPermissions(discoveryFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    EXPECT_EQ(TavixMailMCP::readDiscoveryFile(discoveryFile()).state, TavixMailMCP::DiscoveryRead::State::unusable);
    for (const QByteArray &content : {QByteArrayLiteral("{\"url\":\"http://127.0.0.1:1/mcp\"}"), QByteArrayLiteral("not json")}) {
        QFile::remove(discoveryFile());
        writeFile(discoveryFile(), content);
        // Here the permissions are in order, so it is the content that is refused: first an
        // address without a token, then text that is no JSON.
        ASSERT_TRUE(QFile::setPermissions(discoveryFile(), QFile::ReadOwner | QFile::WriteOwner));
        EXPECT_EQ(TavixMailMCP::readDiscoveryFile(discoveryFile()).state, TavixMailMCP::DiscoveryRead::State::unusable);
    }
}

TEST_F(TavixMailMCPFiles, InstallCreatesTheFolderAndMergesWithTheCurrentToken)
{
    // The temporary home starts empty, so the call also has to create the .cursor folder.
    EXPECT_EQ(TavixMailMCP::installCursorMCP(), cursorFile());
    EXPECT_EQ(permissionsOf(cursorFile()), 0600);
    // No server listens here, so there is no discovery file to rewrite.
    EXPECT_FALSE(QFileInfo::exists(discoveryFile()));

    // The fake store discards writes, yet the second install must use this token, so the value
    // just set has to win over the "first-token" that the store still returns.
    FeatureSettings::setMcpToken(QStringLiteral("second-token"));
    TavixMailMCP::installCursorMCP();
    const QJsonObject servers = objectOf(readFile(cursorFile())).value(QStringLiteral("mcpServers")).toObject();
    // One key after two installs: the second replaced the entry and did not add another beside it.
    EXPECT_EQ(servers.keys(), QStringList{QStringLiteral("tavix-mail")});
    const QJsonObject entry = servers.value(QStringLiteral("tavix-mail")).toObject();
    EXPECT_EQ(entry.value(QStringLiteral("env")).toObject().value(QStringLiteral("TAVIX_MAIL_MCP_TOKEN")).toString(),
              QStringLiteral("second-token"));
    EXPECT_EQ(entry.value(QStringLiteral("command")).toString(), QCoreApplication::applicationFilePath());
}

TEST_F(TavixMailMCPFiles, WithoutATokenNothingIsInstalledAndTheTextsAreEmpty)
{
    // Returns no token and, through the third function, a reason, as with a locked keychain.
    FeatureSettings::setSecretStoreForTests(FeatureSettings::SecretStore{
        [](const QString &) -> std::optional<QString> { return std::nullopt; }, [](const QString &, const QString &) {},
        []() -> std::optional<QString> { return QStringLiteral("the system keychain is locked"); }});
    // The error has to come before the file is touched, which the next check confirms. The text
    // functions do not throw but return an empty JSON object.
    EXPECT_THROW(TavixMailMCP::installCursorMCP(), KeychainError);
    EXPECT_FALSE(QFileInfo::exists(cursorFile()));
    EXPECT_EQ(TavixMailMCP::cursorConfigJSON(), QStringLiteral("{}"));
    EXPECT_EQ(TavixMailMCP::httpConfigJSON(), QStringLiteral("{}"));
}

TEST_F(TavixMailMCPFiles, InstallLeavesAFileThatIsNotAJSONObjectByteForByte)
{
    // JSON cut off in the middle, as after a half-finished edit. Merging would mean throwing away
    // what the user had, so the install throws and the bytes must stay the same.
    const QByteArray broken = "{\"mcpServers\": {\"mine\": \n";
    writeFile(cursorFile(), broken);
    EXPECT_THROW(TavixMailMCP::installCursorMCP(), FileError);
    EXPECT_EQ(readFile(cursorFile()), broken);
    EXPECT_FALSE(QFileInfo::exists(discoveryFile()));
}

TEST_F(TavixMailMCPFiles, ConfigurationTextsCarryTheTokenWithSortedKeys)
{
    const QString stdio = TavixMailMCP::cursorConfigJSON();
    const QJsonObject entry =
        objectOf(stdio.toUtf8()).value(QStringLiteral("mcpServers")).toObject().value(QStringLiteral("tavix-mail")).toObject();
    EXPECT_EQ(entry, TavixMailMCP::stdioServerEntry(QCoreApplication::applicationFilePath(), token));
    // Shows the order in the text itself: "args", "command", "env". The comparison above has
    // already proved that all three are present, so none of the positions is -1.
    EXPECT_LT(stdio.indexOf(QStringLiteral("\"args\"")), stdio.indexOf(QStringLiteral("\"command\"")));
    EXPECT_LT(stdio.indexOf(QStringLiteral("\"command\"")), stdio.indexOf(QStringLiteral("\"env\"")));

    const QJsonObject http = objectOf(TavixMailMCP::httpConfigJSON().toUtf8());
    const QJsonObject httpEntry = http.value(QStringLiteral("mcpServers")).toObject().value(QStringLiteral("tavix-mail")).toObject();
    EXPECT_EQ(httpEntry.value(QStringLiteral("url")).toString(), TavixMailMCP::httpURL());
    // Over HTTP the token travels as a bearer header, while the stdio entry passes it in the
    // environment.
    EXPECT_EQ(httpEntry.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).toString(),
              QStringLiteral("Bearer ") + token);
}

} // namespace

} // namespace tavix_mail_mcp_test
