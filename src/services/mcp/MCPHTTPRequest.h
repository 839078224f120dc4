#pragma once

// The wire side of the local MCP server: the header block of one HTTP/1.1 request, cut out of the
// bytes read so far and judged before any byte of its body is kept, and one reply's bytes. Pure;
// the listener and its connections live in TavixMailMCPHTTPServer.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tavix::MCPHTTPRequest {

// Beyond these a request is refused with 413 rather than buffered without end.
inline constexpr qsizetype headerLimit = 16 * 1024;
inline constexpr qint64 bodyLimit = 4 * 1024 * 1024;

// A request's line and header fields, without its body.
struct Head {
    QByteArray method;
    QByteArray path;
    // Lower-cased names; a later line of the same name wins. Lines with an empty value are left out.
    QHash<QByteArray, QByteArray> headers;
    // Every field line after the request line, split at its first colon: the name as written and
    // the value with blanks trimmed (empty values kept).
    QList<std::pair<QByteArray, QByteArray>> fields;
    // Nothing when the length is not a whole number of zero or more; 0 when no line names it.
    std::optional<qint64> contentLength;
};

struct HeadScan {
    enum class Kind { incomplete, complete, tooLarge };
    Kind kind = Kind::incomplete;
    Head head;          // when complete
    qsizetype bodyStart = 0; // when complete: where the body begins in the bytes scanned
};

// What the bytes received so far hold of a header block. `searchFrom` is where the search for the
// blank line may start (bytes before it were searched already), so that a block arriving in many
// pieces is scanned once.
HeadScan scanHead(QByteArrayView received, qsizetype searchFrom = 0);

// The Content-Length of a header block: 0 when no line names it, nothing when its value is not a
// whole number of zero or more.
std::optional<qint64> contentLength(QByteArrayView headerBlock);

// "localhost", "127.0.0.1" or "::1", in any letter case.
bool isLoopbackName(const QString &host);

// Whether the request names this machine's loopback interface as its host, so that a web page whose
// name was rebound to 127.0.0.1 cannot reach the server: exactly one Host field, whose host is
// "localhost", "127.0.0.1" or "[::1]" and whose port, when given, is a number of at most 65535.
enum class HostCheck { loopback, foreign, malformed };
HostCheck checkHost(const Head &head);
// An Origin field, when present, must be one and name a loopback host over http or https.
bool originAllowed(const Head &head);
bool isLoopbackOrigin(QByteArrayView origin);

// Whether the client asks for an event stream (Accept names text/event-stream).
bool wantsEventStream(const Head &head);
// Whether a transfer coding frames the body (the server reads only Content-Length bodies).
bool hasTransferCoding(const Head &head);

// The whole reply; without the body for HEAD, which still announces the body's length.
QByteArray reply(int status, QByteArrayView contentType, const QByteArray &body, bool headOnly = false);

// Compares a presented secret with the expected one in time that depends on the expected one only.
bool sameSecret(QByteArrayView presented, QByteArrayView expected);

} // namespace tavix::MCPHTTPRequest
