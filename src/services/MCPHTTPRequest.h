#pragma once

// The wire side of the local MCP server: one HTTP/1.1 request cut out of the bytes read so far,
// and one reply's bytes. Pure; the listener and its connections live in TavixMailMCPHTTPServer.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

namespace tavix::MCPHTTPRequest {

// Beyond these a request is refused with 413 rather than buffered without end.
inline constexpr qsizetype headerLimit = 16 * 1024;
inline constexpr qint64 bodyLimit = 4 * 1024 * 1024;

struct Request {
    QByteArray method;
    QByteArray path;
    // Lower-cased names; a later line of the same name wins.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

struct Scan {
    enum class Kind { incomplete, complete, tooLarge, badLength };
    Kind kind = Kind::incomplete;
    Request request; // set when complete
};

// What the bytes received so far hold. Bytes past the Content-Length are ignored.
Scan scan(const QByteArray &received);

// The Content-Length of a header block: 0 when no line names it, nothing when its value is not a
// whole number of zero or more.
std::optional<qint64> contentLength(QByteArrayView headerBlock);

// "localhost", "127.0.0.1" or "::1", in any letter case.
bool isLoopbackName(const QString &host);
// Whether a Host or Origin header names this machine's loopback interface, so that a web page
// whose name was rebound to 127.0.0.1 cannot reach the server.
bool isLoopbackHost(QByteArrayView host);
bool isLoopbackOrigin(QByteArrayView origin);

// The whole reply; without the body for HEAD, which still announces the body's length.
QByteArray reply(int status, QByteArrayView contentType, const QByteArray &body, bool headOnly = false);

// Compares a presented secret with the expected one in time that depends on the expected one only.
bool sameSecret(QByteArrayView presented, QByteArrayView expected);

} // namespace tavix::MCPHTTPRequest
