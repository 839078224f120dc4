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

// A new bearer token: 24 bytes from the system's secure random source in the URL-safe Base64
// alphabet without padding, so 32 characters of letters, digits, "-" and "_". Never fails.
QString makeToken();

// The path of the running executable, or empty text when it is not known.
QString executablePath();

// The discovery file in the application folder, its content (pretty-printed JSON) and its
// writing: owner-only from creation, atomically replaced; a failure is logged and the old file
// stays, so callers learn nothing.
inline constexpr char discoveryFileName[] = "mcp-endpoint.json";
QByteArray discoveryFileContent(const QString &token, const QString &executable);
void writeDiscoveryFile();

// Cursor's server list in the user's home folder: the "tavix-mail" entry is merged in, every other
// server and member kept. Throws FileError, leaving the file untouched, when the folder cannot be
// made, the file is unreadable or not a JSON object, or the write fails. The file's path.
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
