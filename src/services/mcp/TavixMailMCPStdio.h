#pragma once

// The stdio bridge: the executable started with "--mcp" relays JSON-RPC messages from its
// standard input to the running application's MCP endpoint and writes each answer, one per line,
// to its standard output. One thread, one request in flight, answers in request order.

#include "platform/LoopbackListeners.h"
#include "services/base/FeatureSettings.h"
#include "services/mcp/TavixMailMCP.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace tavix::TavixMailMCPStdio {

// Reads TAVIX_MAIL_MCP_URL and TAVIX_MAIL_MCP_TOKEN; where one is missing, the running server's
// discovery file, and for the token then the keychain. Relays until standard input ends and ends
// the process: 0 then, 1 when the endpoint may not be used.
[[noreturn]] void runForever();
// Clients often start the bridge with almost no environment. The user's folders follow from the
// home folder, which the user database gives when HOME is missing: this sets HOME from it then.
void adoptHomeFolder();

// The bridge's ends, so that it can run against buffers and an in-process server.
struct Streams {
    std::function<QByteArray()> read; // blocks for the next bytes; empty at the end of input
    std::function<void(const QByteArray &)> write;
    std::function<void(const QByteArray &)> writeError;
};

// Where requests go and with which token, and what the bridge consults to learn them. The
// discovery file and the keychain are read only for what the environment does not give, each time
// a message is posted (the server may have started, moved or changed its token meanwhile); the
// keychain never makes a token, since the running server would not know it.
struct Sources {
    std::optional<QString> url;   // TAVIX_MAIL_MCP_URL, as given (even empty)
    std::optional<QString> token; // TAVIX_MAIL_MCP_TOKEN, as given (even empty)
    std::function<TavixMailMCP::DiscoveryRead()> discovery;
    std::function<FeatureSettings::StoredMcpToken()> keychain;
    // The kernel's listening sockets; nothing when they cannot be read.
    std::function<std::optional<QList<LoopbackListeners::Listener>>()> listeners;
    quint32 user = 0; // whose listener may receive the token
};
// The sources of this process: its environment, its discovery file, its keychain, its user.
Sources processSources();

// Relays until the input ends; the exit status. The token is sent only to an https URL or to an
// http URL on a loopback host, and there only to a listener of the same user; an unusable URL
// from the environment ends the run with status 1 and a sentence.
int run(const Sources &sources, const Streams &streams);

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

// The failure sentences the bridge writes itself.
QString noDiscoveryFileSentence();
QString keyringLockedSentence();
QString serverNotRunningSentence(const QString &endpoint);
QString foreignListenerSentence(const QString &endpoint);
QString uncheckedListenerSentence(const QString &endpoint);
QString serverWithoutTokenSentence();

} // namespace tavix::TavixMailMCPStdio
