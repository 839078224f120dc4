#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// Where the local MCP server listens, the token it demands and the configuration that lets a
// client reach it. Main thread, except that the stdio bridge reads the endpoint on its own.
namespace tavix::TavixMailMCP {

// The port the loopback listener binds and every configuration names.
inline constexpr quint16 port = 17832;

// "http://127.0.0.1:17832/mcp", or the same at another port.
QString httpURL(quint16 listeningPort = port);

// The path of the running executable, or empty text when it is not known.
QString executablePath();

// The discovery file in the application folder, which local clients read to find the running
// server: its content (pretty-printed JSON naming the port really listened on, and the process
// that listens, "pid") and its writing, owner-only from creation and atomically replaced; a
// failure is logged and the old file stays. It exists only while a server listens: the server
// writes it once listening and removes it on stopping.
inline constexpr char discoveryFileName[] = "mcp-endpoint.json";
QString discoveryFilePath();
// `pid` is the listening process: this one unless a test names another.
QByteArray discoveryFileContent(const QString &token, const QString &executable, quint16 listeningPort = port,
                                qint64 pid = -1);
void writeDiscoveryFile(quint16 listeningPort, const QString &token);
// Removes the file when it names that port; the file of a server on another port stays.
void removeDiscoveryFile(quint16 listeningPort);
// Removes the file unless it names another process of this program that is still running: one a
// killed process left, or one of an earlier run of this one, would send clients and their token to
// whatever holds that port now.
void removeStaleDiscoveryFile();
// Whether the process is running and, when both are known, runs that executable (a process id
// the system gave to another program since does not count).
bool processRuns(qint64 pid, const QString &executable);
// Rewrites the file for the running server (after a new token, say); nothing while none listens.
void writeDiscoveryFile();

// What a discovery file tells a client, when it is the user's own, private, and holds both.
struct Discovery {
    QString url;
    QString token;
    qint64 pid = 0;
};
// A file whose process has ended, that names none, or whose process id now belongs to another
// program is stale: its server is gone, and its token is not sent anywhere.
struct DiscoveryRead {
    enum class State { found, missing, unusable, stale };
    State state = State::missing;
    Discovery discovery; // when found
};
DiscoveryRead readDiscoveryFile(const QString &path);

// Cursor's server list in the user's home folder: the "tavix-mail" entry is merged in, every other
// server and member kept. Throws FileError, leaving the file untouched, when the folder cannot be
// made, the file is unreadable or not a JSON object, or the write fails; KeychainError when there
// is no token to write. The file's path.
QString installCursorMCP();
// The merge alone: nothing when the present bytes are not a JSON object (nothing present merges
// into an empty object).
std::optional<QByteArray> mergedCursorConfig(const std::optional<QByteArray> &present, const QJsonObject &entry);
// The "tavix-mail" entry that starts the stdio bridge.
QJsonObject stdioServerEntry(const QString &command, const QString &token);

// The two texts the settings show for copying: the stdio entry and the direct HTTP entry, each
// inside "mcpServers"; "{}" when one cannot be built.
QString cursorConfigJSON();
QString httpConfigJSON();

} // namespace tavix::TavixMailMCP
