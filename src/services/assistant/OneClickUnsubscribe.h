#pragma once

// The one-click unsubscribe request (RFC 8058): one POST of "List-Unsubscribe=One-Click" to the
// list's HTTPS address. The mail decides the address, so the request goes only to a public host:
// the name is resolved first and refused when any address it gives is loopback, private,
// link-local, shared (100.64/10), multicast or IPv4-mapped; the connection goes to the address
// vetted, with the host's name checked on its certificate, and nothing is followed: no redirect,
// no cookie, no credential. Blocking; runs on a worker.

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavix::OneClickUnsubscribe {

inline constexpr int timeLimitSeconds = 20;
inline constexpr char body[] = "List-Unsubscribe=One-Click";

struct Outcome {
    enum class Kind { answered, notPublic, failed };
    Kind kind = Kind::failed;
    int status = -1;  // answered: the HTTP status, -1 when the answer was not HTTP
    QString error{};  // failed: what went wrong, as a sentence
};

// Whether a resolved address may be reached by the request.
bool isPublicAddress(const QHostAddress &address);

// Sends the request and reads the status line of the answer; never throws.
Outcome post(const QUrl &url);

} // namespace tavix::OneClickUnsubscribe
