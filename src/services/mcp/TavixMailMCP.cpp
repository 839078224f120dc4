/*
 * Keeps the files and texts through which clients find the local MCP server and its token. The
 * discovery file is built by discoveryFileContent, written through AppSupport and read back by
 * readDiscoveryFile, which accepts it only from a private file whose process still runs. The two
 * remove functions first check whose file it is. The other half builds client configuration: the
 * JSON texts to show, and installCursorMCP, which merges one entry into an existing file. Both
 * halves share httpURL and bridgeArguments, so they name the same path and start option.
 */
#include "services/mcp/TavixMailMCP.h"

#include "platform/AppSupport.h"
#include "platform/FileError.h"
#include "platform/KeychainHelper.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/TavixMailMCPHTTPServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>
#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace tavix::TavixMailMCP {

namespace {

Q_LOGGING_CATEGORY(mcpLog, "tavixmail.mcp")

const QString serverName = QStringLiteral("tavix-mail");
const QString serversKey = QStringLiteral("mcpServers");
// Clients look the program up on PATH when this process cannot say where it was started from.
const QString defaultCommand = QStringLiteral("tavixmail");

QJsonArray bridgeArguments()
{
    return QJsonArray{QStringLiteral("--mcp")};
}

QString commandOrDefault()
{
    // The discovery file takes executablePath() as it is, possibly empty; client entries go
    // through here because they need a command to start.
    const QString path = executablePath();
    return path.isEmpty() ? defaultCommand : path;
}

// QJsonDocument writes object members in sorted key order, which is the order these texts promise.
QString configText(const QJsonObject &entry)
{
    const QJsonObject config{{serversKey, QJsonObject{{serverName, entry}}}};
    const QByteArray bytes = QJsonDocument(config).toJson(QJsonDocument::Indented);
    return bytes.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(bytes);
}

} // namespace

QString httpURL(quint16 listeningPort)
{
    // removeDiscoveryFile compares this text for equality, so a change of its form makes files
    // written earlier look like another server's.
    return QStringLiteral("http://127.0.0.1:") + QString::number(listeningPort) + QStringLiteral("/mcp");
}

QString executablePath()
{
    // Qt knows the path only once the application object exists. Empty means unknown, and
    // processRuns then goes by the process id alone.
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QString discoveryFilePath()
{
    return AppSupport::filePath(QLatin1String(discoveryFileName));
}

QByteArray discoveryFileContent(const QString &token, const QString &executable, quint16 listeningPort, qint64 pid)
{
    // These keys are read back by name in readDiscoveryFile and both remove functions. A pid of 0
    // or less stands for this process.
    const QJsonObject object{{QStringLiteral("url"), httpURL(listeningPort)},
                             {QStringLiteral("token"), token},
                             {QStringLiteral("stdio_command"), executable},
                             {QStringLiteral("stdio_args"), bridgeArguments()},
                             {QStringLiteral("pid"), pid > 0 ? pid : qint64(QCoreApplication::applicationPid())}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void writeDiscoveryFile(quint16 listeningPort, const QString &token)
{
    AppSupport::ensureDirectory();
    const QByteArray content = discoveryFileContent(token, executablePath(), listeningPort);
    try {
        AppSupport::writeProtected(content, discoveryFilePath());
    } catch (const FileError &error) {
        // Logged and not passed on, so the caller does not learn that the write failed.
        qCWarning(mcpLog) << "mcp discovery file not written:" << error.sentence();
    }
}

void removeDiscoveryFile(quint16 listeningPort)
{
    const QString path = discoveryFilePath();
    const std::optional<QByteArray> bytes = AppSupport::readFile(path).bytes;
    if (!bytes)
        return;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    // Another instance may have replaced the file since: a server that listened on port 5001
    // leaves a file naming 5002 alone. A file that is not JSON has no url and stays too.
    if (object.value(QStringLiteral("url")).toString() == httpURL(listeningPort))
        QFile::remove(path);
}

void removeStaleDiscoveryFile()
{
    const QString path = discoveryFilePath();
    const std::optional<QByteArray> bytes = AppSupport::readFile(path).bytes;
    if (!bytes)
        return;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    // Missing or not a number gives 0, so a damaged file falls through to the removal.
    const qint64 pid = object.value(QStringLiteral("pid")).toInteger();
    // The file stays only for another live process. One bearing this process's own id is taken for
    // a leftover of an earlier run whose id was reused, so this has to run before this process
    // writes its own file.
    if (pid > 0 && pid != QCoreApplication::applicationPid()
        && processRuns(pid, object.value(QStringLiteral("stdio_command")).toString()))
        return;
    QFile::remove(path);
}

bool processRuns(qint64 pid, const QString &executable)
{
    // kill() reads 0 and negative numbers as process groups, and a number too big for pid_t would
    // be cut to a different one: with 32 bits, 4294967297 becomes 1. The signal 0 sent below only
    // asks whether the process exists.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Another user's process (EPERM) is not this user's server either.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    if (executable.isEmpty())
        return true;
    std::array<char, 4096> target{};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink adds no terminator, so the string below is built from the returned length.
    const ssize_t length = ::readlink(link.constData(), target.data(), target.size() - 1);
    if (length < 0)
        return true; // not ours to look into: the process id alone must do
    QString running = QFile::decodeName(QByteArray(target.data(), length));
    // A program updated while it runs: its executable file was replaced under it.
    running.remove(QRegularExpression(QStringLiteral(" \\(deleted\\)$")));
    // Both sides are resolved, so a program started through a symbolic link still matches its real
    // file.
    return QFileInfo(running).canonicalFilePath() == QFileInfo(executable).canonicalFilePath();
}

void writeDiscoveryFile()
{
    // No port or token is at hand here, so the shared server object does the rewrite.
    TavixMailMCPHTTPServer::shared().rewriteDiscoveryFile();
}

DiscoveryRead readDiscoveryFile(const QString &path)
{
    using State = DiscoveryRead::State;
    struct stat info {};
    // Only a path that is not there counts as missing; a failure such as a denied folder is
    // unusable. In the mode test below, 0600 passes, while 0640 leaves 040 under the mask and is
    // refused.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? State::missing : State::unusable, {}};
    // It carries the token: only a file of this user that nobody else may read or change counts.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return {State::unusable, {}};
    const std::optional<QByteArray> bytes = AppSupport::readFile(path).bytes;
    if (!bytes)
        return {State::unusable, {}};
    // Text that is not a JSON object gives an empty one, which then fails the url and token test.
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue token = object.value(QStringLiteral("token"));
    if (!url.isString() || !token.isString() || url.toString().isEmpty() || token.toString().isEmpty())
        return {State::unusable, {}};
    // A file without a pid gives 0, which processRuns refuses, so it is stale. Its url and token
    // are not handed out.
    const qint64 pid = object.value(QStringLiteral("pid")).toInteger();
    if (!processRuns(pid, object.value(QStringLiteral("stdio_command")).toString()))
        return {State::stale, {}};
    return {State::found, {url.toString(), token.toString(), pid}};
}

QJsonObject stdioServerEntry(const QString &command, const QString &token)
{
    // The token travels in env and not in args, since other users can often list a process's
    // command line.
    return QJsonObject{{QStringLiteral("command"), command},
                       {QStringLiteral("args"), bridgeArguments()},
                       {QStringLiteral("env"), QJsonObject{{QStringLiteral("TAVIX_MAIL_MCP_URL"), httpURL()},
                                                           {QStringLiteral("TAVIX_MAIL_MCP_TOKEN"), token}}}};
}

std::optional<QByteArray> mergedCursorConfig(const std::optional<QByteArray> &present, const QJsonObject &entry)
{
    QJsonObject config;
    if (present) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*present, &error);
        // Nothing is returned for text that does not parse, an empty file included, so the caller
        // cannot overwrite settings it did not understand. Only an absent file starts from an
        // empty object.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        config = document.object();
    }
    // toObject returns a copy, so it is changed and put back. Other servers and other top-level
    // members stay, and an older entry under serverName is replaced.
    QJsonObject servers = config.value(serversKey).toObject();
    servers.insert(serverName, entry);
    config.insert(serversKey, servers);
    return QJsonDocument(config).toJson(QJsonDocument::Indented);
}

QString installCursorMCP()
{
    const QString folder = QDir::homePath() + QStringLiteral("/.cursor");
    const QString path = folder + QStringLiteral("/mcp.json");
    if (!QDir().mkpath(folder))
        throw FileError(folder, QStringLiteral("the folder could not be created"));

    const AppSupport::FileContents contents = AppSupport::readFile(path);
    // A file that exists but cannot be read must not pass for an absent one, or the merge would
    // start empty and replace it.
    if (contents.exists && !contents.bytes)
        throw FileError(path, contents.problem);
    const std::optional<QString> token = FeatureSettings::mcpToken();
    if (!token)
        throw KeychainError(FeatureSettings::mcpTokenProblem().value_or(QString()));
    const std::optional<QByteArray> merged = mergedCursorConfig(contents.bytes, stdioServerEntry(commandOrDefault(), *token));
    if (!merged)
        throw FileError(path, QStringLiteral("it does not hold a JSON object, so it was left as it was"));

    // Owner-only from creation: the entry carries the token.
    AppSupport::writeProtectedFile(*merged, path);
    // Runs last, so a throw above leaves the discovery file as it was.
    writeDiscoveryFile();
    return path;
}

QString cursorConfigJSON()
{
    const std::optional<QString> token = FeatureSettings::mcpToken();
    // Without a token this gives an empty object, where installCursorMCP throws.
    return token ? configText(stdioServerEntry(commandOrDefault(), *token)) : QStringLiteral("{}");
}

QString httpConfigJSON()
{
    const std::optional<QString> token = FeatureSettings::mcpToken();
    if (!token)
        return QStringLiteral("{}");
    // The HTTP form starts no program: the client connects itself and sends the token as a header
    // with each request.
    const QJsonObject entry{{QStringLiteral("url"), httpURL()},
                            {QStringLiteral("headers"),
                             QJsonObject{{QStringLiteral("Authorization"), QString(QStringLiteral("Bearer ") + *token)}}}};
    return configText(entry);
}

} // namespace tavix::TavixMailMCP
