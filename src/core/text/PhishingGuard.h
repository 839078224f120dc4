#pragma once

// The warning shown before a web link from mail is opened, while the phishingGuard setting is on
// (the caller checks the setting). Pure; any thread.

#include <QString>
#include <QUrl>

#include <optional>

namespace tavix::PhishingGuard {

// The first rule that applies to an http or https link: a user name hiding the real host, a raw
// IPv4 host, a punycode ("xn--") label, or plain http. Nothing for other schemes, for links
// without a host and for ordinary https links.
std::optional<QString> suspicion(const QUrl &url);

} // namespace tavix::PhishingGuard
