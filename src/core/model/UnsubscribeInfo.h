#pragma once

// How the sender of a message can be left, read from its List-Unsubscribe header (RFC 2369): a
// web request to a public HTTPS address, or a mail to a mailto: address. Stateless.

#include <QSet>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <array>
#include <optional>

namespace tavix::UnsubscribeInfo {

// Always holds at least one of `httpURL` and `mailto`.
struct Parsed {
    std::optional<QUrl> httpURL;           // the first entry that is HTTPS to a public host
    std::optional<QUrl> mailto;            // the last mailto: entry
    std::optional<QString> mailtoSubject;  // the subject query item of a mailto: entry
};

// Only entries in angle brackets count; nothing when no entry is usable.
std::optional<Parsed> parse(const std::optional<QString> &header);

// The guard of the one-click request: HTTPS to a host that is not loopback, link-local, private or
// unspecified, judged by its text alone (no name lookup).
bool isPublicHTTPS(const QUrl &url);

// Tests only: these hosts (lower-case) count as public HTTPS hosts, and the one-click request may
// reach them at whatever address they resolve to, so a TLS test peer on loopback can play a
// list's server. An empty set, the state of every real run, ends that.
void setPublicHostsForTests(const QSet<QString> &hosts);
bool isPublicHostForTests(const QString &host);

// The address of a mailto: URL, before any query; percent escapes are kept as they are.
std::optional<QString> mailtoAddress(const QUrl &url);

// Four decimal numbers from 0 to 255 separated by dots (empty pieces dropped), else nothing.
std::optional<std::array<int, 4>> ipv4Parts(QStringView host);

} // namespace tavix::UnsubscribeInfo
