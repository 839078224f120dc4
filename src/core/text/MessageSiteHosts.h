#pragma once

// The web sites a message is about, as host names, best first: the sender's own domain, then the
// hosts its links lead to once links that are no site (anchors, mail and phone links, images, style
// sheets, fonts) are dropped, tracking hosts are reduced to their site, and the hosts of
// mail-sending, tracking, asset, search and social services are left out. The saved-login lookups
// of the vault menu go by these. Pure; any thread.

#include "core/model/MailModels.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavix::MessageSiteHosts {

// The sender domain first, then the ranked link hosts; no repeats, no limit on the length.
QStringList candidateHosts(const MailMessage &message);
// The ranked site hosts of a message text (HTML or plain) and its sender.
QStringList meaningfulLinkHosts(const QString &text, const std::optional<QString> &senderEmail);

// Without repeats, the hosts of the sender's site first, then shorter before longer; a stable
// order otherwise.
QStringList rankedUniqueHosts(const QStringList &hosts, const std::optional<QString> &senderEmail);
// The site host a link stands for, or nothing when it is no site or a service's host.
std::optional<QString> normalizedMeaningfulHost(const QString &link, const std::optional<QString> &senderEmail);
// The lower-cased host of an address, or of host-like text ("shop.example/login"); nothing otherwise.
std::optional<QString> normalizeHost(const QString &text);
// A tracking host ("click.", "links.mail.", "email.mail.") as its site, a sub-host of the sender's
// domain as that domain, any other host unchanged.
QString canonicalSiteHost(const QString &host, const std::optional<QString> &senderEmail);
bool isNoiseHost(const QString &host);
// Whether two hosts are the same site: equal, or one a sub-host of the other, with or without "www.".
bool hostsMatch(const QString &a, const QString &b);
QString stripWWW(const QString &host);
// The last piece after "@", lower-cased; the whole address when it has no "@"; nothing when empty.
std::optional<QString> senderDomain(const QString &address);

} // namespace tavix::MessageSiteHosts
