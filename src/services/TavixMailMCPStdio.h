#pragma once

// The stdio bridge: the executable started with "--mcp" relays JSON-RPC messages from its
// standard input to the running application's MCP endpoint and writes each answer, one per line,
// to its standard output. One thread, one request in flight, answers in request order.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace tavix::TavixMailMCPStdio {

// Reads TAVIX_MAIL_MCP_URL and TAVIX_MAIL_MCP_TOKEN (else the default endpoint and the saved
// token), relays until standard input ends and ends the process: 0 then, 1 when the endpoint may
// not be used.
[[noreturn]] void runForever();

// The bridge's ends, so that it can run against buffers and an in-process server.
struct Streams {
    std::function<QByteArray()> read; // blocks for the next bytes; empty at the end of input
    std::function<void(const QByteArray &)> write;
    std::function<void(const QByteArray &)> writeError;
};

// Relays until the input ends; the exit status. The token is sent only to an https URL or to an
// http URL on a loopback host; any other URL ends the run with status 1 and a sentence.
int run(const QString &url, const std::function<QString()> &token, const Streams &streams);

// The line on standard error when the URL text is unusable, or nothing when it may be used.
std::optional<QByteArray> endpointProblem(const QString &url);

// Beyond this a message still incomplete is dropped with an error answer, not buffered further.
inline constexpr qsizetype messageLimit = 4 * 1024 * 1024 + 16 * 1024;

// The next complete message at the front of the buffer, taken out of it: header-framed
// (Content-Length, a blank line, the body) or one line. Nothing until a whole message is in.
std::optional<QByteArray> extractMessage(QByteArray &buffer);
// A JSON object without an "id" member.
bool isNotification(const QByteArray &message);
// The "id" member of a JSON object, as it was.
std::optional<QJsonValue> extractID(const QByteArray &message);
// The JSON-RPC error answer for a request the endpoint could not answer.
QByteArray errorEnvelope(const QByteArray &message, const QString &sentence);

} // namespace tavix::TavixMailMCPStdio
